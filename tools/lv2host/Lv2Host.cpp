/*
 * Loads one LV2 bundle through lilv, copies its description into plain structs, and runs an
 * instance of its plug-in on buffers the host owns. An instance keeps bare pointers to the
 * bundle's World and port list, so the bundle must outlive it. Ports are connected once in
 * create(); after activate(), a process() call writes the MIDI sequence, runs the block and then
 * empties the worker queues on the same thread. Control values sit in one array indexed by port,
 * which the plug-in, setControl() and the project state functions all use.
 */
#include "Lv2Host.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string_view>

namespace wenola::host {

const char* const Lv2Bundle::specificationPath = "/usr/lib/lv2";

namespace {

// URIs to numbers and back, for the plug-in and for lilv's state functions alike.
class UridMap {
public:
    // Both feature structs carry this object's address, so a UridMap must stay where it was built;
    // World holds it by value and is itself kept on the heap.
    UridMap()
    {
        map_.handle = this;
        map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->id(uri); };
        unmap_.handle = this;
        unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->uri(id); };
    }
    // A new URI gets its position in uris_ plus one, which leaves 0 free as LV2's "no URID". The
    // first URI mapped makes the size 1 and gets id 1, and uri(1) then reads uris_[0]. A URI seen
    // before returns its old number.
    LV2_URID id(const char* uri)
    {
        const auto found = ids_.find(std::string_view(uri));
        if (found != ids_.end())
            return found->second;
        uris_.emplace_back(uri);
        return ids_[uri] = LV2_URID(uris_.size());
    }
    // Null for 0 and for numbers not handed out yet.
    const char* uri(LV2_URID id) const { return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr; }
    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }

private:
    std::map<std::string, LV2_URID, std::less<>> ids_; // looked up by const char* without a copy
    std::deque<std::string> uris_; // stable addresses for uri()
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

// Copies the text, so the caller may free the node straight afterwards; a null node gives an empty
// string.
std::string nodeText(const LilvNode* node) { return node != nullptr ? lilv_node_as_string(node) : ""; }

// The atom buffers' size in bytes: room for far more MIDI events than a block carries.
constexpr std::size_t atomBufferBytes = 65536;

} // namespace

// The URID map lives here rather than in an instance, so instances of one bundle agree on the
// numbers. The plugin pointer belongs to the lilv world and is not freed separately.
struct Lv2Bundle::World {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
    ~World()
    {
        if (world != nullptr)
            lilv_world_free(world);
    }
};

