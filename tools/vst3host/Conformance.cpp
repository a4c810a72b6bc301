/*
 * Puts a loaded VST 3 module through the calls a host makes and gathers each departure from the
 * expected answers as a line of text. checkModule runs the areas in order, and each check function
 * reports through an Area that appends to one CheckArea of the result. A fault is recorded and the
 * check goes on, unless the steps after it need what has just failed. Apart from the factory
 * check, an area works on an instance created for it alone, so the state one area leaves behind
 * cannot colour the next. printCheck then turns the result into text and a total.
 */
#include "Conformance.hpp"

#include "PluginInstance.hpp"
#include "Text.hpp"

#include <bitset>
#include <cmath>
#include <functional>
#include <vector>
#include <ostream>
#include <set>
#include <sstream>

namespace wenola::host {

namespace {

constexpr double checkSampleRate = 44100.0;
// Equals the longest entry of blockSizes, so no block in that list exceeds what setup_processing
// announced. Raising an entry there means raising this too; checkRefusals sends twice this length
// on purpose.
constexpr int32_t checkMaxBlock = 1024;
// Block sizes a host may use, odd ones and the empty block included.
constexpr int32_t blockSizes[] = {0, 1, 2, 17, 64, 333, 512, 1024};
// A value taken to plain and back may move by rounding to the parameter's steps.
constexpr double roundTripTolerance = 1e-4;
// Channel indices run from 0 to 15, so the constant is also the first index out of range, and
// checkMidiMapping uses it as such.
constexpr int16_t midiChannels = 16;
// Bytes per call of the stream that tests plug-ins against hosts whose streams move little at once.
constexpr int32_t shortStreamBytes = 7;
// Controllers 0 to 127 are asked for. The numbers VST 3 adds for aftertouch and pitch bend start
// at 128 and are not.
constexpr int16_t midiControllers = 128;
// Serves in checkRefusals both as an interface id and as a class id; those checks rest on no
// plug-in knowing it.
constexpr v3_tuid unknownId = {0x57, 0x65, 0x6E, 0x6F, 0x6C, 0x61, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};

// Collects faults of one area; `expect` adds a fault when a condition fails.
class Area {
public:
    // Keeps a reference, so the CheckArea must neither die nor move while the Area is in use.
    // checkModule adds no entry to its vector during that time.
    explicit Area(CheckArea& area) : area_(area) {}
    // Hands the condition back so that a caller can guard the steps depending on it. The fault
    // text is an argument and is therefore built even when the condition holds, so it must not
    // read anything that is missing in the good case.
    bool expect(bool condition, const std::string& fault)
    {
        if (!condition)
            area_.faults.push_back(fault);
        return condition;
    }
    // Accepts V3_OK alone. Other answers count as faults, including those that merely mean "no" or
    // "not implemented", and their number goes into the text.
    bool expectOk(v3_result result, const std::string& call)
    {
        return expect(result == V3_OK, call + " answered " + std::to_string(result) + " instead of OK");
    }

private:
    CheckArea& area_;
};

// Stream output keeps six significant digits and drops trailing zeros: 0.5 prints as "0.5", where
// std::to_string would give "0.500000".
std::string str(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Looks at the first `frames` samples of each output channel for infinities and NaN. With 0 frames
// or no channels there is nothing to find and the answer is true.
bool finiteOutput(const PluginInstance& instance, int32_t frames)
{
    for (int32_t c = 0; c < instance.outputChannels(); ++c)
        for (int32_t i = 0; i < frames; ++i)
            if (!std::isfinite(instance.output(c)[i]))
                return false;
    return true;
}

// Follows the order VST 3 demands: set up while inactive, then activate, then switch processing
// on. The && chain stops at the first refusal, so one failure gives one fault, and callers return
// on false instead of processing.
bool startProcessing(Area& a, PluginInstance& instance, double sampleRate, int32_t maxBlock)
{
    return a.expectOk(instance.setupProcessing(sampleRate, maxBlock), "setup_processing") &&
           a.expectOk(instance.setActive(true), "set_active(true)") &&
           a.expectOk(instance.setProcessing(true), "set_processing(true)");
}

// The block carries no events. Output is examined only after process succeeded, because a refused
// call promises nothing about the buffers.
void processSilence(Area& a, PluginInstance& instance, int32_t frames, const std::string& when)
{
    ProcessBlock block;
    if (a.expectOk(instance.process(block, frames), "process of " + std::to_string(frames) + " frames " + when))
        a.expect(finiteOutput(instance, frames), "output not finite after " + std::to_string(frames) + " frames " + when);
}

void checkFactory(const Module& module, Area& a)
{
    a.expect(!module.classes().empty(), "the factory has no classes");
    const ClassInfo* audio = module.audioModuleClass();
    if (!a.expect(audio != nullptr, "no class of category \"Audio Module Class\""))
        return;
    a.expect(!audio->name.empty(), "the audio module class has no name");
    a.expect(audio->cardinality > 0, "cardinality " + std::to_string(audio->cardinality) + " is not positive");
    // Sub-categories, version and SDK version belong to class info 2. Without it a single fault is
    // noted instead of three more that follow from it.
    if (a.expect(audio->hasInfo2, "the factory gives no class info 2")) {
        a.expect(!audio->subCategories.empty(), "the audio module class has no sub-categories");
        a.expect(!audio->version.empty(), "the audio module class has no version");
        a.expect(!audio->sdkVersion.empty(), "the audio module class has no SDK version");
    }
    std::set<std::string> ids;
    // The 16 raw bytes are the set's key. The explicit length matters because an id may contain
    // zero bytes, at which a plain C string would end. insert().second is false when the id was
    // there already.
    for (const ClassInfo& c : module.classes())
        a.expect(ids.insert(std::string(reinterpret_cast<const char*>(c.classId), sizeof(v3_tuid))).second,
                 "class id " + classIdText(c.classId) + " is used twice");
}

// Puts the questions to the raw interfaces, for each pairing of audio or event with input or
// output, so a refused get_bus_info shows up as a fault of its own bus.
void checkBuses(PluginInstance& instance, const Module& module, Area& a)
{
    v3_component** component = instance.component();
    v3_audio_processor** processor = instance.processor();
    for (const int32_t media : {V3_AUDIO, V3_EVENT})
        for (const int32_t direction : {V3_INPUT, V3_OUTPUT}) {
            const std::string where = std::string(media == V3_AUDIO ? "audio " : "event ") +
                                      (direction == V3_INPUT ? "input" : "output");
            // A negative count is a fault and leaves the loop below without a pass; the same
            // number is then the index that get_bus_info has to refuse.
            const int32_t count = v3_cpp_obj(component)->get_bus_count(component, media, direction);
            a.expect(count >= 0, where + " bus count is negative");
            for (int32_t i = 0; i < count; ++i) {
                const std::string bus = where + " bus " + std::to_string(i);
                v3_bus_info info{};
                if (!a.expectOk(v3_cpp_obj(component)->get_bus_info(component, media, direction, i, &info),
                                "get_bus_info of " + bus))
                    continue;
                a.expect(info.media_type == media && info.direction == direction,
                         bus + " reports another media type or direction");
                a.expect(info.bus_name[0] != 0, bus + " has no name");
                a.expect(info.channel_count > 0, bus + " has " + std::to_string(info.channel_count) + " channels");
                a.expect(info.bus_type == V3_MAIN || info.bus_type == V3_AUX, bus + " has an unknown bus type");
                if (media == V3_AUDIO) {
                    // A speaker arrangement has one bit per speaker, so the number of set bits is
                    // the channel count. Stereo is binary 11: two bits, to match a channel_count
                    // of 2.
                    v3_speaker_arrangement arrangement = 0;
                    if (a.expectOk(v3_cpp_obj(processor)->get_bus_arrangement(processor, direction, i, &arrangement),
                                   "get_bus_arrangement of " + bus))
                        a.expect(int32_t(std::bitset<64>(arrangement).count()) == info.channel_count,
                                 bus + " arrangement has another channel count than its bus info");
                }
            }
            // Valid indices end at count - 1, so `count` is the first one that must be refused.
            // With no buses that is index 0.
            v3_bus_info beyond{};
            a.expect(v3_cpp_obj(component)->get_bus_info(component, media, direction, count, &beyond) != V3_OK,
                     "get_bus_info accepts index " + std::to_string(count) + " of " + where + " buses");
        }
    const ClassInfo* audio = module.audioModuleClass();
    // The sub-categories are one string with "|" between the entries, as in "Instrument|Synth",
    // hence a search within it and not a comparison.
    if (audio != nullptr && audio->subCategories.find("Instrument") != std::string::npos) {
        a.expect(!instance.buses(V3_EVENT, V3_INPUT).empty(), "an instrument without an event input bus");
        a.expect(!instance.buses(V3_AUDIO, V3_OUTPUT).empty(), "an instrument without an audio output bus");
    }
}

// Checks the count, then for each parameter its id, title, ranges and conversions. The index just
// past the end has to be refused, as with buses.
void checkParameters(PluginInstance& instance, Area& a)
{
    v3_edit_controller** controller = instance.controller();
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    a.expect(count >= 0, "negative parameter count");
    // The list's length is held against the count the controller gave, so a parameter missing from
    // the list shows as a difference.
    const auto parameters = instance.parameters();
    a.expect(int32_t(parameters.size()) == count, "get_parameter_info refused some of the " + std::to_string(count) + " parameters");
    v3_param_info beyond{};
    a.expect(v3_cpp_obj(controller)->get_parameter_info(controller, count, &beyond) != V3_OK,
             "get_parameter_info accepts index " + std::to_string(count));

    std::set<v3_param_id> ids;
    for (const ParameterInfo& p : parameters) {
        const std::string name = "parameter " + std::to_string(p.id) + " \"" + p.title + "\"";
        a.expect(ids.insert(p.id).second, name + ": id used twice");
        a.expect(!p.title.empty(), name + ": no title");
        a.expect(p.stepCount >= 0, name + ": negative step count");
        a.expect(p.defaultNormalised >= 0.0 && p.defaultNormalised <= 1.0, name + ": default " + str(p.defaultNormalised) + " outside 0..1");
        const double now = instance.normalised(p.id);
        a.expect(now >= 0.0 && now <= 1.0, name + ": value " + str(now) + " outside 0..1");
        // Both ends of the range and the default are tried, since every parameter has these
        // whatever its steps or curve.
        for (const double value : {0.0, p.defaultNormalised, 1.0}) {
            a.expect(instance.valueText(p.id, value).has_value(), name + ": no text for " + str(value));
            const double plain = instance.normalisedToPlain(p.id, value);
            a.expect(std::isfinite(plain), name + ": plain value of " + str(value) + " is not finite");
            const double back = instance.plainToNormalised(p.id, plain);
            // A stepped parameter may snap to the nearest step, which is at most half a step away.
            // With stepCount 4 the steps lie 0.25 apart and the tolerance is 0.125 + 0.0001; a
            // default of 0.3 coming back as 0.25 passes. A stepCount of 0 means continuous, and
            // testing for it also avoids the division by zero.
            const double tolerance = p.stepCount > 0 ? 0.5 / p.stepCount + roundTripTolerance : roundTripTolerance;
            // Written as "within tolerance" so that a NaN from plainToNormalised fails the
            // comparison and is reported.
            a.expect(std::fabs(back - value) <= tolerance,
                     name + ": " + str(value) + " to plain " + str(plain) + " and back gives " + str(back));
        }
    }
}

void checkMidiMapping(PluginInstance& instance, Area& a)
{
    // The mapping interface is optional, so a plug-in without it passes this area without faults.
    if (!instance.hasMidiMapping())
        return;
    std::set<v3_param_id> ids;
    for (const ParameterInfo& p : instance.parameters())
        ids.insert(p.id);
    // Makes 16 * 128 = 2048 queries on event bus 0. A controller without a mapping is fine; a
    // fault arises only when the mapped id is not among the parameters. The text counts channels
    // from 1, so index 0 is reported as channel 1.
    for (int16_t channel = 0; channel < midiChannels; ++channel)
        for (int16_t cc = 0; cc < midiControllers; ++cc)
            if (const auto id = instance.midiMapping(0, channel, cc))
                a.expect(ids.count(*id) == 1, "channel " + std::to_string(channel + 1) + " controller " +
                                                  std::to_string(cc) + " maps to unknown parameter " + std::to_string(*id));
    // The number of event inputs doubles as the first bus index that does not exist: 1 for a
    // plug-in with one input, 0 for one with none.
    const auto eventInputs = int32_t(instance.buses(V3_EVENT, V3_INPUT).size());
    a.expect(!instance.midiMapping(eventInputs, 0, 64), "a mapping is given for event bus " + std::to_string(eventInputs) + ", which does not exist");
    a.expect(!instance.midiMapping(0, midiChannels, 64), "a mapping is given for channel index 16");
}

// Runs the block sizes twice within one activation, first silent and then with notes, so lengths
// change from call to call without a new set-up.
void checkProcessing(PluginInstance& instance, Area& a)
{
    v3_audio_processor** processor = instance.processor();
    a.expectOk(v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_32), "can_process_sample_size(32 bit)");
    if (!startProcessing(a, instance, checkSampleRate, checkMaxBlock))
        return;
    for (const int32_t frames : blockSizes)
        processSilence(a, instance, frames, "without events");
    // Events sit on the block's edges and its middle: with 17 frames at offsets 0, 8 and 16. With
    // 1 frame all three fall on 0, and the conditional keeps the empty block's note-off at 0
    // instead of -1. The second note-on has no matching note-off, so that note carries over into
    // the following blocks.
    for (const int32_t frames : blockSizes) {
        ProcessBlock block;
        block.noteOn(0, 0, 60, 100);
        block.noteOn(frames / 2, 9, 64, 1);
        block.noteOff(frames > 0 ? frames - 1 : 0, 0, 60);
        const std::string what = "process of " + std::to_string(frames) + " frames with notes";
        if (a.expectOk(instance.process(block, frames), what))
            a.expect(finiteOutput(instance, frames), what + ": output not finite");
    }
    // Stopping goes in the reverse order of startProcessing: processing off before the plug-in is
    // deactivated.
    a.expectOk(instance.setProcessing(false), "set_processing(false)");
    a.expectOk(instance.setActive(false), "set_active(false)");
}

// Walks the legal changes of state, with a silent block after each restart to show that the
// plug-in still processes.
void checkTransitions(PluginInstance& instance, Area& a)
{
    if (!startProcessing(a, instance, checkSampleRate, checkMaxBlock))
        return;
    processSilence(a, instance, 64, "after the first start");
    // Processing is toggled while the plug-in stays active, so it must resume without another
    // setup_processing or set_active.
    a.expectOk(instance.setProcessing(false), "set_processing(false)");
    a.expectOk(instance.setProcessing(true), "set_processing(true) again");
    processSilence(a, instance, 64, "after processing was switched off and on");
    a.expectOk(instance.setProcessing(false), "set_processing(false)");
    a.expectOk(instance.setActive(false), "set_active(false)");
    // A new set-up while inactive (other rate, smaller blocks), then the full start again.
    if (!startProcessing(a, instance, 96000.0, 128))
        return;
    processSilence(a, instance, 128, "after a new set-up at 96000 Hz");
    a.expectOk(instance.setProcessing(false), "set_processing(false)");
    a.expectOk(instance.setActive(false), "set_active(false)");
    // Activating and deactivating with no processing in between is a legal sequence as well, and
    // must be answered with OK.
    a.expectOk(instance.setActive(true), "set_active(true) without processing");
    a.expectOk(instance.setActive(false), "set_active(false) without processing");
}

// Takes one chunk as the reference and compares every later chunk with it byte by byte. A plug-in
// passes only if it writes the same bytes for the same state. `first` is an optional, so a later
// get_state that is refused also compares as different.
void checkState(const Module& module, PluginInstance& instance, Area& a)
{
    const auto first = instance.state();
    if (!a.expect(first.has_value(), "get_state refused"))
        return;
    a.expect(!first->empty(), "the state chunk is empty");
    a.expectOk(instance.setState(*first), "set_state with its own chunk");
    a.expect(instance.state() == first, "the chunk differs after set_state with the same chunk");

    // Streams that move a few bytes per call must give the same chunk.
    a.expect(instance.state(shortStreamBytes) == first, "the chunk written " + std::to_string(shortStreamBytes) +
                                                            " bytes per call differs from the chunk written at once");
    // A reader must go on until it has the whole chunk: 20 bytes at 7 per call need at least three
    // reads, of 7, 7 and 6.
    a.expectOk(instance.setState(*first, shortStreamBytes),
               "set_state reading " + std::to_string(shortStreamBytes) + " bytes per call");
    a.expect(instance.state() == first, "the chunk differs after set_state reading a few bytes per call");

    std::string error;
    // An instance that never saw the first one's settings shows whether the chunk alone carries
    // the state.
    const auto fresh = PluginInstance::create(module, error);
    if (!a.expect(fresh != nullptr, "a second instance failed: " + error))
        return;
    a.expectOk(fresh->setState(*first), "set_state of another instance's chunk");
    a.expect(fresh->state() == first, "another instance given the chunk answers a different chunk");
}

void checkRefusals(const Module& module, PluginInstance& instance, Area& a)
{
    // Starts as some non-null address, which is only compared and not followed. A component that
    // refuses the id but leaves the pointer untouched is thereby caught: it has to be null
    // afterwards.
    void* object = &object;
    v3_component** component = instance.component();
    a.expect(v3_cpp_obj_query_interface(component, unknownId, reinterpret_cast<void***>(&object)) != V3_OK &&
                 object == nullptr,
             "the component answers an unknown interface id");
    v3_plugin_factory** factory = module.factory();
    // Cleared again, so that a non-null value after create_instance can only have come from the
    // factory.
    object = nullptr;
    const v3_result created = v3_cpp_obj(factory)->create_instance(factory, unknownId, v3_component_iid, &object);
    // If the factory did make an object, its reference belongs to the caller and is released here.
    if (!a.expect(created != V3_OK, "the factory creates an instance of an unknown class") && object != nullptr)
        v3_cpp_obj_unref(static_cast<v3_funknown**>(object));

    v3_audio_processor** processor = instance.processor();
    // Concerns only plug-ins that refuse 64-bit samples. It comes before startProcessing, while
    // the plug-in is inactive, and the set-up made there replaces this one should it have been
    // accepted.
    if (v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_64) != V3_OK) {
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_64, checkMaxBlock, checkSampleRate};
        a.expect(v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK,
                 "64-bit processing is refused by can_process_sample_size but accepted by setup_processing");
    }
    if (!startProcessing(a, instance, checkSampleRate, checkMaxBlock))
        return;
    if (v3_cpp_obj(processor)->can_process_sample_size(processor, V3_SAMPLE_64) != V3_OK) {
        // The zeroed data has no buses, so a plug-in that takes the block regardless is offered no
        // buffers to write to.
        v3_process_data data{};
        data.symbolic_sample_size = V3_SAMPLE_64;
        data.nframes = 16;
        a.expect(v3_cpp_obj(processor)->process(processor, &data) != V3_OK,
                 "a 64-bit block is processed although 64-bit samples are refused");
    }
    {
        // A block longer than the maximum announced in setup_processing must be refused, not
        // written past the plug-in's buffers.
        const int32_t frames = 2 * checkMaxBlock;
        // The buffers really hold all 2048 frames, twice the announced 1024. A plug-in that
        // processes the block anyway has room in both channels, and the check ends with a fault
        // instead of damaged host memory.
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        float* channels[2] = {left.data(), right.data()};
        v3_audio_bus_buffers output{};
        output.num_channels = 2;
        output.channel_buffers_32 = channels;
        v3_process_data data{};
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = frames;
        data.num_output_buses = 1;
        data.outputs = &output;
        a.expect(v3_cpp_obj(processor)->process(processor, &data) != V3_OK,
                 "a block longer than the announced maximum is processed");
    }
    a.expectOk(instance.setProcessing(false), "set_processing(false)");
    a.expectOk(instance.setActive(false), "set_active(false)");
}

} // namespace

