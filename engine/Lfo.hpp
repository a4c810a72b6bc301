// A low-frequency oscillator of the SoundFont voice model (the modulation LFO and the vibrato
// LFO): 0 through its delay, then a triangle that rises from 0 to +1, falls to -1 and rises
// again, one period per cycle of its frequency. The voice reads and moves it once per control
// period, so both are inline.
#pragma once

#include <cstdint>

namespace wenola {

// The triangle at a phase in cycles (0 .. 1): 0 at 0, +1 at a quarter, -1 at three quarters.
inline double lfoTriangle(double phase) noexcept
{
    if (phase < 0.25)
        return 4.0 * phase;
    if (phase < 0.75)
        return 2.0 - 4.0 * phase;
    return 4.0 * phase - 4.0;
}

// The ranges within which the generators are followed (FluidSynth's): a delay up to 20 s, a
// frequency from 0.0008 Hz to 100 Hz.
constexpr double kLfoMinTimecents = -12000.0;
constexpr double kLfoMaxDelayTimecents = 5000.0;
constexpr double kLfoMinFrequencyCents = -16000.0;
constexpr double kLfoMaxFrequencyCents = 4500.0;

class Lfo {
public:
    // Starts at voice time 0 with the generators' delay (timecents) and frequency (absolute cents).
    void start(double delayTimecents, double frequencyCents, double sampleRate) noexcept;
    // The value at the current time, -1 .. +1.
    double value() const noexcept { return delayLeft > 0.0 ? 0.0 : lfoTriangle(phase); }
    // The value samples later.
    double valueAfter(int samples) const noexcept
    {
        Lfo later = *this;
        later.advance(samples);
        return later.value();
    }
    // Moves the time on by samples.
    void advance(int samples) noexcept
    {
        double running = samples;
        if (delayLeft > 0.0) {
            const double waited = delayLeft < running ? delayLeft : running;
            delayLeft -= waited;
            running -= waited;
        }
        phase += running * phaseStep;
        phase -= static_cast<double>(static_cast<int64_t>(phase)); // the phase is never negative
    }

private:
    double delayLeft = 0.0;  // samples until the triangle starts
    double phase = 0.0;      // cycles since it started, 0 .. 1
    double phaseStep = 0.0;  // cycles per sample
};

} // namespace wenola
