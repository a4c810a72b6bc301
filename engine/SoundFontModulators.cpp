/*
 * Turns what a note's modulators read into one offset per generator. sumModulators goes through
 * the default modulators and the zone's own, modulatorValue multiplies the two source values of
 * each by its amount, and modulatorSourceValue shapes the raw reading it gets from rawSourceValue.
 * Nothing is kept between calls, so the whole sum is made again when a controller moves.
 */
#include "engine/SoundFontModulators.hpp"

#include "engine/Controllers.hpp"

#include <cmath>

namespace wenola {

namespace {

constexpr double kSevenBitRange = 128.0;
constexpr double kPitchWheelRange = 16384.0;
constexpr double kSensitivityRangeCents = 12700.0; // 127 semitones
constexpr uint16_t kDirectionBit = 0x100;
constexpr uint16_t kPolarityBit = 0x200;

// The raw value of a source in 0 .. 1; false for no source.
bool rawSourceValue(uint16_t source, const ModulatorInputs& in, double& raw) noexcept
{
    const uint16_t index = source & sf2::modulatorSourceIndexMask;
    const ControllerState* c = in.controllers;
    if (source & sf2::modulatorSourceController) {
        // A 7-bit value never reaches 1: 127 gives 127 / 128 = 0.992.
        raw = c != nullptr ? c->cc[index] / kSevenBitRange : 0.0;
        return true;
    }
    switch (index) {
    case sf2::modulatorSourceNoteOnVelocity: raw = in.velocity / kSevenBitRange; return true;
    case sf2::modulatorSourceKey: raw = in.key / kSevenBitRange; return true;
    case sf2::modulatorSourcePolyPressure: raw = in.polyPressure / kSevenBitRange; return true;
    case sf2::modulatorSourceChannelPressure:
        raw = c != nullptr ? c->channelPressure / kSevenBitRange : 0.0;
        return true;
    case sf2::modulatorSourcePitchWheel:
        raw = (c != nullptr ? c->pitchWheel : kPitchWheelCentre) / kPitchWheelRange;
        return true;
    case sf2::modulatorSourcePitchWheelSensitivity:
        raw = (c != nullptr ? c->bendRangeCents : kDefaultBendRangeCents) / kSensitivityRangeCents;
        return true;
    default:
        return false;
    }
}

} // namespace

double modulatorSourceValue(uint16_t source, const ModulatorInputs& in, bool amountSource) noexcept
{
    double raw = 0.0;
    // As a factor, 1 leaves the modulator's product unchanged, while 0 cancels it.
    if (!sf2::isKnownModulatorSource(source) || !rawSourceValue(source, in, raw))
        return amountSource ? 1.0 : 0.0;
    const double u = (source & kDirectionBit) ? 1.0 - raw : raw;
    const int32_t curve = source >> sf2::modulatorSourceCurveShift;
    if (!(source & kPolarityBit))
        return modulatorCurve(curve, u);
    // Decided on u itself, since the mirroring below would pass the curve the distance from the
    // middle instead.
    if (curve == kCurveSwitch)
        return u >= 0.5 ? 1.0 : -1.0;
    const double s = 2.0 * u - 1.0;
    if (curve == kCurveLinear)
        return s;
    // With u = 0.25, s is -0.5 and the result is minus the curve at 0.5.
    return s >= 0.0 ? modulatorCurve(curve, s) : -modulatorCurve(curve, -s);
}

double modulatorValue(const SoundModulator& m, const ModulatorInputs& in) noexcept
{
    const double value =
        m.amount * modulatorSourceValue(m.source, in, false) * modulatorSourceValue(m.amountSource, in, true);
    // Taken of the whole product, so a negative amount also adds: -100 x 0.5 x 1 gives 50.
    return m.transform == sf2::modulatorTransformAbsolute ? std::fabs(value) : value;
}

void sumModulators(const Zone& zone, const ModulatorInputs& in, double* offsets) noexcept
{
    // The voice passes the same array each time, so old sums must go first.
    for (uint16_t g = 0; g < sf2::generatorCount; ++g)
        offsets[g] = 0.0;
    // The defaults, each unless the zone changed it; then the zone's own list.
    for (const sf2::ModulatorRecord& r : sf2::defaultModulators) {
        const SoundModulator d{r.source, r.amountSource, r.destination, r.transform, r.amount};
        bool changed = false;
        for (const SoundModulator& m : zone.modulators)
            changed = changed || m.sameAs(d);
        // A default matched by a zone entry is skipped, as the loop below adds that entry in its
        // place.
        if (!changed)
            offsets[d.destination] += modulatorValue(d, in);
    }
    // Destinations outside the generators are passed over, which keeps the write inside offsets.
    for (const SoundModulator& m : zone.modulators)
        if (m.destination < sf2::generatorCount)
            offsets[m.destination] += modulatorValue(m, in);
}

} // namespace wenola
