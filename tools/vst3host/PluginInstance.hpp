// One instance of a plug-in class, driven as a host drives it: the component and its
// controller are created, initialised with our host application, connected, and the
// component's state is handed to the controller. From then on the instance answers bus,
// parameter, MIDI-mapping, processing, state and editor questions.
//
// The module must outlive its instances. Threads: an instance is used from one thread;
// process() is the audio-thread call and the only one meant to run while processing is on.
#pragma once

#include "ComponentHandler.hpp"
#include "Module.hpp"
#include "ProcessBlock.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wenola::host {

struct BusInfo {
    int32_t mediaType = 0; // V3_AUDIO or V3_EVENT
    int32_t direction = 0; // V3_INPUT or V3_OUTPUT
    int32_t channelCount = 0;
    std::string name;
    int32_t busType = 0; // V3_MAIN or V3_AUX
    uint32_t flags = 0;
};

struct ParameterInfo {
    v3_param_id id = 0;
    std::string title;
    std::string shortTitle;
    std::string units;
    int32_t stepCount = 0;
    double defaultNormalised = 0.0;
    int32_t unitId = 0;
    int32_t flags = 0;
};

class PluginInstance {
public:
    // Creates and initialises the instance of classInfo (default: the module's audio module
    // class). Null with a reason on failure.
    static std::unique_ptr<PluginInstance> create(const Module& module, std::string& error,
                                                  const ClassInfo* classInfo = nullptr);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // True when the controller is a separate object that our host created and connected.
    bool separateController() const { return separateController_; }
    v3_component** component() const { return component_.get(); }
    v3_edit_controller** controller() const { return controller_.get(); }
    v3_audio_processor** processor() const { return processor_.get(); }
    HostApplication& hostApplication() { return *application_; }
    ComponentHandler& componentHandler() { return handler_; }
    // The controller class id the component names (zero when it names none).
    const v3_tuid& controllerClassId() const { return controllerClassId_; }

    std::vector<BusInfo> buses(int32_t mediaType, int32_t direction) const;
    std::vector<ParameterInfo> parameters() const;

    // The parameter a MIDI controller maps to; empty when there is no assignment (or no
    // MIDI-mapping interface).
    std::optional<v3_param_id> midiMapping(int32_t bus, int16_t channel, int16_t controllerNumber) const;
    bool hasMidiMapping() const;

    // Text of a value; empty optional when the controller refuses.
    std::optional<std::string> valueText(v3_param_id id, double normalised) const;
    double normalisedToPlain(v3_param_id id, double normalised) const;
    double plainToNormalised(v3_param_id id, double plain) const;
    double normalised(v3_param_id id) const;
    v3_result setNormalised(v3_param_id id, double normalised);
    // An edit as hosts make it: the controller takes the value and the processor receives it
    // as a point at frame 0 of the next processed block.
    v3_result editParameter(v3_param_id id, double normalised);

    // Processing set-up; allocates the output buffers for maxBlockFrames frames.
    v3_result setupProcessing(double sampleRate, int32_t maxBlockFrames);
    v3_result setActive(bool active);
    v3_result setProcessing(bool processing);
    bool active() const { return active_; }
    bool processing() const { return processing_; }
    int32_t maxBlockFrames() const { return maxBlockFrames_; }
    double sampleRate() const { return sampleRate_; }
    // The delay of the plug-in's output, in samples, as IAudioProcessor::getLatencySamples
    // answers; hosts ask it after activating, when the sample rate is set.
    uint32_t latencySamples() const;

    // Processes one block of frames (at most maxBlockFrames) with the block's events and
    // parameter points (plus the edits made since the last block); the output channels are
    // then in output(channel).
    v3_result process(ProcessBlock& block, int32_t frames);
    int32_t outputChannels() const { return int32_t(outputs_.size()); }
    const float* output(int32_t channel) const { return outputs_[std::size_t(channel)].data(); }

    // The component's state chunk; bytesPerCall > 0 makes the stream take or give at most that
    // many bytes per call.
    std::optional<std::vector<uint8_t>> state(int32_t bytesPerCall = 0) const;
    v3_result setState(const std::vector<uint8_t>& chunk, int32_t bytesPerCall = 0);

private:
    PluginInstance() = default;
    bool open(const Module& module, const ClassInfo& classInfo, std::string& error);
    void close();

    HostApplication* application_ = nullptr;
    ComponentHandler handler_;
    Vst3Ref<v3_component> component_;
    Vst3Ref<v3_edit_controller> controller_;
    Vst3Ref<v3_audio_processor> processor_;
    Vst3Ref<v3_connection_point> componentConnection_;
    Vst3Ref<v3_connection_point> controllerConnection_;
    v3_tuid controllerClassId_{};
    bool componentInitialised_ = false;
    bool controllerInitialised_ = false;
    bool separateController_ = false;
    bool active_ = false;
    bool processing_ = false;
    double sampleRate_ = 0.0;
    int32_t maxBlockFrames_ = 0;

    std::vector<std::pair<v3_param_id, double>> pendingEdits_;
    std::vector<std::vector<float>> outputs_;
    std::vector<float*> outputPointers_;
};

} // namespace wenola::host
