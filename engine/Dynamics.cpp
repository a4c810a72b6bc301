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
    peakPositions.assign(static_cast<size_t>(n), 0);
    peakFront = 0;
    peakCount = 0;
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
    // A level that is not a number counts as silence for the peak, so it cannot stay in the gain.
    const float level = static_cast<float>(std::max(std::fabs(left), std::fabs(right)));
    const float x = level >= 0.0f ? level : 0.0f;
    // The oldest position leaves the window; if it is in the queue it is at its front. Then the
    // positions x reaches leave from the back and x's enters. (Every value is at least 0, so
    // the zeros the window starts with are reached by any value.)
    const int last = static_cast<int>(n) - 1;
    if (peakCount > 0 && peakPositions[static_cast<size_t>(peakFront)] == index) {
        peakFront = peakFront == last ? 0 : peakFront + 1;
        --peakCount;
    }
    peakWindow[at] = x;
    for (; peakCount > 0; --peakCount) {
        const int back = peakFront + peakCount - 1;
        if (peakWindow[static_cast<size_t>(peakPositions[static_cast<size_t>(back > last ? back - last - 1 : back)])] > x)
            break;
    }
    const int end = peakFront + peakCount;
    peakPositions[static_cast<size_t>(end > last ? end - last - 1 : end)] = index;
    ++peakCount;
    runningPeak = peakWindow[static_cast<size_t>(peakPositions[static_cast<size_t>(peakFront)])];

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
