/*
 * Loads a CLAP plug-in library, creates its plug-in 0 and drives it through CLAP's C function
 * tables. ClapModule holds the library and its entry; ClapInstance holds the plug-in together with
 * a Host, which answers the plug-in's calls, and an Events list, which is refilled for each block.
 * Calls go in the order load, create, activate, process, deactivate. Each process() call gathers
 * the block's events, lends the plug-in the output buffers made by activate() and moves the steady
 * time on. State travels through a ByteStream that can be made to pass its bytes in small pieces.
 */
#include "ClapHost.hpp"

#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/plugin-factory.h"

#include <algorithm>
#include <cstring>

namespace wenola::host {

// What the plug-in may ask of the host: the latency, thread-check and parameter extensions (those
// the offer names) and the three requests, each only noted (this host calls nothing back on its
// own).
struct ClapInstance::Host {
    clap_host_t clap{};
    ClapHostOffer offer;
    // True just while the plug-in's process() runs. The thread check answers from this flag and
    // not from real thread ids, since one thread plays both parts.
    bool inProcess = false;
    int latencyChanges = 0;
    int parameterRescans = 0;
    bool restartRequested = false;
    bool callbackRequested = false;

    // Relies on host_data, which the constructor points at this object. A copied Host would still
    // lead back to the one it was copied from.
    static Host& of(const clap_host_t* host) { return *static_cast<Host*>(host->host_data); }