std::unique_ptr<Lv2Bundle> Lv2Bundle::load(const std::string& bundlePath, std::string& error)
{
    std::unique_ptr<Lv2Bundle> bundle(new Lv2Bundle());
    bundle->world_ = std::make_unique<World>();
    World& w = *bundle->world_;
    w.world = lilv_world_new();
    // Only the specifications from the system: a copy of the plug-in installed in the user's LV2
    // folder must not stand in for the bundle under test.
    LilvNode* path = lilv_new_string(w.world, specificationPath);
    // Has to be set before lilv_world_load_all(), which reads the search path from this option.
    lilv_world_set_option(w.world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(w.world);

    std::string folder = bundlePath;
    // LV2 bundle URIs end in a slash, and the comparison below needs an exact match: "/tmp/a.lv2"
    // becomes "/tmp/a.lv2/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    LilvNode* uri = lilv_new_file_uri(w.world, nullptr, folder.c_str());
    lilv_world_load_bundle(w.world, uri);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(w.world);
    // Plug-ins from the system folder can be in this list too, so the bundle URI picks the right
    // one. With several in the bundle, the last one visited is kept.
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* p = lilv_plugins_get(plugins, i);
        if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), uri))
            w.plugin = p;
    }
    lilv_node_free(uri);
    if (w.plugin == nullptr) {
        error = "no LV2 plug-in found in " + bundlePath;
        return nullptr;
    }

    Lv2PluginInfo& info = bundle->info_;
    const LilvPlugin* p = w.plugin;
    info.uri = nodeText(lilv_plugin_get_uri(p));
    // lilv hands out the name and the author as new nodes that must be freed here, while the URI
    // and the class label stay lilv's own.
    LilvNode* name = lilv_plugin_get_name(p);
    info.name = nodeText(name);
    lilv_node_free(name);
    info.className = nodeText(lilv_plugin_class_get_label(lilv_plugin_get_class(p)));
    LilvNode* author = lilv_plugin_get_author_name(p);
    info.author = nodeText(author);
    lilv_node_free(author);
    // Takes over the node collection and frees it. Sorting makes the result independent of lilv's
    // iteration order.
    const auto texts = [](LilvNodes* nodes) {
        std::vector<std::string> out;
        LILV_FOREACH (nodes, i, nodes)
            out.push_back(nodeText(lilv_nodes_get(nodes, i)));
        lilv_nodes_free(nodes);
        std::sort(out.begin(), out.end());
        return out;
    };
    info.requiredFeatures = texts(lilv_plugin_get_required_features(p));
    info.extensionData = texts(lilv_plugin_get_extension_data(p));

    // Made once for the whole port loop and freed together after it.
    LilvNode* inputClass = lilv_new_uri(w.world, LV2_CORE__InputPort);
    LilvNode* audioClass = lilv_new_uri(w.world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(w.world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(w.world, LV2_ATOM__AtomPort);
    LilvNode* reportsLatency = lilv_new_uri(w.world, LV2_CORE__reportsLatency);
    LilvNode* midiEvent = lilv_new_uri(w.world, LV2_MIDI__MidiEvent);
    // Ports are stored in index order, one for each index, so info.ports[i].index equals i and an
    // array of ports.size() entries can be indexed by port number.
    for (uint32_t i = 0, n = lilv_plugin_get_num_ports(p); i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        Lv2Port out;
        out.index = i;
        out.symbol = nodeText(lilv_port_get_symbol(p, port));
        LilvNode* portName = lilv_port_get_name(p, port);
        out.name = nodeText(portName);
        lilv_node_free(portName);
        out.input = lilv_port_is_a(p, port, inputClass);
        // The first matching class decides, in the order audio, control, atom; a port with none of
        // them becomes Other.
        out.kind = lilv_port_is_a(p, port, audioClass)     ? Lv2Port::Audio
                   : lilv_port_is_a(p, port, controlClass) ? Lv2Port::Control
                   : lilv_port_is_a(p, port, atomClass)    ? Lv2Port::Atom
                                                           : Lv2Port::Other;
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(p, port, &def, &min, &max);
        // Frees the node as it reads it, since lilv_port_get_range() gives its nodes to the
        // caller. A value the TTL leaves out arrives as null and becomes NaN.
        const auto number = [](LilvNode* node) {
            const float v = node != nullptr ? lilv_node_as_float(node) : NAN;
            lilv_node_free(node);
            return v;
        };
        out.defaultValue = number(def);
        out.minimum = number(min);
        out.maximum = number(max);
        out.reportsLatency = lilv_port_has_property(p, port, reportsLatency);
        out.acceptsMidi = out.kind == Lv2Port::Atom && out.input && lilv_port_supports_event(p, port, midiEvent);
        info.ports.push_back(out);
    }
    for (LilvNode* node : {inputClass, audioClass, controlClass, atomClass, reportsLatency, midiEvent})
        lilv_node_free(node);
    return bundle;
}

// Defined here because destroying world_ needs the complete World type, which the header only
// declares.
Lv2Bundle::~Lv2Bundle() = default;

// A running instance: its features, port buffers and worker queue.
struct Lv2Instance::Live {
    // Both pointers refer into the Lv2Bundle and are not owned.
    Lv2Bundle::World* world = nullptr;
    const Lv2PluginInfo* info = nullptr;
    LilvInstance* instance = nullptr;
    // Tracks what the plug-in was last told, so repeated activate() or deactivate() calls reach it
    // only once.
    bool active = false;
    uint32_t maxFrames = 0;

    // The options hold the addresses of these two values, so they must live as long as the
    // instance does.
    float sampleRate = 0.0f;
    int32_t blockLength = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Worker_Schedule schedule{};
    // The features list points at these members, and some of them point at other members in turn.
    // Live is therefore allocated once on the heap and never moved.
    LV2_Feature mapFeature{}, unmapFeature{}, optionsFeature{}, scheduleFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> features;

    // The atom types process() writes, mapped once: the audio thread never maps.
    LV2_URID sequenceType = 0, midiType = 0, chunkType = 0;

    std::vector<float> controls; // one per port, used by control ports
    std::vector<uint64_t> atomIn, atomOut; // 64-bit words: atoms are 8-byte aligned
    // Each entry is a copy of the plug-in's bytes, because the plug-in may reuse its own buffer
    // once the call returns.
    std::deque<std::vector<uint8_t>> work, responses;
    const LV2_Worker_Interface* worker = nullptr;

    // Gives a pointer into the bundle's port list, or null for an unknown symbol.
    const Lv2Port* port(const std::string& symbol) const
    {
        for (const Lv2Port& p : info->ports)
            if (p.symbol == symbol)
                return &p;
        return nullptr;
    }

    // Work the plug-in scheduled during the block, then the replies, as a worker thread would.
    void doWork()
    {
        if (worker == nullptr)
            return;
        const LV2_Worker_Respond_Function respond = [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            static_cast<Live*>(h)->responses.emplace_back(bytes, bytes + size);
            return LV2_WORKER_SUCCESS;
        };
        LV2_Handle handle = lilv_instance_get_handle(instance);
        // An item is removed only after work() returns, so its bytes stay valid during the call.
        // Work scheduled from inside work() is appended, which leaves the deque's front in place,
        // and is done in this same loop.
        for (; !work.empty(); work.pop_front())
            worker->work(handle, respond, this, uint32_t(work.front().size()), work.front().data());
        // Replies start only when the work queue is empty. Work scheduled from a reply waits for
        // the next block's doWork().
        for (; !responses.empty(); responses.pop_front())
            worker->work_response(handle, uint32_t(responses.front().size()), responses.front().data());
        // An optional function, called once per block even when there were no replies.
        if (worker->end_run != nullptr)
            worker->end_run(handle);
    }
};

// On failure the half-built object is destroyed on return; its destructor sees the null instance
// and leaves the plug-in functions alone.
std::unique_ptr<Lv2Instance> Lv2Instance::create(const Lv2Bundle& bundle, double sampleRate, uint32_t maxFrames,
                                                 std::string& error)
{
    std::unique_ptr<Lv2Instance> self(new Lv2Instance());
    self->live_ = std::make_unique<Live>();
    Live& l = *self->live_;
    l.world = bundle.world_.get();
    l.info = &bundle.info_;
    l.maxFrames = maxFrames;
    UridMap& urids = l.world->urids;

    l.sampleRate = float(sampleRate);
    // Kept as int32_t because the option below declares its value as an atom Int.
    l.blockLength = int32_t(maxFrames);
    const LV2_URID floatType = urids.id(LV2_ATOM__Float), intType = urids.id(LV2_ATOM__Int);
    l.sequenceType = urids.id(LV2_ATOM__Sequence);
    l.midiType = urids.id(LV2_MIDI__MidiEvent);
    l.chunkType = urids.id(LV2_ATOM__Chunk);
    // The all-zero entry ends the array. The options feature keeps the vector's data pointer, so
    // the vector must not grow after this.
    l.options = {
        {LV2_OPTIONS_INSTANCE, 0, urids.id(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &l.sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, urids.id(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &l.blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.id(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
         &l.blockLength},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    l.schedule.handle = &l;
    // Only queues a copy and returns, so the plug-in's run() is not held up by the work; doWork()
    // does it after the block.
    l.schedule.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<Live*>(h)->work.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    };
    l.mapFeature = {LV2_URID__map, urids.map()};
    l.unmapFeature = {LV2_URID__unmap, urids.unmap()};
    l.optionsFeature = {LV2_OPTIONS__options, l.options.data()};
    l.scheduleFeature = {LV2_WORKER__schedule, &l.schedule};
    l.boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The final null ends the list for the plug-in. The list is kept because the state functions
    // pass it again later.
    l.features = {&l.mapFeature, &l.unmapFeature, &l.optionsFeature, &l.scheduleFeature, &l.boundedFeature, nullptr};

    l.instance = lilv_plugin_instantiate(l.world->plugin, sampleRate, l.features.data());
    if (l.instance == nullptr) {
        error = "lilv could not instantiate " + l.info->uri;
        return nullptr;
    }
    l.worker = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(l.instance, LV2_WORKER__interface));
    // Sized before the ports are connected, since the plug-in keeps the addresses of the elements.
    // Resizing any of these three vectors later would leave it with stale pointers.
    l.controls.assign(l.info->ports.size(), 0.0f);
    l.atomIn.assign(atomBufferBytes / sizeof(uint64_t), 0);
    l.atomOut.assign(atomBufferBytes / sizeof(uint64_t), 0);
    // Sized before any is connected, so no output buffer moves afterwards.
    self->audioOutputs_.reserve(std::size_t(std::count_if(l.info->ports.begin(), l.info->ports.end(), [](const Lv2Port& p) {
        return p.kind == Lv2Port::Audio && !p.input;
    })));
    for (const Lv2Port& port : l.info->ports) {
        void* buffer = nullptr;
        switch (port.kind) {
        case Lv2Port::Audio:
            if (!port.input) {
                // Channels are numbered by audio output ports in port order: with outputs at ports
                // 2 and 5, output(0) is port 2 and output(1) is port 5.
                self->audioOutputs_.emplace_back(maxFrames, 0.0f);
                buffer = self->audioOutputs_.back().data();
            }
            break;
        case Lv2Port::Control:
            // NaN marks a default missing from the TTL, and such a port starts at 0.
            l.controls[port.index] = std::isnan(port.defaultValue) ? 0.0f : port.defaultValue;
            buffer = &l.controls[port.index];
            break;
        case Lv2Port::Atom:
            // Atom inputs share one buffer and atom outputs another, so with several atom inputs
            // each would see the same sequence.
            buffer = port.input ? l.atomIn.data() : l.atomOut.data();
            break;
        case Lv2Port::Other:
            break;
        }
        lilv_instance_connect_port(l.instance, port.index, buffer);
    }
    return self;
}

// The plug-in is deactivated first, as LV2 requires before cleanup, and freed in the body, while
// the buffers it is connected to still exist.
Lv2Instance::~Lv2Instance()
{
    if (!live_ || live_->instance == nullptr)
        return;
    deactivate();
    lilv_instance_free(live_->instance);
}

void Lv2Instance::activate()
{
    if (!live_->active)
        lilv_instance_activate(live_->instance);
    live_->active = true;
}

void Lv2Instance::deactivate()
{
    if (live_->active)
        lilv_instance_deactivate(live_->instance);
    live_->active = false;
}

// Returns false without running the plug-in when the instance is inactive, when frames exceeds the
// size of the output buffers, or when the messages do not fit. With maxFrames 512, 512 frames are
// accepted and 513 are not.
bool Lv2Instance::process(const std::vector<TimedMidi>& messages, uint32_t frames)
{
    Live& l = *live_;
    if (!l.active || frames > l.maxFrames)
        return false;
    auto* in = reinterpret_cast<LV2_Atom_Sequence*>(l.atomIn.data());
    in->atom.type = l.sequenceType;
    in->body.unit = 0;
    in->body.pad = 0;
    // Empties last block's events by setting the size back to the bare sequence body, which is
    // where the appends below start counting.
    lv2_atom_sequence_clear(in);
    // An atom's size leaves out its own 8-byte header, so the capacity is 65536 - 8 = 65528. The
    // body takes 8 bytes and each event 16 + 3 = 19, padded to 24, so (65528 - 8) / 24 = 2730
    // messages fit in a block.
    const uint32_t capacity = uint32_t(atomBufferBytes - sizeof(LV2_Atom));
    for (const TimedMidi& m : messages) {
        // The append copies header and data as one stretch of memory, so the bytes must follow the
        // header directly.
        struct {
            LV2_Atom_Event header;
            uint8_t bytes[8];
        } event{};
        event.header.time.frames = m.frame;
        event.header.body.type = l.midiType;
        event.header.body.size = 3;
        event.bytes[0] = m.status;
        event.bytes[1] = m.data1;
        event.bytes[2] = m.data2;
        if (lv2_atom_sequence_append_event(in, capacity, &event.header) == nullptr)
            return false;
    }
    // An output atom port is handed over as a Chunk whose size tells the plug-in how much room it
    // has. The plug-in overwrites this header with its own sequence, so it must be set again for
    // each block.
    auto* out = reinterpret_cast<LV2_Atom*>(l.atomOut.data());
    out->type = l.chunkType;
    out->size = capacity;
    lilv_instance_run(l.instance, frames);
    l.doWork();
    return true;
}

// Empty for an unknown symbol and for a port that is not a control port.
std::optional<float> Lv2Instance::control(const std::string& symbol) const
{
    const Lv2Port* port = live_->port(symbol);
    if (port == nullptr || port->kind != Lv2Port::Control)
        return std::nullopt;
    return live_->controls[port->index];
}

// Refuses output ports, whose values are the plug-in's to write. The value is stored as given,
// without limiting it to the port's range, and the plug-in reads it on its next run.
bool Lv2Instance::setControl(const std::string& symbol, float value)
{
    const Lv2Port* port = live_->port(symbol);
    if (port == nullptr || port->kind != Lv2Port::Control || !port->input)
        return false;
    live_->controls[port->index] = value;
    return true;
}

// Empty when the plug-in has no state interface, when its save fails, or when it stores anything
// other than a string or path.
std::optional<std::map<std::string, std::string>> Lv2Instance::saveProperties() const
{
    Live& l = *live_;
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(l.instance, LV2_STATE__interface));
    if (state == nullptr)
        return std::nullopt;
    // allText is kept apart from the store function's result because a plug-in may ignore that
    // error and still report success.
    struct Sink {
        Live* live;
        std::map<std::string, std::string> values;
        bool allText = true;
    } sink{&l, {}, true};
    const LV2_State_Store_Function store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                                              uint32_t type, uint32_t) {
        auto& s = *static_cast<Sink*>(h);
        UridMap& urids = s.live->world->urids;
        if (type != urids.id(LV2_ATOM__String) && type != urids.id(LV2_ATOM__Path)) {
            s.allText = false;
            return LV2_STATE_ERR_BAD_TYPE;
        }
        // A string atom's size may or may not count its final 0.
        std::string text(static_cast<const char*>(value), size);
        // "abc" stored with size 4 loses its final 0, and with size 3 it is left as it is; both
        // give the same text.
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        s.values[urids.uri(key)] = text;
        return LV2_STATE_SUCCESS;
    };
    if (state->save(lilv_instance_get_handle(l.instance), store, &sink, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                    l.features.data()) != LV2_STATE_SUCCESS ||
        !sink.allText)
        return std::nullopt;
    return sink.values;
}

// The source map holds pointers to the caller's strings, which is enough because restore() asks
// for the values before it returns.
bool Lv2Instance::restoreProperties(const std::map<std::string, std::string>& properties)
{
    Live& l = *live_;
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(l.instance, LV2_STATE__interface));
    if (state == nullptr)
        return false;
    struct Source {
        Live* live;
        std::map<LV2_URID, const std::string*> values;
    } source{&l, {}};
    for (const auto& [key, value] : properties)
        source.values[l.world->urids.id(key.c_str())] = &value;
    // A key that was not given yields null, which tells the plug-in that the property is absent.
    // The size counts the final 0, so "abc" is offered as 4 bytes.
    const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                                    uint32_t* flags) -> const void* {
        auto& s = *static_cast<Source*>(h);
        const auto found = s.values.find(key);
        if (found == s.values.end())
            return nullptr;
        *size = found->second->size() + 1;
        *type = s.live->world->urids.id(LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return found->second->c_str();
    };
    return state->restore(lilv_instance_get_handle(l.instance), retrieve, &source, 0, l.features.data()) ==
           LV2_STATE_SUCCESS;
}

