/*
 * Keeps the raw MIDI controller values and converts them to cents, centibels and pan steps.
 * controlChange() stores each valid value first, then lets data entry alter the bend range if the
 * stored selection numbers point to it. The conversion functions only read the state, so they can
 * be called in any order. reset() sets the defaults, at which each of them gives 0.
 */
#include "engine/Controllers.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace wenola {

namespace {

constexpr int kControllerMax = 127;
constexpr double kControllerAttenuationCentibels = 960.0; // channel volume and expression at 0
constexpr double kPanFullSteps = 500.0;
constexpr int kCentsPerSemitone = 100;
constexpr int kFineCentsMax = 99;

// Concave curve values: they follow the level in dB of the squared source over a 96 dB span.
constexpr double kCurveDbPerLog = 20.0 / 96.0; // 20 log10(x^2) dB over the 96 dB span
constexpr double kCurveFloorLog = -4.8;        // log10(x^2) at -96 dB: the curve's end
constexpr double kSwitchAt = 0.5;

// The attenuation of one of the two level controllers: a negative unipolar concave source.
double levelControllerCentibels(int value) noexcept
{
    // Works out as 400 log10(127 / value): 0 at 127, about 119 cB at 64, and the full 960 only at
    // 0.
    return kControllerAttenuationCentibels * modulatorCurve(kCurveConcave, 1.0 - double(value) / kControllerMax);
}

bool registeredParameterIsBendRange(const ControllerState& s) noexcept
{
    return s.cc[kCcRegisteredCoarse] == 0 && s.cc[kCcRegisteredFine] == 0;
}

} // namespace

double modulatorCurve(int32_t curveType, double u) noexcept
{
    switch (curveType) {
    case kCurveConcave: {
        // Beyond 1 the square would lose the sign and the curve would fall again.
        if (u >= 1.0)
            return 1.0;
        const double l = std::log10((1.0 - u) * (1.0 - u));
        // The two branches meet at the floor, as 20/96 x 4.8 = 1. For u = 0.9, l is -2 and the
        // result 0.417.
        return l <= kCurveFloorLog ? 1.0 : -kCurveDbPerLog * l;
    }
    case kCurveConvex: {
        if (u <= 0.0)
            return 0.0;
        const double l = std::log10(u * u);
        // The concave curve mirrored, 1 - concave(1 - u): u = 0.1 gives 0.583.
        return l <= kCurveFloorLog ? 0.0 : 1.0 + kCurveDbPerLog * l;
    }
    case kCurveSwitch:
        return u >= kSwitchAt ? 1.0 : 0.0;
    default: // kCurveLinear, and any unknown curve
        return u;
    }
}

void ControllerState::reset() noexcept
{
    std::fill(std::begin(cc), std::end(cc), uint8_t(0));
    cc[kCcVolume] = kDefaultVolume;
    cc[kCcPan] = kDefaultPan;
    cc[kCcExpression] = kDefaultExpression;
    cc[kCcRegisteredCoarse] = cc[kCcRegisteredFine] = kNoRegisteredParameter;
    pitchWheel = kPitchWheelCentre;
    channelPressure = 0;
    bendRangeCents = kDefaultBendRangeCents;
}

void ControllerState::controlChange(int number, int value) noexcept
{
    // Also guards the array index; an invalid message changes nothing.
    if (number < 0 || number >= kControllerCount || value < 0 || value > kControllerMax)
        return;
    cc[number] = static_cast<uint8_t>(value);
    if (number == kCcNonRegisteredFine || number == kCcNonRegisteredCoarse)
        cc[kCcRegisteredCoarse] = cc[kCcRegisteredFine] = kNoRegisteredParameter;
    // The selection lives in cc itself and outlasts a data entry, so coarse and fine values can
    // follow one another.
    if (!registeredParameterIsBendRange(*this))
        return;
    // Data entry sets the selected parameter: whole semitones, then cents; 24 semitones at most.
    const int semitones = bendRangeCents / kCentsPerSemitone, cents = bendRangeCents % kCentsPerSemitone;
    // Each half keeps the other: from 200 cents, coarse 12 gives 1200, then fine 50 gives 1250.
    // Coarse 30 would then hit the cap of 2400 and lose the 50.
    if (number == kCcDataEntry)
        bendRangeCents = std::min(value * kCentsPerSemitone + cents, kMaxBendRangeCents);
    else if (number == kCcDataEntryFine)
        bendRangeCents = std::min(semitones * kCentsPerSemitone + std::min(value, kFineCentsMax), kMaxBendRangeCents);
}

bool ControllerState::atDefaults() const noexcept
{
    // Compares all 128 controllers, so one that no conversion here reads, such as sustain, also
    // counts as a change.
    ControllerState fresh;
    return std::equal(std::begin(cc), std::end(cc), std::begin(fresh.cc)) && pitchWheel == fresh.pitchWheel
        && channelPressure == fresh.channelPressure && bendRangeCents == fresh.bendRangeCents;
}

double pitchBendCents(const ControllerState& s) noexcept
{
    // The wheel's top, 16383, falls one step short of the range: 199.98 of 200 cents.
    return double(s.pitchWheel - kPitchWheelCentre) / kPitchWheelCentre * s.bendRangeCents;
}

double controllerAttenuationCentibels(const ControllerState& s) noexcept
{
    // Volume 100 alone is worth 41.5 cB, taken off here so that the default gives 0.
    return levelControllerCentibels(s.cc[kCcVolume]) - levelControllerCentibels(kDefaultVolume)
        + levelControllerCentibels(s.cc[kCcExpression]);
}

double controllerPanSteps(const ControllerState& s) noexcept
{
    const int offset = s.cc[kCcPan] - kDefaultPan;
    // There are 64 steps to the left of centre but 63 to the right; separate spans let both ends
    // reach 500.
    const int span = offset < 0 ? kDefaultPan : kControllerMax - kDefaultPan;
    return kPanFullSteps * offset / span;
}

double vibratoDepthCents(const ControllerState& s) noexcept
{
    // The two sources add without a cap, so both at 127 give 100 cents.
    return kVibratoCentsAtFull * (s.cc[kCcModulation] + s.channelPressure) / kControllerMax;
}

} // namespace wenola
