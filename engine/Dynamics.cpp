/*
 * Reduces loud passages by a gain that follows the larger of the two channels' levels. setUp
 * derives the static curve, make-up gain, smoothing factors and rings, and has to run before
 * process compresses anything. For each sample, process finds the peak of the last N inputs, looks
 * up its gain, smooths toward it and applies it to the input from N samples earlier. The state
 * carries over between calls, so a signal may be split into blocks of any size.
 */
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
    // At the threshold this equals the threshold and has slope 1, so it joins the unity-gain part
    // smoothly; above it the level flattens toward threshold + 1 / curvature.
    return (1.0 - std::exp(-curvature * (peak - threshold))) / curvature + threshold;
}

double Dynamics::curveGain(double peak) const noexcept
{
    if (peak <= threshold)
        return 1.0;
    if (peak < kneeEnd)
        return kneeCurve(peak) / peak;
    // Above the knee the output rises by slope dB per input dB. With a -4 dB threshold, no knee
    // and ratio 20, a 0 dB peak comes out at 4 / 20 - 4 = -3.8 dB.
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
    // kneeCurve reads the curvature member, so each trial value is stored there first. The last
    // pass leaves it alone, so the value kept is one that was evaluated.
    for (int evaluation = 1; evaluation <= kCurvatureEvaluations; ++evaluation) {
        const double riseDb = levelDb(kneeCurve(kSlopeProbe * kneeEnd)) - levelDb(kneeCurve(kneeEnd));
        if (riseDb < wantedRiseDb)
            high = curvature; // bent too much
        else
            low = curvature;
        if (evaluation < kCurvatureEvaluations)
            curvature = std::sqrt(low * high);
    }
    // Needs the final curvature, and curveGain below needs this value for peaks beyond the knee.
    kneeOutputDb = levelDb(kneeCurve(kneeEnd));

    const double fullScaleOutput = curveGain(1.0);
    // A full-scale gain of -3.8 dB gives 0.6 * 3.8 = 2.28 dB of make-up.
    makeUp = std::pow(1.0 / fullScaleOutput, kMakeUpShare);

    // Per-sample factors: after the attack or release time, 1/e (about 37 %) of the distance to a
    // steady target remains.
    attackFactor = std::exp(-1.0 / (attackSeconds * sampleRate));
    releaseFactor = std::exp(-1.0 / (releaseSeconds * sampleRate));
    const int n = lookAheadSamplesFor(sampleRate);
    lookAheadLeft.assign(static_cast<size_t>(n), 0.0f);
    lookAheadRight.assign(static_cast<size_t>(n), 0.0f);
    peakWindow.assign(static_cast<size_t>(n), 0.0f);
    laterPeak.assign(static_cast<size_t>(n) + 1, 0.0f);
    clear();
}

void Dynamics::clear() noexcept
{
    for (std::vector<float>* ring : {&lookAheadLeft, &lookAheadRight, &peakWindow, &laterPeak})
        std::fill(ring->begin(), ring->end(), 0.0f);
    roundPeak = 0.0f;
    index = 0;
    runningPeak = 0.0f;
    gain = 1.0;
    curvePeak = 0.0f;
    // Has to match curvePeak, since process evaluates the curve again only when the peak differs
    // from it.
    curveTarget = curveGain(0.0);
}

void Dynamics::process(const double* left, const double* right, int count, float* outLeft,
                       float* outRight) noexcept
{
    const int n = static_cast<int>(peakWindow.size());
    // Before setUp there are no rings to index, so the input passes through undelayed at unity
    // gain.
    if (n == 0) {
        for (int j = 0; j < count; ++j) {
            outLeft[j] = static_cast<float>(left[j]);
            outRight[j] = static_cast<float>(right[j]);
        }
        return;
    }
    // The state lives in locals for the stretch, so the loop keeps it in registers.
    float* const window = peakWindow.data();
    float* const later = laterPeak.data();
    float* const delayedLeftRing = lookAheadLeft.data();
    float* const delayedRightRing = lookAheadRight.data();
    int at = index;
    float round = roundPeak;
    float peak = runningPeak;
    float evaluatedPeak = curvePeak;
    double target = curveTarget;
    double g = gain;
    for (int j = 0; j < count; ++j) {
        // A level that is not a number counts as silence for the peak, so it cannot stay in the gain.
        const float level = static_cast<float>(std::max(std::fabs(left[j]), std::fabs(right[j])));
        const float x = level >= 0.0f ? level : 0.0f;
        window[at] = x;
        round = at == 0 ? x : std::max(round, x);
        peak = std::max(round, later[at + 1]);
        if (at == n - 1) {
            // The round is complete: the next one's window reaches back into it.
            float largest = 0.0f;
            // With N = 4 and a round of 1, 5, 2, 3 this stores 5, 5, 3, 3. At position 1 of the
            // next round, later[2] = 3 covers the two old samples still in the window. The extra
            // last element stays 0.
            for (int k = n - 1; k >= 0; --k) {
                largest = std::max(largest, window[k]);
                later[k] = largest;
            }
        }

        if (peak != evaluatedPeak) {
            evaluatedPeak = peak;
            target = curveGain(peak);
        }
        // A falling gain uses the attack factor, a rising one the release factor. The look-ahead
        // gives the gain time to fall before the peak is heard: 6 ms is six time constants of a 1
        // ms attack.
        g = target + (g - target) * (g <= target ? releaseFactor : attackFactor);

        // Read before the slot is overwritten: it holds the input from exactly N samples ago.
        const float delayedLeft = delayedLeftRing[at];
        const float delayedRight = delayedRightRing[at];
        delayedLeftRing[at] = static_cast<float>(left[j]);
        delayedRightRing[at] = static_cast<float>(right[j]);
        at = at + 1 < n ? at + 1 : 0;

        const float totalGain = static_cast<float>(g * makeUp);
        outLeft[j] = delayedLeft * totalGain;
        outRight[j] = delayedRight * totalGain;
    }
    index = at;
    roundPeak = round;
    runningPeak = peak;
    curvePeak = evaluatedPeak;
    curveTarget = target;
    gain = g;
}

} // namespace wenola