// The result has the factory area first, and the other areas only when there is an audio module
// class to instantiate.
std::vector<CheckArea> checkModule(const Module& module)
{
    std::vector<CheckArea> areas;
    // The entry is added before the instance is created, so a failed creation appears as a fault
    // of that area. `a` refers into the vector, which stays valid because nothing is added until
    // the body returns. The instance is released at the end of each run.
    const auto run = [&](const char* name, const std::function<void(PluginInstance&, Area&)>& body) {
        areas.push_back({name, {}});
        Area a(areas.back());
        std::string error;
        auto instance = PluginInstance::create(module, error);
        if (a.expect(instance != nullptr, "the instance could not be created: " + error))
            body(*instance, a);
    };
    areas.push_back({"factory", {}});
    {
        Area a(areas.back());
        checkFactory(module, a);
    }
    if (module.audioModuleClass() == nullptr)
        return areas;
    // Checks that also need the module are wrapped in lambdas to fit the common signature; the
    // others are passed as they are.
    run("buses", [&](PluginInstance& i, Area& a) { checkBuses(i, module, a); });
    run("parameters", checkParameters);
    run("midi mapping", checkMidiMapping);
    run("processing", checkProcessing);
    run("processing transitions", checkTransitions);
    run("state", [&](PluginInstance& i, Area& a) { checkState(module, i, a); });
    run("refusals", [&](PluginInstance& i, Area& a) { checkRefusals(module, i, a); });
    return areas;
}

// The total returned is the sum over all areas, so zero means that the whole check passed.
std::size_t printCheck(std::ostream& out, const std::vector<CheckArea>& areas)
{
    std::size_t faults = 0;
    for (const CheckArea& area : areas) {
        // Both words are padded to eight characters, which lines up the area names.
        out << (area.faults.empty() ? "ok      " : "FAULTS  ") << area.name << "\n";
        for (const std::string& fault : area.faults)
            out << "    " << fault << "\n";
        faults += area.faults.size();
    }
    out << "check: " << areas.size() << " areas, " << faults << (faults == 1 ? " fault" : " faults") << "\n";
    return faults;
}

} // namespace wenola::host