// lilv collects the plug-in's own properties through its state interface and the control values
// through portValue, then writes both as one text.
std::optional<std::string> Lv2Instance::saveProject() const
{
    Live& l = *live_;
    UridMap& urids = l.world->urids;
    // Null leaves a port out of the state, so only control inputs are saved. The pointer leads
    // straight into the controls array.
    const LilvGetPortValueFunc portValue = [](const char* symbol, void* data, uint32_t* size,
                                              uint32_t* type) -> const void* {
        auto& live = *static_cast<Live*>(data);
        const Lv2Port* port = live.port(symbol);
        if (port == nullptr || port->kind != Lv2Port::Control || !port->input)
            return nullptr;
        *size = sizeof(float);
        *type = live.world->urids.id(LV2_ATOM__Float);
        return &live.controls[port->index];
    };
    // The four nulls are lilv's folders for scratch, copied, linked and saved files, none of which
    // is given here.
    LilvState* state = lilv_state_new_from_instance(l.world->plugin, l.instance, urids.map(), nullptr, nullptr,
                                                    nullptr, nullptr, portValue, &l,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, l.features.data());
    if (state == nullptr)
        return std::nullopt;
    // lilv needs a URI to name the state in the text. The returned string is separate from the
    // state, so the state can be freed first, and it is released with lilv_free().
    char* text = lilv_state_to_string(l.world->world, urids.map(), urids.unmap(), state, "urn:wenola:project", nullptr);
    lilv_state_free(state);
    if (text == nullptr)
        return std::nullopt;
    std::string out(text);
    lilv_free(text);
    return out;
}

