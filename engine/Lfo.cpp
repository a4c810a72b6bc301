#include "engine/Lfo.hpp"

#include "engine/SoundFontUnits.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

double lfoTriangle(double phase) noexcept
{
    if (phase < 0.25)
        return 4.0 * phase;
    if (phase < 0.75)
        return 2.0 - 4.0 * phase;
    return 4.0 * phase - 4.0;
}

void Lfo::start(double delayTimecents, double frequencyCents, double sampleRate) noexcept
{
    const double delay = std::clamp(delayTimecents, kLfoMinTimecents, kLfoMaxDelayTimecents);
    // The shortest delay, -12000 timecents, is no delay.
    delayLeft = delay <= kLfoMinTimecents ? 0.0 : timecentsToSeconds(delay) * sampleRate;
    const double frequency = std::clamp(frequencyCents, kLfoMinFrequencyCents, kLfoMaxFrequencyCents);
    phaseStep = absoluteCentsToHz(frequency) / sampleRate;
    phase = 0.0;
}

double Lfo::value() const noexcept { return delayLeft > 0.0 ? 0.0 : lfoTriangle(phase); }

void Lfo::advance(int samples) noexcept
{
    double running = samples;
    if (delayLeft > 0.0) {
        const double waited = std::min(delayLeft, running);
        delayLeft -= waited;
        running -= waited;
    }
    phase += running * phaseStep;
    phase -= std::floor(phase);
}

} // namespace wenola
