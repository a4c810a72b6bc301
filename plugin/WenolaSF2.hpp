// The plug-in object the framework creates for every instance of the instrument: its identity
// towards the host, the host parameter, the state keys and the master store of the 70 sound
// settings. Audio processing, the engine, the bank library and the command queue build on this.
#pragma once

#include "DistrhoPlugin.hpp"

#include "engine/Settings.hpp"

#include <atomic>
#include <cstdint>

namespace wenola {

// Identity and host-facing constants of the instrument.
constexpr uint8_t kVersionMajor = 1;
constexpr uint8_t kVersionMinor = 3;
constexpr uint8_t kVersionMicro = 5;
constexpr uint32_t kParameterCount = 1;  // the output volume "Głośność"
constexpr uint32_t kProgramCount = 0;
constexpr uint32_t kVolumeParameter = 0; // plug-in parameter index (VST3 id 3)
constexpr float kVolumeParameterScale = 100.0f; // host value = 100 x setting 69

enum StateIndex : uint32_t {
    kStateBanks = 0,    // "banki"
    kStateDrawers = 1,  // "szuflady"
    kStateSettings = 2, // "ustawienia"
    kStateCount = 3,
};
extern const char* const kStateKeys[kStateCount];

} // namespace wenola

START_NAMESPACE_DISTRHO

class WenolaSF2 : public Plugin {
public:
    // Host thread.
    WenolaSF2();
    ~WenolaSF2() override;

    // The master store of the sound settings. Any thread: each value is an independent atomic.
    float setting(int index) const noexcept;
    void storeSetting(int index, float value) noexcept;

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

    // Audio thread.
    void run(const float** inputs, float** outputs, uint32_t frames,
             const MidiEvent* midiEvents, uint32_t midiEventCount) noexcept override;

private:
    // The master copy of the SoundSettings block (indices and defaults: engine/Settings.hpp).
    std::atomic<float> settings[wenola::kSettingCount];

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WenolaSF2)
};

END_NAMESPACE_DISTRHO
