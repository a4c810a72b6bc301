/*
 * Drives one plug-in object pair through its life: create() calls open(), which builds and links
 * component, controller and processor, and close() takes them apart in reverse. The flags record
 * which steps succeeded, so close() also serves an instance whose open() stopped halfway. Before
 * blocks can be processed, setupProcessing() must succeed, because it sets the block limit and
 * allocates the output buffers; activation and then the start of processing follow. Edits travel
 * from editParameter() through pendingEdits_ into the next accepted process() call. State goes to
 * the component first and then to the controller, so that both hold the same values.
 */
#include "PluginInstance.hpp"

#include "MemoryStream.hpp"
#include "Text.hpp"

namespace wenola::host {

std::unique_ptr<PluginInstance> PluginInstance::create(const Module& module, std::string& error,
                                                       const ClassInfo* classInfo)
{
    if (classInfo == nullptr)
        classInfo = module.audioModuleClass();
    if (classInfo == nullptr) {
        error = "the module has no audio module class";
        return nullptr;
    }
    // When open() fails, the unique_ptr destroys the instance, and its destructor releases
    // whatever had been created by then.
    std::unique_ptr<PluginInstance> instance(new PluginInstance);
    if (!instance->open(module, *classInfo, error))
        return nullptr;
    return instance;
}

bool PluginInstance::open(const Module& module, const ClassInfo& classInfo, std::string& error)
{
    v3_plugin_factory** factory = module.factory();
    v3_tuid classId;
    std::memcpy(classId, classInfo.classId, sizeof(v3_tuid));

    application_ = &module.hostApplication();
    v3_component** component = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, classId, v3_component_iid, reinterpret_cast<void**>(&component)) != V3_OK ||
        component == nullptr) {
        error = "the factory did not create the component of " + classInfo.name;
        return false;
    }
    component_ = Vst3Ref<v3_component>(component);
    // A component that refuses to initialise is released by close() but not terminated, since
    // componentInitialised_ is still false.
    if (v3_cpp_obj_initialize(component, application_->context()) != V3_OK) {
        error = "the component refused to initialise";
        return false;
    }
    componentInitialised_ = true;

    // Single-object plug-ins answer the controller interface themselves; others name a
    // controller class the factory creates.
    controller_ = component_.query<v3_edit_controller>(v3_edit_controller_iid);
    // The id is zeroed on failure because the call may have written part of it. With no controller
    // interface on the component, the factory is still asked with this zero id, and its refusal
    // gives the error below.
    if (v3_cpp_obj(component)->get_controller_class_id(component, controllerClassId_) != V3_OK)
        std::memset(controllerClassId_, 0, sizeof(v3_tuid));
    if (!controller_) {
        v3_edit_controller** controller = nullptr;
        if (v3_cpp_obj(factory)->create_instance(factory, controllerClassId_, v3_edit_controller_iid,
                                                 reinterpret_cast<void**>(&controller)) != V3_OK ||
            controller == nullptr) {
            error = "no edit controller: the component has none and the factory did not create " +
                    classIdText(controllerClassId_);
            return false;
        }
        controller_ = Vst3Ref<v3_edit_controller>(controller);
        // Set before initialisation, so it says who made the controller, not whether it is ready;
        // controllerInitialised_ tells that.
        separateController_ = true;
        if (v3_cpp_obj_initialize(controller, application_->context()) != V3_OK) {
            error = "the edit controller refused to initialise";
            return false;
        }
        controllerInitialised_ = true;

        componentConnection_ = component_.query<v3_connection_point>(v3_connection_point_iid);
        controllerConnection_ = controller_.query<v3_connection_point>(v3_connection_point_iid);
        // The link is made only when both sides offer a connection point, and in both directions,
        // as each side sends messages only to the peer it was given. A pair without connection
        // points still opens.
        if (componentConnection_ && controllerConnection_) {
            v3_connection_point** a = componentConnection_.get();
            v3_connection_point** b = controllerConnection_.get();
            v3_cpp_obj(a)->connect(a, b);
            v3_cpp_obj(b)->connect(b, a);
        }
    }
    v3_edit_controller** controller = controller_.get();
    v3_cpp_obj(controller)->set_component_handler(controller, handler_.pointer());

    processor_ = component_.query<v3_audio_processor>(v3_audio_processor_iid);
    // This comes after the controller is set up, so a failure here leaves close() a full pair to
    // take apart.
    if (!processor_) {
        error = "the component has no audio processor interface";
        return false;
    }

    // Hosts hand the component's state to the controller so both start from the same values.
    if (const auto chunk = state()) {
        // The stream is a local object, so its pointer is good for this call only. If the
        // component gave no state, this step is skipped and opening still succeeds.
        MemoryStream stream(*chunk);
        v3_cpp_obj(controller)->set_component_state(controller, stream.pointer());
    }
    return true;
}

