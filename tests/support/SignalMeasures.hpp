// Measures of rendered sound that tests of pitch and level share.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace wenola::test {

// The times, in samples, at which the signal crosses zero upwards, found by linear interpolation
// between the two samples around each crossing.
inline std::vector<double> upwardCrossings(const float* x, size_t count)
{
    std::vector<double> times;
    for (size_t i = 1; i < count; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            times.push_back(double(i - 1) + double(x[i - 1]) / (double(x[i - 1]) - double(x[i])));
    return times;
}

// The mean frequency of a periodic signal over its whole crossings; 0 when it has fewer than two.
inline double frequencyHz(const float* x, size_t count, double sampleRateHz)
{
    const std::vector<double> times = upwardCrossings(x, count);
    if (times.size() < 2)
        return 0.0;
    return double(times.size() - 1) * sampleRateHz / (times.back() - times.front());
}

inline double centsBetween(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

// The highest and the lowest pitch of single periods against a reference, in cents.
struct PitchSwing {
    double highestCents = 0.0, lowestCents = 0.0;
};
inline PitchSwing pitchSwing(const float* x, size_t count, double sampleRateHz, double referenceHz)
{
    const std::vector<double> times = upwardCrossings(x, count);
    PitchSwing swing{-1e9, 1e9};
    for (size_t i = 1; i < times.size(); ++i) {
        const double cents = centsBetween(sampleRateHz / (times[i] - times[i - 1]), referenceHz);
        swing.highestCents = std::fmax(swing.highestCents, cents);
        swing.lowestCents = std::fmin(swing.lowestCents, cents);
    }
    return swing;
}

inline double rmsDb(const float* x, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / double(count) + 1e-30);
}

} // namespace wenola::test
