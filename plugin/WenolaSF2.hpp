// The plug-in object the framework creates for every instance of the instrument: its identity
// towards the host, the host parameter and the state keys. Everything the instance owns and does
// (settings, banks, drawers, engine, command queue, audio blocks, state texts) lives in its
// InstrumentCore, to which the framework's callbacks are forwarded; the editor reaches the core
// through the plug-in.
#pragma once

#include "DistrhoPlugin.hpp"
#include "WenolaBuildInfo.h"

#include "plugin/InstrumentCore.hpp"

#include <cstdint>

namespace wenola {

// Identity and host-facing constants of the instrument.
constexpr uint8_t kVersionMajor = WENOLA_VERSION_MAJOR; // the build's version (WenolaBuildInfo.h)
constexpr uint8_t kVersionMinor = WENOLA_VERSION_MINOR;
constexpr uint8_t kVersionMicro = WENOLA_VERSION_MICRO;
constexpr uint32_t kParameterCount = 1;  // the output volume "Głośność"
constexpr uint32_t kProgramCount = 0;
constexpr uint32_t kVolumeParameter = 0; // plug-in parameter index (VST3 id 3)
constexpr float kVolumeParameterScale = 100.0f; // host value = 100 x setting 69

constexpr uint32_t kStateCount = 3;
// In state index order: "banki", "szuflady", "ustawienia".
constexpr const char* kStateKeys[kStateCount] = {kStateBanks, kStateDrawers, kStateSettings};

} // namespace wenola

START_NAMESPACE_DISTRHO

class WenolaSF2 : public Plugin {
public:
    // Host thread.
    WenolaSF2();
    ~WenolaSF2() override;

    // The instance's logic and data. The editor calls it directly on its own thread.
    wenola::InstrumentCore& instrument() noexcept { return core; }

protected:
    // Identity, read by the framework on the host thread.
    const char* getName() const override;
    const char* getLabel() const override;
    const char* getDescription() const override;
    const char* getMaker() const override;
    const char* getHomePage() const override;
    const char* getLicense() const override;
    uint32_t getVersion() const override;
    int64_t getUniqueId() const override;

    // Host thread, once after construction.
    void initParameter(uint32_t index, Parameter& parameter) override;
    void initState(uint32_t index, State& state) override;

    // Any thread: they only touch the atomic output volume (setting 69).
    float getParameterValue(uint32_t index) const override;
    void setParameterValue(uint32_t index, float value) override;

    // Host thread.
    String getState(const char* key) const override;
    void setState(const char* key, const char* value) override;
    void activate() override;
    void deactivate() override;
    // Host thread, while inactive: the latency follows the new rate.
    void sampleRateChanged(double newSampleRate) override;

    // Audio thread.
    void run(const float** inputs, float** outputs, uint32_t frames,
             const MidiEvent* midiEvents, uint32_t midiEventCount) noexcept override;

private:
    // Tells the framework the signal path's delay at a sample rate. Host thread.
    void reportLatency(double sampleRate);

    // getState is const towards the framework but takes the core's lock.
    mutable wenola::InstrumentCore core;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WenolaSF2)
};

END_NAMESPACE_DISTRHO