PluginInstance::~PluginInstance() { close(); }

// Undoes open() and any running processing. The order matters: stop processing, deactivate,
// disconnect, drop the extra interfaces, then terminate the controller before the component. Each
// step checks its flag or reference, so a partly opened instance passes through too.
void PluginInstance::close()
{
    if (processing_)
        setProcessing(false);
    if (active_)
        setActive(false);
    if (componentConnection_ && controllerConnection_) {
        v3_connection_point** a = componentConnection_.get();
        v3_connection_point** b = controllerConnection_.get();
        v3_cpp_obj(a)->disconnect(a, b);
        v3_cpp_obj(b)->disconnect(b, a);
    }
    componentConnection_.reset();
    controllerConnection_.reset();
    processor_.reset();
    if (controller_) {
        v3_edit_controller** controller = controller_.get();
        // handler_ is a member of this instance, so the controller must let go of it before the
        // instance is gone.
        v3_cpp_obj(controller)->set_component_handler(controller, nullptr);
        // Stays false for a single-object plug-in, where the controller is the component itself;
        // terminating here as well would end the same object twice.
        if (controllerInitialised_)
            v3_cpp_obj_terminate(controller);
    }
    controller_.reset();
    if (componentInitialised_)
        v3_cpp_obj_terminate(component_.get());
    componentInitialised_ = controllerInitialised_ = false;
    component_.reset();
}

std::vector<BusInfo> PluginInstance::buses(int32_t mediaType, int32_t direction) const
{
    std::vector<BusInfo> result;
    v3_component** component = component_.get();
    const int32_t count = v3_cpp_obj(component)->get_bus_count(component, mediaType, direction);
    for (int32_t i = 0; i < count; ++i) {
        v3_bus_info info{};
        // A bus whose description is refused is left out of the result; the others are still
        // listed.
        if (v3_cpp_obj(component)->get_bus_info(component, mediaType, direction, i, &info) != V3_OK)
            continue;
        result.push_back({info.media_type, info.direction, info.channel_count,
                          utf8FromUtf16(info.bus_name, 128), info.bus_type, info.flags});
    }
    return result;
}

std::vector<ParameterInfo> PluginInstance::parameters() const
{
    std::vector<ParameterInfo> result;
    v3_edit_controller** controller = controller_.get();
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info info{};
        // Refused entries are skipped, so address a parameter by its id and not by its position in
        // the result.
        if (v3_cpp_obj(controller)->get_parameter_info(controller, i, &info) != V3_OK)
            continue;
        result.push_back({info.param_id, utf8FromUtf16(info.title, 128), utf8FromUtf16(info.short_title, 128),
                          utf8FromUtf16(info.units, 128), info.step_count, info.default_normalised_value,
                          info.unit_id, info.flags});
    }
    return result;
}

bool PluginInstance::hasMidiMapping() const
{
    return bool(controller_.query<v3_midi_mapping>(v3_midi_mapping_iid));
}

std::optional<v3_param_id> PluginInstance::midiMapping(int32_t bus, int16_t channel, int16_t controllerNumber) const
{
    const auto mapping = controller_.query<v3_midi_mapping>(v3_midi_mapping_iid);
    if (!mapping)
        return std::nullopt;
    // Success is carried by the result code and not by the id, because 0 is a valid parameter id:
    // an empty optional means no mapping, while a contained 0 means parameter 0.
    v3_param_id id = 0;
    if (v3_cpp_obj(mapping.get())->get_midi_controller_assignment(mapping.get(), bus, channel, controllerNumber, &id) !=
        V3_TRUE)
        return std::nullopt;
    return id;
}