    explicit Host(const ClapHostOffer& offered) : offer(offered)
    {
        clap.clap_version = CLAP_VERSION;
        clap.host_data = this;
        clap.name = "wenola-claphost";
        clap.vendor = "Wenola";
        clap.url = "";
        clap.version = "1";
        // A withheld extension gets the same null as an unknown id, so the plug-in can't tell the
        // two apart. With ClapHostOffer::none() every id ends at the null.
        clap.get_extension = [](const clap_host_t* host, const char* id) -> const void* {
            const ClapHostOffer& offer = of(host).offer;
            if (offer.latency && std::strcmp(id, CLAP_EXT_LATENCY) == 0)
                return &latencyExtension;
            if (offer.threadCheck && std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
                return &threadCheckExtension;
            if (offer.params && std::strcmp(id, CLAP_EXT_PARAMS) == 0)
                return &paramsExtension;
            return nullptr;
        };
        clap.request_restart = [](const clap_host_t* host) { of(host).restartRequested = true; };
        clap.request_process = [](const clap_host_t*) {};
        clap.request_callback = [](const clap_host_t* host) { of(host).callbackRequested = true; };
    }

    // The tables are shared by all Hosts and hold no state; their callbacks find the right Host
    // through the pointer the plug-in passes in.
    static const clap_host_latency_t latencyExtension;
    static const clap_host_thread_check_t threadCheckExtension;
    static const clap_host_params_t paramsExtension;
};

const clap_host_latency_t ClapInstance::Host::latencyExtension = {
    [](const clap_host_t* host) { ++of(host).latencyChanges; }};
// Everything but process() runs on the thread this host calls main.
const clap_host_thread_check_t ClapInstance::Host::threadCheckExtension = {
    [](const clap_host_t* host) { return !of(host).inProcess; },
    [](const clap_host_t* host) { return of(host).inProcess; }};
const clap_host_params_t ClapInstance::Host::paramsExtension = {
    [](const clap_host_t* host, clap_param_rescan_flags) { ++of(host).parameterRescans; },
    [](const clap_host_t*, clap_id, clap_param_clear_flags) {}, [](const clap_host_t*) {}};

namespace {
// Building a std::string from a null pointer is undefined, so a null C string becomes an empty
// one.
std::string text(const char* s) { return s != nullptr ? s : ""; }
} // namespace

// The events of one block, in the order given; CLAP wants them sorted by time, which the callers
// keep. One list serves every block: cleared, it keeps its room, so a block allocates nothing once
// the lists have grown to the largest block's events.
class ClapInstance::Events {
public:
    Events()
    {
        // Each event adds one entry to its own list and one to order_, hence three times the room
        // there. A block with more events still works, but allocates while the lists grow.
        constexpr std::size_t room = 512;
        midi_.reserve(room);
        parameters_.reserve(room);
        others_.reserve(room);
        order_.reserve(3 * room);
    }
    void clear()
    {
        midi_.clear();
        parameters_.clear();
        others_.clear();
        order_.clear();
    }
    void addMidi(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
    {
        clap_event_midi_t event{};
        event.header = {sizeof(clap_event_midi_t), frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        event.port_index = 0;
        event.data[0] = status;
        event.data[1] = data1;
        event.data[2] = data2;
        midi_.push_back(event);
        // Keeps an index and not a pointer, because a later push_back may move the elements of
        // midi_.
        order_.push_back({Midi, midi_.size() - 1});
    }
    // Stores the pointer alone, so the caller's event must live until the process() call that uses
    // it has returned.
    void addOther(const clap_event_header_t* event)
    {
        others_.push_back(event);
        order_.push_back({Other, others_.size() - 1});
    }
    void addParameter(uint32_t frame, uint32_t id, double value)
    {
        clap_event_param_value_t event{};
        event.header = {sizeof(clap_event_param_value_t), frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = id;
        // In CLAP, -1 matches anything: the value is meant for the parameter as a whole, not for
        // one note, port, channel or key.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        parameters_.push_back(event);
        order_.push_back({Parameter, parameters_.size() - 1});
    }
    // Exposes this object as CLAP's C event list. The lambdas capture nothing, so they convert to
    // plain function pointers and reach the events through ctx. The event pointers handed out hold
    // until the next add or clear.
    const clap_input_events_t* list()
    {
        list_.ctx = this;
        list_.size = [](const clap_input_events_t* l) { return uint32_t(self(l).order_.size()); };
        list_.get = [](const clap_input_events_t* l, uint32_t index) -> const clap_event_header_t* {
            const Events& events = self(l);
            if (index >= events.order_.size())
                return nullptr;
            // With one other event, one parameter and two MIDI messages added in that order,
            // order_ holds (Other, 0), (Parameter, 0), (Midi, 0), (Midi, 1), so index 3 yields
            // midi_[1].
            const auto [kind, at] = events.order_[index];
            return kind == Midi ? &events.midi_[at].header
                                : kind == Parameter ? &events.parameters_[at].header : events.others_[at];
        };
        return &list_;
    }

private:
    static const Events& self(const clap_input_events_t* l) { return *static_cast<const Events*>(l->ctx); }
    std::vector<clap_event_midi_t> midi_;
    std::vector<clap_event_param_value_t> parameters_;
    std::vector<const clap_event_header_t*> others_;
    enum Kind { Midi, Parameter, Other };
    std::vector<std::pair<Kind, std::size_t>> order_;
    clap_input_events_t list_{};
};

namespace {

// Output events are taken and dropped: the instrument sends none but parameter gestures.
const clap_output_events_t droppedOutput = {nullptr, [](const clap_output_events_t*, const clap_event_header_t*) {
                                                return true;
                                            }};

// Serves both directions: saving appends to bytes and leaves position alone, loading reads from
// position and moves it on.
struct ByteStream {
    std::vector<uint8_t> bytes;
    std::size_t position = 0;
    int64_t bytesPerCall = 0;

    // The share of a request that one call serves. With bytesPerCall 16 a request for 100 bytes
    // gets 16; with 0 or less it gets all 100.
    uint64_t piece(uint64_t size) const
    {
        return bytesPerCall > 0 ? std::min<uint64_t>(size, uint64_t(bytesPerCall)) : size;
    }
};

} // namespace

// The entry's version is checked before its functions are used. Every failure returns null with a
// reason in error, and dropping the half-built module undoes just the steps that succeeded.
std::unique_ptr<ClapModule> ClapModule::load(const std::string& path, std::string& error)
{
    std::unique_ptr<ClapModule> module(new ClapModule());
    if (!module->library_.open(path, error))
        return nullptr;
    module->entry_ = static_cast<const clap_plugin_entry_t*>(module->library_.symbol("clap_entry"));
    if (module->entry_ == nullptr) {
        error = path + " exports no clap_entry";
        return nullptr;
    }
    if (!clap_version_is_compatible(module->entry_->clap_version)) {
        error = path + " was built for an incompatible CLAP version";
        // The destructor calls deinit whenever entry_ is set, so entry_ is cleared while init has
        // not succeeded.
        module->entry_ = nullptr;
        return nullptr;
    }
    if (!module->entry_->init(path.c_str())) {
        error = "the plug-in's entry refused to initialise";
        module->entry_ = nullptr;
        return nullptr;
    }
    module->factory_ = static_cast<const clap_plugin_factory_t*>(module->entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (module->factory_ == nullptr || module->factory_->get_plugin_count(module->factory_) == 0) {
        error = "the module has no plug-in factory or no plug-in";
        // Here init has succeeded, so entry_ stays set and the destructor pairs it with deinit.
        return nullptr;
    }
    return module;
}

// The body runs before library_ is destroyed, so deinit is called while the library is still open.
ClapModule::~ClapModule()
{
    if (entry_ != nullptr)
        entry_->deinit();
}

uint32_t ClapModule::pluginCount() const { return factory_->get_plugin_count(factory_); }

ClapDescriptor ClapModule::descriptor() const
{
    ClapDescriptor out;
    const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, 0);
    if (d == nullptr)
        return out;
    out.id = text(d->id);
    out.name = text(d->name);
    out.vendor = text(d->vendor);
    out.url = text(d->url);
    out.version = text(d->version);
    out.description = text(d->description);
    // The feature list ends with a null pointer; a list that is itself null counts as empty.
    for (const char* const* feature = d->features; feature != nullptr && *feature != nullptr; ++feature)
        out.features.emplace_back(*feature);
    return out;
}

std::unique_ptr<ClapInstance> ClapInstance::create(const ClapModule& module, std::string& error,
                                                   const ClapHostOffer& offer)
{
    std::unique_ptr<ClapInstance> instance(new ClapInstance());
    // The Host must exist first, since create_plugin receives the address of its clap member. Held
    // by a unique_ptr, it keeps that address for the instance's life.
    instance->host_ = std::make_unique<Host>(offer);
    instance->events_ = std::make_unique<Events>();
    const clap_plugin_descriptor_t* d = module.factory()->get_plugin_descriptor(module.factory(), 0);
    if (d == nullptr) {
        error = "the factory has no descriptor for plug-in 0";
        return nullptr;
    }
    instance->plugin_ = module.factory()->create_plugin(module.factory(), &instance->host_->clap, d->id);
    if (instance->plugin_ == nullptr) {
        error = "the factory did not create the plug-in " + text(d->id);
        return nullptr;
    }
    // On refusal the instance is dropped with plugin_ set, so its destructor still destroys the
    // plug-in.
    if (!instance->plugin_->init(instance->plugin_)) {
        error = "the plug-in refused to initialise";
        return nullptr;
    }
    return instance;
}

// The plug-in goes in the body, before the members are destroyed, so it can still call its Host
// from deactivate or destroy.
ClapInstance::~ClapInstance()
{
    if (plugin_ == nullptr)
        return;
    deactivate();
    plugin_->destroy(plugin_);
}

// The cast is unchecked: Extension must be the struct that CLAP defines for id. The result is null
// when the plug-in lacks the extension.
template <typename Extension> const Extension* ClapInstance::extension(const char* id) const
{
    return static_cast<const Extension*>(plugin_->get_extension(plugin_, id));
}

ClapPorts ClapInstance::ports() const
{
    ClapPorts out;
    if (const auto* audio = extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS)) {
        for (const bool input : {true, false})
            for (uint32_t i = 0, n = audio->count(plugin_, input); i < n; ++i) {
                clap_audio_port_info_t info{};
                // A port whose info can't be read is left out, so the lists may be shorter than
                // the plug-in's count. Output channels and names stay in step, as both are added
                // or neither.
                if (!audio->get(plugin_, i, input, &info))
                    continue;
                (input ? out.audioInputChannels : out.audioOutputChannels).push_back(info.channel_count);
                if (!input)
                    out.audioOutputNames.push_back(info.name);
            }
    }
    if (const auto* notes = extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS)) {
        out.noteInputs = notes->count(plugin_, true);
        out.noteOutputs = notes->count(plugin_, false);
        clap_note_port_info_t info{};
        if (out.noteInputs > 0 && notes->get(plugin_, 0, true, &info))
            out.noteInputDialects = info.supported_dialects;
    }
    return out;
}

std::vector<ClapParameter> ClapInstance::parameters() const
{
    std::vector<ClapParameter> out;
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    if (params == nullptr)
        return out;
    for (uint32_t i = 0, n = params->count(plugin_); i < n; ++i) {
        clap_param_info_t info{};
        if (!params->get_info(plugin_, i, &info))
            continue;
        // Filled by position, so the order must follow the fields of ClapParameter.
        out.push_back({info.id, info.name, info.module, info.flags, info.min_value, info.max_value, info.default_value});
    }
    return out;
}

// Empty both when the plug-in has no parameter extension and when it rejects the id.
std::optional<double> ClapInstance::parameterValue(uint32_t id) const
{
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    double value = 0.0;
    if (params == nullptr || !params->get_value(plugin_, id, &value))
        return std::nullopt;
    return value;
}

std::optional<std::string> ClapInstance::valueText(uint32_t id, double value) const
{
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    char display[CLAP_NAME_SIZE] = {};
    if (params == nullptr || !params->value_to_text(plugin_, id, value, display, sizeof display))
        return std::nullopt;
    return std::string(display);
}

uint32_t ClapInstance::latency() const
{
    const auto* latency = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    return latency != nullptr ? latency->get(plugin_) : 0;
}

int ClapInstance::parameterRescans() const { return host_->parameterRescans; }

int ClapInstance::latencyChanges() const { return host_->latencyChanges; }

bool ClapInstance::activate(double sampleRate, uint32_t maxFrames)
{
    // CLAP activates inactive plug-ins only, so an earlier activation is ended first; this makes
    // repeated calls with new settings possible.
    deactivate();
    if (!plugin_->activate(plugin_, sampleRate, 1, maxFrames))
        return false;
    active_ = true;
    if (!plugin_->start_processing(plugin_)) {
        deactivate();
        return false;
    }
    maxFrames_ = maxFrames;
    uint32_t channels = 0;
    for (const uint32_t n : ports().audioOutputChannels)
        channels += n;
    // One buffer per channel, with pointers to them gathered once so that process() needn't build
    // the array each block. Deactivation leaves the buffers alone, so the last output stays
    // readable until the next activation.
    outputs_.assign(channels, std::vector<float>(maxFrames, 0.0f));
    outputPointers_.clear();
    for (auto& channel : outputs_)
        outputPointers_.push_back(channel.data());
    steadyTime_ = 0;
    return true;
}

// Does nothing when inactive, so activate() and the destructor may call it at any time. Processing
// stops before deactivation, the reverse of the order in activate().
void ClapInstance::deactivate()
{
    if (!active_)
        return;
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
}

bool ClapInstance::process(const std::vector<TimedMidi>& messages, uint32_t frames,
                           const std::vector<std::pair<uint32_t, double>>& parameterChanges,
                           const std::vector<const clap_event_header_t*>& otherEvents)
{
    // The buffers hold maxFrames_ samples and the plug-in was promised no more. After activation
    // for 512 frames, a call for 513 returns false and leaves the steady time as it was.
    if (!active_ || frames > maxFrames_)
        return false;
    Events& events = *events_;
    // Events reach the plug-in in the order added here and are not sorted. Since parameters sit at
    // frame 0, other events passed along with them must be at frame 0 too.
    events.clear();
    for (const clap_event_header_t* event : otherEvents)
        events.addOther(event);
    for (const auto& [id, value] : parameterChanges)
        events.addParameter(0, id, value);
    for (const TimedMidi& m : messages)
        events.addMidi(uint32_t(m.frame), m.status, m.data1, m.data2);
    // One output port: the stereo main bus the instrument has.
    clap_audio_buffer_t output{};
    output.data32 = outputPointers_.data();
    output.channel_count = uint32_t(outputPointers_.size());
    clap_process_t process{};
    process.steady_time = steadyTime_;
    process.frames_count = frames;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = events.list();
    process.out_events = &droppedOutput;
    host_->inProcess = true;
    const clap_process_status status = plugin_->process(plugin_, &process);
    host_->inProcess = false;
    // Counts frames since activation: blocks of 256 start at 0, 256 and 512. It also moves on
    // after a block that reported an error.
    steadyTime_ += frames;
    return status != CLAP_PROCESS_ERROR;
}

std::optional<std::vector<uint8_t>> ClapInstance::saveState(int64_t bytesPerCall) const
{
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    if (state == nullptr)
        return std::nullopt;
    ByteStream sink;
    sink.bytesPerCall = bytesPerCall;
    // May take fewer bytes than offered, and the plug-in has to offer the rest again. With
    // bytesPerCall 3, a write of 8 bytes takes three calls: 3, 3 and 2.
    clap_ostream_t stream{&sink, [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                              auto& out = *static_cast<ByteStream*>(s->ctx);
                              const uint64_t n = out.piece(size);
                              const auto* bytes = static_cast<const uint8_t*>(buffer);
                              out.bytes.insert(out.bytes.end(), bytes, bytes + n);
                              return int64_t(n);
                          }};
    // When the plug-in reports failure, the bytes gathered so far are dropped.
    if (!state->save(plugin_, &stream))
        return std::nullopt;
    return sink.bytes;
}

bool ClapInstance::loadState(const std::vector<uint8_t>& bytes, int64_t bytesPerCall)
{
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    if (state == nullptr)
        return false;
    ByteStream source{bytes, 0, bytesPerCall};
    clap_istream_t stream{&source, [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                              auto& in = *static_cast<ByteStream*>(s->ctx);
                              // Bounded by the bytes left as well as by the piece size: 10 bytes
                              // at 4 a call come as 4, 4, 2 and then 0, which CLAP reads as the
                              // end of the stream.
                              const uint64_t n = std::min<uint64_t>(in.piece(size), in.bytes.size() - in.position);
                              std::memcpy(buffer, in.bytes.data() + in.position, n);
                              in.position += n;
                              return int64_t(n);
                          }};
    return state->load(plugin_, &stream);
}

bool renderMidiClap(ClapInstance& instance, const std::vector<TimedMidi>& messages, const MidiRenderJob& job,
                    std::vector<std::vector<float>>& channels, std::string& error)
{
    // The block size is tested before the cast, which would turn a negative count into a huge one.
    if (job.blockFrames < 1 || !instance.activate(job.sampleRate, uint32_t(job.blockFrames))) {
        error = "the plug-in refused to activate";
        return false;
    }
    // The result is kept so that the instance is deactivated after a failed render too.
    const bool done = renderMessages(instance, messages, job, channels, error);
    instance.deactivate();
    return done;
}

} // namespace wenola::host
