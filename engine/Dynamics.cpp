#include "engine/Dynamics.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {

constexpr double kLookAheadSeconds = 0.006;
constexpr int kCurvatureEvaluations = 15;
constexpr double kCurvatureLow = 0.1;
constexpr double kCurvatureHigh = 10000.0;
constexpr double kSlopeProbe = 1.001;   // the knee's end is matched between e and 1.001 e
constexpr double kMakeUpShare = 0.6;    // share (in dB) of the full-scale reduction given back
constexpr double kSilenceDb = -240.0;
constexpr double kSilenceLevel = 1e-12;

double levelDb(double level) noexcept
{
    return level <= kSilenceLevel ? kSilenceDb : 20.0 * std::log10(level);
}

} // namespace

int lookAheadSamplesFor(double sampleRate) noexcept
{
    return std::max(1, static_cast<int>(kLookAheadSeconds * sampleRate));
}

double Dynamics::kneeCurve(double peak) const noexcept
{
    return (1.0 - std::exp(-curvature * (peak - threshold))) / curvature + threshold;
}

double Dynamics::curveGain(double peak) const noexcept
{
    if (peak <= threshold)
        return 1.0;
    if (peak < kneeEnd)
        return kneeCurve(peak) / peak;
    const double outputDb = (levelDb(peak) - kneeEndDb) * slope + kneeOutputDb;
    return std::pow(10.0, outputDb / 20.0) / peak;
}

void Dynamics::setUp(double thresholdDbIn, double kneeDbIn, double ratioIn, double attackSecondsIn,
                     double releaseSecondsIn, double sampleRateIn)
{
    thresholdDb = thresholdDbIn;
    kneeDb = kneeDbIn;
    ratio = ratioIn;
    attackSeconds = attackSecondsIn;
    releaseSeconds = releaseSecondsIn;
    sampleRate = sampleRateIn;
    threshold = std::pow(10.0, thresholdDb / 20.0);
    kneeEndDb = thresholdDb + kneeDb;
    kneeEnd = std::pow(10.0, kneeEndDb / 20.0);
    slope = 1.0 / ratio;

    // Bisection on a logarithmic scale for the curvature whose slope at the knee's end matches
    // the straight part above it, so the two meet without a corner.
    const double wantedRiseDb = slope * 20.0 * std::log10(kSlopeProbe);
    double low = kCurvatureLow, high = kCurvatureHigh;
    curvature = std::sqrt(low * high);
    for (int evaluation = 1; evaluation <= kCurvatureEvaluations; ++evaluation) {
        const double riseDb = levelDb(kneeCurve(kSlopeProbe * kneeEnd)) - levelDb(kneeCurve(kneeEnd));
        if (riseDb < wantedRiseDb)
            high = curvature; // bent too much
        else
            low = curvature;
        if (evaluation < kCurvatureEvaluations)
            curvature = std::sqrt(low * high);
    }
    kneeOutputDb = levelDb(kneeCurve(kneeEnd));

    const double fullScaleOutput = curveGain(1.0);
    makeUp = std::pow(1.0 / fullScaleOutput, kMakeUpShare);

    attackFactor = std::exp(-1.0 / (attackSeconds * sampleRate));
    releaseFactor = std::exp(-1.0 / (releaseSeconds * sampleRate));
    const int n = lookAheadSamplesFor(sampleRate);
    lookAheadLeft.assign(static_cast<size_t>(n), 0.0f);
    lookAheadRight.assign(static_cast<size_t>(n), 0.0f);
    peakWindow.assign(static_cast<size_t>(n), 0.0f);
    index = 0;
    runningPeak = 0.0f;
    gain = 1.0;
    curvePeak = 0.0f;
    curveTarget = curveGain(0.0);
}

void Dynamics::step(double left, double right, float& outLeft, float& outRight) noexcept
{
    const size_t n = peakWindow.size();
    if (n == 0) {
        outLeft = static_cast<float>(left);
        outRight = static_cast<float>(right);
        return;
    }
    const size_t at = static_cast<size_t>(index);
    const float x = static_cast<float>(std::max(std::fabs(left), std::fabs(right)));
    const float leaving = peakWindow[at];
    peakWindow[at] = x;
    if (x >= runningPeak)
        runningPeak = x;
    else if (leaving >= runningPeak)
        runningPeak = *std::max_element(peakWindow.begin(), peakWindow.end());

    if (runningPeak != curvePeak) {
        curvePeak = runningPeak;
        curveTarget = curveGain(runningPeak);
    }
    const double target = curveTarget;
    gain = target + (gain - target) * (gain <= target ? releaseFactor : attackFactor);

    const float delayedLeft = lookAheadLeft[at];
    const float delayedRight = lookAheadRight[at];
    lookAheadLeft[at] = static_cast<float>(left);
    lookAheadRight[at] = static_cast<float>(right);
    index = static_cast<int>(at + 1 < n ? at + 1 : 0);

    const float totalGain = static_cast<float>(gain * makeUp);
    outLeft = delayedLeft * totalGain;
    outRight = delayedRight * totalGain;
}

} // namespace wenola