std::optional<std::string> PluginInstance::valueText(v3_param_id id, double normalised) const
{
    v3_edit_controller** controller = controller_.get();
    v3_str_128 text{};
    if (v3_cpp_obj(controller)->get_parameter_string_for_value(controller, id, normalised, text) != V3_OK)
        return std::nullopt;
    return utf8FromUtf16(text, 128);
}

double PluginInstance::normalisedToPlain(v3_param_id id, double normalised) const
{
    v3_edit_controller** controller = controller_.get();
    return v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, id, normalised);
}

double PluginInstance::plainToNormalised(v3_param_id id, double plain) const
{
    v3_edit_controller** controller = controller_.get();
    return v3_cpp_obj(controller)->plain_parameter_to_normalised(controller, id, plain);
}

double PluginInstance::normalised(v3_param_id id) const
{
    v3_edit_controller** controller = controller_.get();
    return v3_cpp_obj(controller)->get_parameter_normalised(controller, id);
}

// Changes the controller alone; the processor does not hear of the value. Use editParameter() when
// the sound should follow.
v3_result PluginInstance::setNormalised(v3_param_id id, double normalised)
{
    v3_edit_controller** controller = controller_.get();
    return v3_cpp_obj(controller)->set_parameter_normalised(controller, id, normalised);
}

// Queues the value for the processor only if the controller accepted it, so a refused edit reaches
// neither. Repeated edits of one parameter are all kept, in the order they were made.
v3_result PluginInstance::editParameter(v3_param_id id, double normalised)
{
    const v3_result result = setNormalised(id, normalised);
    if (result == V3_OK)
        pendingEdits_.emplace_back(id, normalised);
    return result;
}

// Activates buses, proposes speaker layouts, sends the set-up and then allocates buffers. A new
// call replaces the buffers, so pointers obtained from output() earlier must not be used
// afterwards.
v3_result PluginInstance::setupProcessing(double sampleRate, int32_t maxBlockFrames)
{
    v3_component** component = component_.get();
    v3_audio_processor** processor = processor_.get();

    // Hosts switch on every bus the plug-in marks active by default, and ask for plain stereo
    // (or whatever channel count each output bus names).
    std::vector<v3_speaker_arrangement> inputArrangements;
    std::vector<v3_speaker_arrangement> outputArrangements;
    std::size_t outputChannels = 0;
    for (const int32_t direction : {V3_INPUT, V3_OUTPUT}) {
        for (const int32_t media : {V3_AUDIO, V3_EVENT}) {
            const auto list = buses(media, direction);
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].flags & V3_DEFAULT_ACTIVE)
                    v3_cpp_obj(component)->activate_bus(component, media, direction, int32_t(i), 1);
                // Event buses are activated above but have no speakers, so they add nothing to the
                // arrangements.
                if (media != V3_AUDIO)
                    continue;
                // One bit per speaker, filled from the lowest: 1 channel gives 1, 2 channels give
                // (1 << 2) - 1 = 3, which is left and right. From 64 channels on all bits are set
                // directly, since shifting a 64-bit value by 64 is undefined.
                const v3_speaker_arrangement arrangement =
                    list[i].channelCount >= 64 ? ~v3_speaker_arrangement(0)
                                               : (v3_speaker_arrangement(1) << list[i].channelCount) - 1;
                (direction == V3_INPUT ? inputArrangements : outputArrangements).push_back(arrangement);
                // Only the first output bus decides the number of buffers, because process() hands
                // over a single output bus.
                if (direction == V3_OUTPUT && i == 0)
                    outputChannels = std::size_t(list[i].channelCount);
            }
        }
    }
    v3_cpp_obj(processor)->set_bus_arrangements(processor, inputArrangements.data(), int32_t(inputArrangements.size()),
                                               outputArrangements.data(), int32_t(outputArrangements.size()));

    v3_process_setup setup{};
    setup.process_mode = V3_REALTIME;
    setup.symbolic_sample_size = V3_SAMPLE_32;
    setup.max_block_size = maxBlockFrames;
    setup.sample_rate = sampleRate;
    const v3_result result = v3_cpp_obj(processor)->setup_processing(processor, &setup);
    if (result != V3_OK)
        return result;
    // Stored only once the plug-in accepted the set-up; after a refusal the previous rate, block
    // limit and buffers stay in force.
    sampleRate_ = sampleRate;
    maxBlockFrames_ = maxBlockFrames;
    // At least one frame is allocated, so every channel has a real address even when
    // maxBlockFrames is 0.
    outputs_.assign(outputChannels, std::vector<float>(std::size_t(std::max(maxBlockFrames, 1)), 0.0f));
    // The old pointers lead into the replaced buffers, so the list is rebuilt after each
    // allocation.
    outputPointers_.clear();
    for (auto& channel : outputs_)
        outputPointers_.push_back(channel.data());
    return V3_OK;
}

