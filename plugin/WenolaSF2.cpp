#include "plugin/WenolaSF2.hpp"

#ifdef WENOLA_EVENT_PROBE
#include "plugin/ProbeEvents.hpp"
#endif

#include <cstring>

namespace wenola {

const char* const kStateKeys[kStateCount] = {"banki", "szuflady", "ustawienia"};

} // namespace wenola

START_NAMESPACE_DISTRHO

WenolaSF2::WenolaSF2()
    : Plugin(wenola::kParameterCount, wenola::kProgramCount, wenola::kStateCount)
{
    for (int i = 0; i < wenola::kSettingCount; ++i)
        settings[i].store(wenola::settingInfo(i).defaultValue);
}

WenolaSF2::~WenolaSF2() = default;

float WenolaSF2::setting(int index) const noexcept
{
    if (index < 0 || index >= wenola::kSettingCount)
        return 0.0f;
    return settings[index].load();
}

void WenolaSF2::storeSetting(int index, float value) noexcept
{
    if (index >= 0 && index < wenola::kSettingCount)
        settings[index].store(value);
}

const char* WenolaSF2::getName() const { return "Wenola SF2"; }

const char* WenolaSF2::getLabel() const { return "WenolaSF2"; }

const char* WenolaSF2::getDescription() const
{
    return "Wenola SF2: barwy z banków SF2 w czterech szufladkach, z barwą szufladki i Aurą.";
}

const char* WenolaSF2::getMaker() const { return WENOLA_MAKER; }

const char* WenolaSF2::getHomePage() const { return WENOLA_WEB_HOST "/wenola-sf2/"; }

const char* WenolaSF2::getLicense() const { return WENOLA_LICENSE; }

uint32_t WenolaSF2::getVersion() const
{
    return d_version(wenola::kVersionMajor, wenola::kVersionMinor, wenola::kVersionMicro);
}

int64_t WenolaSF2::getUniqueId() const { return d_cconst('W', 'S', 'f', '2'); }

void WenolaSF2::initParameter(uint32_t index, Parameter& parameter)
{
    if (index != wenola::kVolumeParameter)
        return;
    parameter.hints = kParameterIsAutomatable;
    parameter.name = "Głośność";
    parameter.symbol = "glosnosc";
    parameter.ranges.min = 0.0f;
    parameter.ranges.max = wenola::kVolumeParameterScale;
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

float WenolaSF2::getParameterValue(uint32_t) const
{
    return wenola::kVolumeParameterScale * settings[wenola::kOutputVolume].load();
}

void WenolaSF2::setParameterValue(uint32_t, float value)
{
    settings[wenola::kOutputVolume].exchange(value * (1.0f / wenola::kVolumeParameterScale));
}

String WenolaSF2::getState(const char*) const
{
    // The state texts come with the bank library and the drawers; until then every key is empty.
    return String();
}

void WenolaSF2::setState(const char*, const char*) {}

void WenolaSF2::activate() {}

void WenolaSF2::deactivate() {}

void WenolaSF2::run(const float**, float** outputs, uint32_t frames,
                    const MidiEvent* midiEvents, uint32_t midiEventCount) noexcept
{
#ifdef WENOLA_EVENT_PROBE
    wenola::recordProbeBlock(midiEvents, midiEventCount);
#else
    (void)midiEvents;
    (void)midiEventCount;
#endif
    for (uint32_t channel = 0; channel < DISTRHO_PLUGIN_NUM_OUTPUTS; ++channel) {
        if (outputs != nullptr && outputs[channel] != nullptr)
            std::memset(outputs[channel], 0, sizeof(float) * frames);
    }
}

Plugin* createPlugin()
{
    return new WenolaSF2();
}

END_NAMESPACE_DISTRHO
