// The look-ahead dynamics stage measured on the signals it passes: delay, make-up, the static
// curve, the look-ahead on a click, and the attack and release glides.
#include "engine/Dynamics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace wenola {
namespace {

// Outputs are float; gains computed here in double agree with them to float rounding.
constexpr double kFloatTolerance = 1e-6;

struct NamedStage {
    const char* name;
    DynamicsParameters parameters;
};
const NamedStage kStages[] = {
    {"bus stage 1", kBusStage1Dynamics},
    {"bus stage 2", kBusStage2Dynamics},
    {"output stage", kOutputDynamics},
};

double toDb(double level) { return 20.0 * std::log10(level); }

struct Output {
    std::vector<float> left, right;
};

Output run(Dynamics& d, const std::vector<double>& left, const std::vector<double>& right)
{
    Output out;
    out.left.resize(left.size());
    out.right.resize(left.size());
    for (size_t t = 0; t < left.size(); ++t)
        d.step(left[t], right[t], out.left[t], out.right[t]);
    return out;
}

TEST(Dynamics, QuietSignalIsOnlyDelayedAndMadeUp)
{
    struct RateCase {
        double sampleRate;
        int lookAhead;
    };
    const RateCase rates[] = {{48000.0, 288}, {44100.0, 264}, {96000.0, 576}, {100.0, 1}};
    constexpr size_t kSilence = 700, kLength = 2000;
    for (const NamedStage& stage : kStages) {
        for (const RateCase& rate : rates) {
            SCOPED_TRACE(std::string(stage.name) + " at " + std::to_string(rate.sampleRate));
            Dynamics d;
            d.setUp(stage.parameters, rate.sampleRate);
            ASSERT_EQ(d.lookAheadSamples(), rate.lookAhead);
            // Silence, then a constant stereo signal below every threshold.
            std::vector<double> left(kLength, 0.0), right(kLength, 0.0);
            for (size_t t = kSilence; t < kLength; ++t) {
                left[t] = 0.1;
                right[t] = -0.05;
            }
            const Output out = run(d, left, right);
            const float gain = static_cast<float>(d.makeUp);
            for (size_t t = 0; t < kLength; ++t) {
                const size_t from = t - static_cast<size_t>(rate.lookAhead);
                const bool signal = t >= kSilence + static_cast<size_t>(rate.lookAhead);
                ASSERT_EQ(out.left[t], signal ? static_cast<float>(left[from]) * gain : 0.0f) << t;
                ASSERT_EQ(out.right[t], signal ? static_cast<float>(right[from]) * gain : 0.0f) << t;
            }
            EXPECT_EQ(d.gain, 1.0);
        }
    }
}

TEST(Dynamics, MakeUpGivesBackSixtyPercentOfTheFullScaleReduction)
{
    for (const NamedStage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        Dynamics d;
        d.setUp(stage.parameters, 48000.0);
        const std::vector<double> full(48000, 1.0);
        const Output out = run(d, full, full);
        const double reductionDb = toDb(d.curveGain(1.0));
        EXPECT_LT(reductionDb, -0.5);
        EXPECT_NEAR(toDb(out.left.back()), 0.4 * reductionDb, 1e-5);
    }
    Dynamics limiter;
    limiter.setUp(kBusStage2Dynamics, 48000.0);
    EXPECT_DOUBLE_EQ(limiter.makeUp, 1.3001695780332903);
}

TEST(Dynamics, StaticCurveIsSmoothAtThresholdAndKneeEnd)
{
    // Output level in dB against input level in dB: slope 1 below the threshold, 1/ratio above
    // the knee, and the soft knee joining both without a corner.
    constexpr double kProbe = 1.0001;
    constexpr double kSlopeTolerance = 2e-3;
    for (const NamedStage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        const DynamicsParameters& p = stage.parameters;
        Dynamics d;
        d.setUp(p, 48000.0);
        auto outDb = [&](double peak) { return toDb(peak * d.curveGain(peak)); };
        auto slopeBetween = [&](double a, double b) { return (outDb(b) - outDb(a)) / (toDb(b) - toDb(a)); };
        const double threshold = std::pow(10.0, p.thresholdDb / 20.0);
        const double kneeEnd = std::pow(10.0, (p.thresholdDb + p.kneeDb) / 20.0);
        EXPECT_DOUBLE_EQ(d.curveGain(threshold / 2.0), 1.0);
        EXPECT_NEAR(slopeBetween(kneeEnd, kneeEnd * kProbe), 1.0 / p.ratio, kSlopeTolerance);
        EXPECT_NEAR(slopeBetween(kneeEnd * 4.0, kneeEnd * 8.0), 1.0 / p.ratio, 1e-9);
        if (p.kneeDb > 0.0) {
            EXPECT_NEAR(outDb(kneeEnd * kProbe) - outDb(kneeEnd / kProbe), 2.0 * toDb(kProbe) / p.ratio,
                        kSlopeTolerance * 2.0 * toDb(kProbe));
            EXPECT_NEAR(slopeBetween(threshold, threshold * kProbe), 1.0, kSlopeTolerance);
        }
    }
}

TEST(Dynamics, ClickIsTurnedDownBeforeItLeaves)
{
    constexpr double kRate = 48000.0;
    constexpr size_t kClickAt = 100;
    Dynamics d;
    d.setUp(kBusStage2Dynamics, kRate);
    const size_t n = static_cast<size_t>(d.lookAheadSamples());
    std::vector<double> left(kClickAt + 2 * n, 0.0), right(left.size(), 0.0);
    left[kClickAt] = 1.0;
    const Output out = run(d, left, right);

    // The gain falls with the attack factor over the N samples the click spends in the window,
    // then recovers one release step as it leaves.
    const double target = std::pow(10.0, -3.8 / 20.0); // 1.0 is 4 dB over: 4/20 dB remain
    const double attack = std::exp(-1.0 / (0.001 * kRate));
    const double release = std::exp(-1.0 / (0.15 * kRate));
    const double attacked = target + (1.0 - target) * std::pow(attack, static_cast<double>(n));
    const double gainOut = 1.0 + (attacked - 1.0) * release;
    for (size_t t = 0; t < out.left.size(); ++t) {
        const double want = t == kClickAt + n ? gainOut * d.makeUp : 0.0;
        ASSERT_NEAR(out.left[t], want, kFloatTolerance) << t;
        ASSERT_EQ(out.right[t], 0.0f) << t;
    }
    EXPECT_LT(out.left[kClickAt + n], 0.85);
}

TEST(Dynamics, AttackAndReleaseFollowTheirFactors)
{
    constexpr double kRate = 48000.0;
    constexpr double kLoud = 0.9, kQuiet = 0.01;
    constexpr size_t kLoudLength = 3000, kQuietLength = 40000;
    for (const NamedStage& stage : kStages) {
        SCOPED_TRACE(stage.name);
        Dynamics d;
        d.setUp(stage.parameters, kRate);
        const size_t n = static_cast<size_t>(d.lookAheadSamples());
        std::vector<double> signal(kLoudLength + kQuietLength, kQuiet);
        for (size_t t = 0; t < kLoudLength; ++t)
            signal[t] = kLoud;
        const Output out = run(d, signal, signal);

        const double target = d.curveGain(kLoud);
        ASSERT_LT(target, 0.95);
        const double attack = std::exp(-1.0 / (stage.parameters.attackSeconds * kRate));
        const double release = std::exp(-1.0 / (stage.parameters.releaseSeconds * kRate));
        auto gainAfterSteps = [&](size_t steps) {
            return target + (1.0 - target) * std::pow(attack, static_cast<double>(steps));
        };
        // Output at t carries input t - N with the gain of step t.
        for (size_t t = n; t < kLoudLength; t += 37)
            ASSERT_NEAR(out.left[t], kLoud * gainAfterSteps(t + 1) * d.makeUp, kFloatTolerance) << t;
        // The loud peak leaves the window at step kLoudLength + N - 1; recovery starts there.
        const size_t releaseStart = kLoudLength + n - 1;
        const double reduced = gainAfterSteps(releaseStart);
        for (size_t t = releaseStart + 1; t < out.left.size(); t += 101) {
            const double gain = 1.0 + (reduced - 1.0) * std::pow(release, static_cast<double>(t - releaseStart + 1));
            ASSERT_NEAR(out.left[t], kQuiet * gain * d.makeUp, kFloatTolerance * kQuiet) << t;
        }
    }
}

// The running peak the gain follows is the largest level in the look-ahead window after every
// sample: through decays (the peak leaves the window every sample), rises, equal levels, a
// silent stretch and a level that is not a number (counted as silence).
TEST(Dynamics, RunningPeakIsTheWindowsLargestLevel)
{
    Dynamics d;
    d.setUp(kBusStage1Dynamics, 48000.0);
    const size_t n = d.peakWindow.size();
    std::vector<double> levels;
    for (int i = 0; i < 1000; ++i)
        levels.push_back(0.9 * std::exp(-i / 150.0) * (i % 7 == 0 ? -1.0 : 1.0)); // decaying
    for (int i = 0; i < 500; ++i)
        levels.push_back(i / 500.0); // rising
    levels.insert(levels.end(), 400, 0.5);  // equal
    levels.insert(levels.end(), 700, 0.0);  // silent, longer than the window
    levels.push_back(std::nan(""));
    for (int i = 0; i < 2000; ++i)
        levels.push_back(0.7 * std::sin(0.01 * i * i / 40.0) * std::exp(-i / 900.0)); // a sweep
    float left, right;
    for (size_t i = 0; i < levels.size(); ++i) {
        d.step(levels[i], 0.5 * levels[i], left, right);
        ASSERT_EQ(d.runningPeak, *std::max_element(d.peakWindow.begin(), d.peakWindow.end())) << "sample " << i;
    }
    EXPECT_EQ(n, d.peakWindow.size());
    EXPECT_TRUE(std::isfinite(d.gain));
}

} // namespace
} // namespace wenola
