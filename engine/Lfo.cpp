/*
 * Sets an oscillator to voice time 0, converting its generators to samples of delay and cycles per
 * sample; advance uses up the delay before it moves the phase.
 */
#include "engine/Lfo.hpp"

#include "engine/SoundFontUnits.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

void Lfo::start(double delayTimecents, double frequencyCents, double sampleRate) noexcept
{
    // Clamped first, so any delay below the minimum also counts as none.
    const double delay = std::clamp(delayTimecents, kLfoMinTimecents, kLfoMaxDelayTimecents);
    // The shortest delay, -12000 timecents, is no delay.
    delayLeft = delay <= kLfoMinTimecents ? 0.0 : timecentsToSeconds(delay) * sampleRate;
    const double frequency = std::clamp(frequencyCents, kLfoMinFrequencyCents, kLfoMaxFrequencyCents);
    phaseStep = absoluteCentsToHz(frequency) / sampleRate;
    phase = 0.0;
}

} // namespace wenola
