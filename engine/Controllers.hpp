// The MIDI controllers of an instance (one set: every channel acts alike) and the laws by which
// they reach the sound, after the SoundFont 2 default modulators: the pitch wheel bends by its
// range (RPN 0), channel volume (CC 7) and expression (CC 11) attenuate on the concave curve,
// pan (CC 10) moves each voice, and the modulation wheel (CC 1) and channel pressure deepen the
// vibrato. The state keeps the raw values, as modulator sources read them; the laws turn them
// into the numbers the engine glides towards.
#pragma once

#include <cstdint>

namespace wenola {

constexpr int kControllerCount = 128;
constexpr int kPitchWheelCentre = 8192; // 14-bit, 0..16383
constexpr int kPitchWheelMax = 16383;
constexpr int kDefaultBendRangeCents = 200;
constexpr int kMaxBendRangeCents = 2400;
constexpr int kNoRegisteredParameter = 127; // CC 101 and CC 100 at 127 select none

// Controller numbers with a meaning here.
enum ControllerNumber : int {
    kCcModulation = 1,
    kCcDataEntry = 6,
    kCcVolume = 7,
    kCcPan = 10,
    kCcExpression = 11,
    kCcDataEntryFine = 38,
    kCcSustain = 64,
    kCcNonRegisteredFine = 98,
    kCcNonRegisteredCoarse = 99,
    kCcRegisteredFine = 100,
    kCcRegisteredCoarse = 101,
    kCcAllSoundOff = 120,
    kCcResetAll = 121,
    kCcAllNotesOff = 123,
};

// Default values of the controllers that do not rest at 0.
constexpr int kDefaultVolume = 100;
constexpr int kDefaultPan = 64;
constexpr int kDefaultExpression = 127;

// Vibrato depth of the modulation wheel and of channel pressure at 127, each.
constexpr double kVibratoCentsAtFull = 50.0;

struct ControllerState {
    uint8_t cc[kControllerCount] = {}; // the last value of every controller, 0..127
    int pitchWheel = kPitchWheelCentre;
    int channelPressure = 0;
    int bendRangeCents = kDefaultBendRangeCents; // registered parameter 0, 0..2400

    ControllerState() { reset(); }
    // Every controller at its default, the registered parameter selection cleared.
    void reset() noexcept;
    // A control change; the registered parameter numbers and data entry set the bend range.
    // Selecting a non-registered parameter (CC 99, CC 98) deselects the registered one, so the
    // data entry that follows it leaves the bend range alone.
    // Values are 0..127 (the caller checks). Audio thread.
    void controlChange(int number, int value) noexcept;
    bool atDefaults() const noexcept;
};

// The laws, in the units the voice uses; every one is exactly 0 at the defaults.
// Pitch of the wheel in cents: (wheel - 8192) / 8192 x range.
double pitchBendCents(const ControllerState& state) noexcept;
// Attenuation in centibels of channel volume and expression (960 cB at 0 on the concave curve
// each), counted from the default channel volume of 100 at which the instrument's levels stand.
// Negative above 100: up to 4.1 dB louder at 127.
double controllerAttenuationCentibels(const ControllerState& state) noexcept;
// Pan in SoundFont steps (-500 full left .. +500 full right): 0 at 64, +-500 at 0 and 127.
double controllerPanSteps(const ControllerState& state) noexcept;
// Vibrato depth in cents: the modulation wheel and channel pressure, 50 cents at 127 each.
double vibratoDepthCents(const ControllerState& state) noexcept;

// The SoundFont modulator curves (0 linear, 1 concave, 2 convex, 3 switch; any other counts as
// linear) of a source value u in 0..1, the source's direction already applied.
enum ModulatorCurve : int32_t { kCurveLinear = 0, kCurveConcave = 1, kCurveConvex = 2, kCurveSwitch = 3 };
double modulatorCurve(int32_t curveType, double u) noexcept;

} // namespace wenola
