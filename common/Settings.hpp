// The block of 71 sound settings: one layout shared by the plug-in store, the engine copy,
// the state text "ustawienia", saved sets and the editor controls.
#pragma once

#include <array>
#include <cmath>

namespace wenola {

constexpr int kSettingCount = 71;
constexpr int kDrawerCount = 4;
constexpr int kSettingsPerDrawer = 16;

// Per-drawer values live at 16 * drawer + k.
enum DrawerSetting : int {
    kDrawerVolume = 0,
    kDrawerPan = 1,
    kDrawerOn = 2,
    kLeftHalf = 3,
    kRightHalf = 4,
    kOctaveShift = 5,
    kColourOn = 6,
    kBrightness = 7,
    kResonance = 8,
    kEqBass = 9,    // 100 Hz low shelf
    kEqMiddle = 10, // 1 kHz peaking
    kEqHigh = 11,   // 4 kHz peaking
    kEqShine = 12,  // 12 kHz high shelf
    kBassCut = 13,
    kVibratoDepth = 14,
    kVibratoRate = 15,
};

enum GlobalSetting : int {
    kAuraOn = 64,
    kSharedReverb = 65,
    kSpace = 66,
    kEchoAmount = 67,
    kEchoIntervalMs = 68,
    kOutputVolume = 69,
    kSoundModel = 70, // "model brzmienia"
};

// The sound model of a state or project saved before the setting existed: its settings text
// ends after 70 numbers, and it plays the design's model voice for voice as it did.
constexpr float kSoundModelOfOlderStates = 0.0f;

constexpr int drawerSetting(int drawer, int k) { return kSettingsPerDrawer * drawer + k; }

// The laws named in the meanings are the engine's functions (engine/DrawerColour.hpp,
// engine/Aura.hpp), which the sound and the texts both use.
struct SettingInfo {
    float defaultValue;
    float minimum;
    float maximum;
    const char* meaning;
};

namespace detail {
constexpr SettingInfo kDrawerTable[kSettingsPerDrawer] = {
    {1.0f, 0.0f, 1.0f, "drawer volume"},
    {0.0f, -1.0f, 1.0f, "pan, 0 = centre"},
    {1.0f, 0.0f, 1.0f, "drawer on (off = muted)"},
    {0.0f, 0.0f, 1.0f, "plays on the left half"},
    {0.0f, 0.0f, 1.0f, "plays on the right half"},
    {0.0f, -2.0f, 2.0f, "octave shift, whole numbers"},
    {1.0f, 0.0f, 1.0f, "drawer colour on"},
    {1.0f, 0.0f, 1.0f, "brightness: low-pass at brightnessCutoffHz(v)"},
    {0.0f, 0.0f, 1.0f, "resonance: quality level 0.7071 + 14 v dB"},
    {0.5f, 0.0f, 1.0f, "EQ bas, 100 Hz: eqGainDbFor(v)"},
    {0.5f, 0.0f, 1.0f, "EQ srodek, 1 kHz: eqGainDbFor(v)"},
    {0.5f, 0.0f, 1.0f, "EQ gora, 4 kHz: eqGainDbFor(v)"},
    {0.5f, 0.0f, 1.0f, "EQ blask, 12 kHz: eqGainDbFor(v)"},
    {0.0f, 0.0f, 1.0f, "bass cut: high-pass at 80 Hz instead of 5 Hz"},
    {0.0f, 0.0f, 1.0f, "vibrato depth (stored, not used by the sound)"},
    {0.4f, 0.0f, 1.0f, "vibrato rate: 2 + 6 v Hz"},
};
constexpr SettingInfo kGlobalTable[kSettingCount - kDrawerCount * kSettingsPerDrawer] = {
    {1.0f, 0.0f, 1.0f, "Aura panel on"},
    {0.0f, 0.0f, 1.0f, "shared reverb: send 1.4 v"},
    {0.0f, 0.0f, 1.0f, "space: room of roomSecondsForSpace(v)"},
    {0.0f, 0.0f, 1.0f, "echo amount: feedback echoFeedbackForAmount(v)"},
    {375.0f, 60.0f, 1000.0f, "echo interval in ms"},
    {0.85f, 0.0f, 1.0f, "output volume: gain outputGainForVolume(v), host parameter 100 v"},
    {1.0f, 0.0f, 1.0f, "sound model: on = the whole SoundFont model, off = the design's (older states)"},
};
} // namespace detail

constexpr SettingInfo settingInfo(int index)
{
    return index < kDrawerCount * kSettingsPerDrawer
        ? detail::kDrawerTable[index % kSettingsPerDrawer]
        : detail::kGlobalTable[index - kDrawerCount * kSettingsPerDrawer];
}

using SoundSettings = std::array<float, kSettingCount>;

inline SoundSettings defaultSettings()
{
    SoundSettings s{};
    for (int i = 0; i < kSettingCount; ++i)
        s[i] = settingInfo(i).defaultValue;
    return s;
}

// A value from outside (host state, saved sets) as it may be stored: in-range values stay exactly
// as read, out-of-range ones are clamped, and a value that is not finite takes the default.
inline float sanitizeSetting(int index, float value)
{
    const SettingInfo info = settingInfo(index);
    if (!std::isfinite(value))
        return info.defaultValue;
    if (value < info.minimum)
        return info.minimum;
    if (value > info.maximum)
        return info.maximum;
    return value;
}

// On/off values read as "on" above 0.5.
inline bool isOn(float value) { return value > 0.5f; }

} // namespace wenola