// False means that the text could not be read as a state. After that the result is true, as
// lilv_state_restore() reports nothing back.
bool Lv2Instance::restoreProject(const std::string& turtle)
{
    Live& l = *live_;
    LilvState* state = lilv_state_new_from_string(l.world->world, l.world->urids.map(), turtle.c_str());
    if (state == nullptr)
        return false;
    // Values that are not a single atom Float are skipped, and setControl() ignores symbols that
    // are unknown or not control inputs, so a text with other ports still restores those that
    // match.
    const LilvSetPortValueFunc setValue = [](const char* symbol, void* data, const void* value, uint32_t size,
                                             uint32_t type) {
        auto& self = *static_cast<Lv2Instance*>(data);
        if (size == sizeof(float) && type == self.live_->world->urids.id(LV2_ATOM__Float))
            self.setControl(symbol, *static_cast<const float*>(value));
    };
    // Passes the Lv2Instance itself, where saveProject() passes Live, because the callback goes
    // through setControl().
    lilv_state_restore(state, l.instance, setValue, this, 0, l.features.data());
    lilv_state_free(state);
    return true;
}

// Deactivates whether or not rendering succeeded, so the instance ends up inactive even if the
// caller had activated it before.
bool renderMidiLv2(Lv2Instance& instance, const std::vector<TimedMidi>& messages, const MidiRenderJob& job,
                   std::vector<std::vector<float>>& channels, std::string& error)
{
    instance.activate();
    const bool done = renderMessages(instance, messages, job, channels, error);
    instance.deactivate();
    return done;
}

} // namespace wenola::host
