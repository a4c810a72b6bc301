// The units of SoundFont 2 generators and the laws that turn them into seconds, hertz and gains,
// for the parts of the whole SoundFont voice model (envelopes, LFOs, modulators).
#pragma once

#include <cmath>

namespace wenola {

constexpr double kCentsPerOctave = 1200.0;
constexpr double kAbsoluteCentsReferenceHz = 8.176; // absolute cents count up from this frequency
constexpr double kCentibelsPerDecade = 200.0;       // of amplitude: 20 dB

// Timecents: 1200 per doubling of 1 s.
inline double timecentsToSeconds(double timecents) noexcept { return std::exp2(timecents / kCentsPerOctave); }
// Absolute cents: 1200 per doubling of 8.176 Hz (MIDI key 0).
inline double absoluteCentsToHz(double cents) noexcept
{
    return kAbsoluteCentsReferenceHz * std::exp2(cents / kCentsPerOctave);
}
// Attenuation in centibels to an amplitude factor.
inline double centibelsToGain(double centibels) noexcept
{
    return std::pow(10.0, -centibels / kCentibelsPerDecade);
}
// The same law through exp2, which costs a fraction of pow and agrees with it to a few units in
// the last place: for the gains a voice works out in every control period.
constexpr double kLog2GainPerCentibel = -3.321928094887362 / kCentibelsPerDecade; // -log2(10) / 200
inline double centibelsToGainByExp2(double centibels) noexcept { return std::exp2(centibels * kLog2GainPerCentibel); }

} // namespace wenola
