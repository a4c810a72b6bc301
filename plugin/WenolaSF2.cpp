/*
 * Joins the framework's callbacks to the instrument core. State, parameter, activation and audio
 * calls pass straight through, while names, parameter ranges and state keys are answered here.
 * Latency depends on the sample rate, so it is reported at construction, at each activation and on
 * a rate change. MIDI events reach the core through a pointer cast that relies on both event types
 * having the same layout.
 */
#include "plugin/WenolaSF2.hpp"

#ifdef WENOLA_EVENT_PROBE
#include "plugin/ProbeEvents.hpp"
#endif

#include <cstddef>

// run hands the framework's event array to the core unchanged.
static_assert(sizeof(wenola::MidiInput) == sizeof(DISTRHO::MidiEvent), "MidiInput mirrors MidiEvent");
// Equal size alone would let two swapped fields through, so the offsets are compared as well.
static_assert(offsetof(wenola::MidiInput, frame) == offsetof(DISTRHO::MidiEvent, frame), "frame");
static_assert(offsetof(wenola::MidiInput, size) == offsetof(DISTRHO::MidiEvent, size), "size");
static_assert(offsetof(wenola::MidiInput, data) == offsetof(DISTRHO::MidiEvent, data), "data");
static_assert(offsetof(wenola::MidiInput, dataExt) == offsetof(DISTRHO::MidiEvent, dataExt), "dataExt");

START_NAMESPACE_DISTRHO

WenolaSF2::WenolaSF2()
    : Plugin(wenola::kParameterCount, wenola::kProgramCount, wenola::kStateCount)
    , core(getSampleRate())
{
    reportLatency(getSampleRate());
}

WenolaSF2::~WenolaSF2() = default;

const char* WenolaSF2::getName() const { return WENOLA_PRODUCT_NAME; }

const char* WenolaSF2::getLabel() const { return WENOLA_PRODUCT_LABEL; }

const char* WenolaSF2::getDescription() const
{
    return WENOLA_PRODUCT_NAME ": barwy z banków SF2 w czterech szufladkach, z barwą szufladki i Aurą.";
}

const char* WenolaSF2::getMaker() const { return WENOLA_MAKER; }

const char* WenolaSF2::getHomePage() const { return WENOLA_HOME_PAGE; }

const char* WenolaSF2::getLicense() const { return WENOLA_LICENSE; }

uint32_t WenolaSF2::getVersion() const
{
    return d_version(wenola::kVersionMajor, wenola::kVersionMinor, wenola::kVersionMicro);
}

// Hosts recognise the plug-in by this number, so changing it would cut saved projects off from it.
int64_t WenolaSF2::getUniqueId() const { return d_cconst('W', 'S', 'f', '2'); }

void WenolaSF2::initParameter(uint32_t index, Parameter& parameter)
{
    // Any other index leaves the parameter as the framework made it.
    if (index != wenola::kVolumeParameter)
        return;
    parameter.hints = kParameterIsAutomatable;
    parameter.name = "Głośność";
    parameter.symbol = "glosnosc";
    parameter.ranges.min = 0.0f;
    parameter.ranges.max = wenola::kVolumeParameterScale;
    // The host sees the setting multiplied by the scale: at a scale of 100, a default of 0.5 would
    // show as 50.
    parameter.ranges.def = wenola::kVolumeParameterScale * wenola::settingInfo(wenola::kOutputVolume).defaultValue;
}

void WenolaSF2::initState(uint32_t index, State& state)
{
    if (index >= wenola::kStateCount)
        return;
    state.key = wenola::kStateKeys[index];
    state.label = wenola::kStateKeys[index];
    state.defaultValue = "";
    state.hints = 0;
}

float WenolaSF2::getParameterValue(uint32_t index) const
{
    return core.getParameterValue(index);
}

void WenolaSF2::setParameterValue(uint32_t index, float value)
{
    core.setParameterValue(index, value);
}

String WenolaSF2::getState(const char* key) const
{
    // The core returns a temporary string; String copies its characters before it is destroyed.
    return String(core.getState(key).c_str());
}

void WenolaSF2::setState(const char* key, const char* value)
{
    core.setState(key, value);
}

void WenolaSF2::activate()
{
    core.activate(getSampleRate());
    reportLatency(getSampleRate());
}

void WenolaSF2::deactivate() {}

void WenolaSF2::sampleRateChanged(double newSampleRate)
{
    // Only the reported latency follows here; the core gets a new rate through activate.
    reportLatency(newSampleRate);
}

void WenolaSF2::reportLatency(double sampleRate)
{
    setLatency(static_cast<uint32_t>(wenola::SoundEngine::latencyFrames(sampleRate)));
}

void WenolaSF2::run(const float**, float** outputs, uint32_t frames,
                    const MidiEvent* midiEvents, uint32_t midiEventCount) noexcept
{
#ifdef WENOLA_EVENT_PROBE
    wenola::recordProbeBlock(midiEvents, midiEventCount);
#endif
    // The audio inputs are ignored and two output channels are expected. The events are not
    // copied, so the core reads the framework's own array during the block.
    core.run(outputs[0], outputs[1], frames, reinterpret_cast<const wenola::MidiInput*>(midiEvents),
             midiEventCount);
}

Plugin* createPlugin()
{
    // The framework takes ownership of the instance and deletes it.
    return new WenolaSF2();
}

END_NAMESPACE_DISTRHO
