// Stereo look-ahead compressor/limiter: soft exponential knee, straight ratio above it, separate
// attack and release smoothing, 6 ms look-ahead and a make-up gain derived from the curve.
#pragma once

#include <vector>

namespace wenola {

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
    float runningPeak = 0.0f;
    double attackFactor = 0.0;
    double releaseFactor = 0.0;
    // The curve is evaluated again only when the running peak changes.
    float curvePeak = 0.0f;
    double curveTarget = 1.0;

    // Set-up (allocates the rings). Host or editor thread, never while rendering.
    void setUp(double thresholdDb, double kneeDb, double ratio, double attackSeconds,
               double releaseSeconds, double sampleRate);

    // Static curve: gain for a linear peak level. Any thread.
    double curveGain(double peak) const noexcept;
    // Output level of the soft knee for a linear peak level between threshold and knee end.
    double kneeCurve(double peak) const noexcept;

    // One stereo sample, delayed by lookAheadSamples(). Audio thread.
    void step(double left, double right, float& outLeft, float& outRight) noexcept;

    int lookAheadSamples() const noexcept { return static_cast<int>(peakWindow.size()); }
};

} // namespace wenola
