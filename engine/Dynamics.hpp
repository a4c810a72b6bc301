// Stereo look-ahead compressor/limiter: soft exponential knee, straight ratio above it, separate
// attack and release smoothing, 6 ms look-ahead and a make-up gain derived from the curve.
#pragma once

#include <vector>

namespace wenola {

struct DynamicsParameters {
    double thresholdDb, kneeDb, ratio, attackSeconds, releaseSeconds;
};

// The three stages in use: two at the head of every drawer bus, one in the output stage.
constexpr DynamicsParameters kBusStage1Dynamics = {-14.0, 30.0, 4.0, 0.003, 0.25};
constexpr DynamicsParameters kBusStage2Dynamics = {-4.0, 0.0, 20.0, 0.001, 0.15};
constexpr DynamicsParameters kOutputDynamics = {-4.0, 0.0, 20.0, 0.001, 0.15};

// Length of the look-ahead rings at a sample rate: 6 ms, at least one sample. Every stage delays
// its signal by exactly this many samples. Any thread.
int lookAheadSamplesFor(double sampleRate) noexcept;

struct Dynamics {
    double thresholdDb = 0.0;
    double kneeDb = 0.0;
    double ratio = 1.0;
    double attackSeconds = 0.001;
    double releaseSeconds = 0.1;
    double sampleRate = 48000.0;
    double threshold = 1.0;
    double kneeEndDb = 0.0;
    double kneeEnd = 1.0;
    double kneeOutputDb = 0.0;
    double slope = 1.0;
    double curvature = 1.0;
    double makeUp = 1.0;
    double gain = 1.0;
    std::vector<float> lookAheadLeft, lookAheadRight, peakWindow; // N samples each
    int index = 0;
    float runningPeak = 0.0f; // the largest value in peakWindow
    // The running peak without a search: the ring's positions run in rounds of N. The window
    // holds this round's positions 0..index, whose largest value is roundPeak, and the last
    // round's positions index+1..N-1, whose largest value is laterPeak[index + 1] (laterPeak[k]:
    // the largest of the last round's values from position k on; laterPeak[N] = 0). Filled
    // backwards at the end of each round, so the peak costs the same every sample, however the
    // signal moves.
    std::vector<float> laterPeak; // N + 1 values
    float roundPeak = 0.0f;
    double attackFactor = 0.0;
    double releaseFactor = 0.0;
    // The curve is evaluated again only when the running peak changes.
    float curvePeak = 0.0f;
    double curveTarget = 1.0;

    // Set-up (allocates the rings). Host or editor thread, never while rendering.
    void setUp(double thresholdDb, double kneeDb, double ratio, double attackSeconds,
               double releaseSeconds, double sampleRate);
    void setUp(const DynamicsParameters& p, double sampleRateIn)
    {
        setUp(p.thresholdDb, p.kneeDb, p.ratio, p.attackSeconds, p.releaseSeconds, sampleRateIn);
    }

    // Back to silence: rings, peaks and gain as set-up leaves them, without allocating. Audio thread.
    void clear() noexcept;
    // Static curve: gain for a linear peak level. Any thread.
    double curveGain(double peak) const noexcept;
    // Output level of the soft knee for a linear peak level between threshold and knee end.
    double kneeCurve(double peak) const noexcept;

    // count stereo samples, each delayed by lookAheadSamples(). Audio thread.
    void process(const double* left, const double* right, int count, float* outLeft, float* outRight) noexcept;
    // One stereo sample of process. Audio thread.
    void step(double left, double right, float& outLeft, float& outRight) noexcept
    {
        process(&left, &right, 1, &outLeft, &outRight);
    }

    int lookAheadSamples() const noexcept { return static_cast<int>(peakWindow.size()); }
};

} // namespace wenola