v3_result PluginInstance::setActive(bool active)
{
    v3_component** component = component_.get();
    const v3_result result = v3_cpp_obj(component)->set_active(component, active ? 1 : 0);
    // The flag follows the plug-in's answer: after a refusal active() still reports the last
    // accepted state, and close() relies on it.
    if (result == V3_OK)
        active_ = active;
    return result;
}

uint32_t PluginInstance::latencySamples() const
{
    v3_audio_processor** processor = processor_.get();
    return v3_cpp_obj(processor)->get_latency_samples(processor);
}

v3_result PluginInstance::setProcessing(bool processing)
{
    v3_audio_processor** processor = processor_.get();
    const v3_result result = v3_cpp_obj(processor)->set_processing(processor, processing ? 1 : 0);
    if (result == V3_OK)
        processing_ = processing;
    return result;
}

// Runs one block through the processor. The activation and processing flags are not checked here;
// the caller keeps that order.
v3_result PluginInstance::process(ProcessBlock& block, int32_t frames)
{
    // Keeps the fill below inside the buffers: with a limit of 512, 512 passes and 513 is refused.
    // Before set-up the limit is 0, so only an empty block passes. Refusing this early leaves the
    // pending edits waiting for the next block.
    if (frames < 0 || frames > maxBlockFrames_)
        return V3_INVALID_ARG;
    // A channel the plug-in does not write to comes out silent instead of repeating the last
    // block. Samples from index frames onward are left as they were.
    for (auto& channel : outputs_)
        std::fill(channel.begin(), channel.begin() + frames, 0.0f);
    for (const auto& [id, value] : pendingEdits_)
        block.point(id, 0, value);
    // Emptied before the plug-in runs, so each edit is handed over once, whatever process()
    // answers.
    pendingEdits_.clear();

    v3_audio_bus_buffers outputBus{};
    outputBus.num_channels = int32_t(outputPointers_.size());
    outputBus.channel_buffers_32 = outputPointers_.data();

    v3_event_list** events = block.events.pointer();
    v3_param_changes** parameters = block.parameters.pointer();
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_input_buses = 0;
    // A plug-in without output channels gets zero buses and a null pointer, not a bus with no
    // channels.
    data.num_output_buses = outputPointers_.empty() ? 0 : 1;
    data.outputs = outputPointers_.empty() ? nullptr : &outputBus;
    data.input_params = parameters;
    data.input_events = events;
    data.output_params = block.outputParameters.pointer();

    v3_audio_processor** processor = processor_.get();
    return v3_cpp_obj(processor)->process(processor, &data);
}

std::optional<std::vector<uint8_t>> PluginInstance::state(int32_t bytesPerCall) const
{
    MemoryStream stream;
    // Small limits make the plug-in face short writes, which shows whether it copes with a stream
    // that takes less than it offered.
    stream.limitBytesPerCall(bytesPerCall);
    v3_component** component = component_.get();
    if (v3_cpp_obj(component)->get_state(component, stream.pointer()) != V3_OK)
        return std::nullopt;
    return stream.bytes();
}

v3_result PluginInstance::setState(const std::vector<uint8_t>& chunk, int32_t bytesPerCall)
{
    MemoryStream stream(chunk);
    stream.limitBytesPerCall(bytesPerCall);
    v3_component** component = component_.get();
    const v3_result result = v3_cpp_obj(component)->set_state(component, stream.pointer());
    if (result == V3_OK) {
        // The component's reading has moved the position, and the controller must read the same
        // chunk from its start. The byte limit set above applies to its reads too.
        stream.rewind();
        v3_edit_controller** controller = controller_.get();
        v3_cpp_obj(controller)->set_component_state(controller, stream.pointer());
    }
    // This is the component's answer; what the controller made of the chunk is not reported.
    return result;
}

} // namespace wenola::host
