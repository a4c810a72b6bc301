// One drawer's bus measured on its output: the colour section's settings, the volume glide, the
// pan law, sleeping and waking, and the preview bus that only has the dynamics.
#include "engine/DrawerBus.hpp"

#include "common/Numbers.hpp"
#include "common/Settings.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace wenola {
namespace {

constexpr double kRate = 48000.0;
constexpr int kControlPeriod = 16;
// The pan law's cos(pi/2) leaves about 6e-17 of the other side.
constexpr double kPanTolerance = 1e-12;

using DrawerValues = std::array<float, kSettingsPerDrawer>;

DrawerValues defaults()
{
    const SoundSettings all = defaultSettings();
    DrawerValues d{};
    for (int k = 0; k < kSettingsPerDrawer; ++k)
        d[static_cast<size_t>(k)] = all[static_cast<size_t>(k)];
    return d;
}

struct Stereo {
    std::vector<double> left, right;
};

// A quiet stereo noise (below both dynamics thresholds) with different left and right signals.
Stereo quietNoise(size_t length, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-0.05, 0.05);
    Stereo s{std::vector<double>(length), std::vector<double>(length)};
    for (size_t t = 0; t < length; ++t) {
        s.left[t] = dist(rng);
        s.right[t] = dist(rng);
    }
    return s;
}

// Drives a prepared bus the way the engine does: a reset update once, then one update every 16
// samples, and one step per sample with a voice playing whenever `voices` says so.
struct BusDriver {
    DrawerBus bus;
    DrawerValues values = defaults();
    size_t clock = 0;

    explicit BusDriver(const DrawerValues& v, double sampleRate = kRate) : values(v)
    {
        bus.prepare(sampleRate);
        bus.controlUpdate(values.data(), true);
    }

    Stereo run(const Stereo& in, int voiceCount = 1, bool preview = false)
    {
        Stereo out{std::vector<double>(in.left.size()), std::vector<double>(in.left.size())};
        for (size_t t = 0; t < in.left.size(); ++t, ++clock) {
            if (clock % kControlPeriod == 0 && !preview)
                bus.controlUpdate(values.data(), false);
            bus.step(in.left[t], in.right[t], voiceCount, preview, out.left[t], out.right[t]);
        }
        return out;
    }
};

void expectSameSignal(const Stereo& a, const Stereo& b)
{
    ASSERT_EQ(a.left.size(), b.left.size());
    for (size_t t = 0; t < a.left.size(); ++t) {
        ASSERT_EQ(a.left[t], b.left[t]) << t;
        ASSERT_EQ(a.right[t], b.right[t]) << t;
    }
}

TEST(DrawerBus, ColourOffAndFlatColourLeaveOnlyTheOpenFilters)
{
    const Stereo in = quietNoise(9600);
    DrawerValues off = defaults();
    off[kColourOn] = 0.0f;
    BusDriver reference(off);
    const Stereo expected = reference.run(in);

    // The open path: a 20000 Hz low-pass, flat equaliser bands and the 5 Hz high-pass.
    Biquad open, subsonic;
    designBiquad(open, kLowPass, 20000.0, 0.7071, 0.0, kRate);
    designBiquad(subsonic, kHighPass, 5.0, 0.7071, 0.0, kRate);
    EXPECT_EQ(reference.bus.lowPass.b0, open.b0);
    EXPECT_EQ(reference.bus.lowPass.a1, open.a1);
    EXPECT_EQ(reference.bus.highPass.b0, subsonic.b0);
    EXPECT_EQ(reference.bus.highPass.a1, subsonic.a1);
    for (const Biquad& band : reference.bus.eq)
        for (double hz : {20.0, 100.0, 1000.0, 4000.0, 12000.0, 23000.0})
            EXPECT_NEAR(band.magnitudeSquared(2.0 * kPi * hz / kRate), 1.0, 1e-12);

    struct Variant {
        const char* name;
        DrawerValues values;
    };
    DrawerValues offWithColour = off;
    for (int k : {kEqBass, kEqMiddle, kEqHigh, kEqShine})
        offWithColour[static_cast<size_t>(k)] = k % 2 ? 1.0f : 0.0f;
    offWithColour[kBassCut] = 1.0f;
    offWithColour[kBrightness] = 0.2f;
    offWithColour[kResonance] = 1.0f;
    DrawerValues depthMoved = defaults();
    depthMoved[kVibratoDepth] = 1.0f;
    const Variant same[] = {
        {"colour off with every colour control moved", offWithColour},
        {"colour on at the defaults (EQ at 0.5)", defaults()},
        {"vibrato depth at full", depthMoved},
    };
    for (const Variant& v : same) {
        SCOPED_TRACE(v.name);
        BusDriver driver(v.values);
        expectSameSignal(driver.run(in), expected);
    }

    DrawerValues coloured = offWithColour;
    coloured[kColourOn] = 1.0f;
    BusDriver colouredDriver(coloured);
    EXPECT_NE(colouredDriver.run(in).left.back(), expected.left.back());
}

// Colour filters whose design passes the signal through (an equaliser band at 0 dB) and a
// vibrato stage of no depth are skipped. Against the bus computing them all: the same sound up to
// the rounding of the computed pass-through filters (the 100 Hz shelf's poles lie close to 1 and
// lift its rounding to about -136 dB) while they stay so, and a band or depth that moves away
// and comes back takes up its work where the skipped stretch left it (its history is the
// signal's), within the rounding the design's numbers give.
TEST(DrawerBus, PassThroughStagesAreSkippedWithoutChangingTheSound)
{
    constexpr size_t kLength = 12000;
    const Stereo in = quietNoise(kLength, 11);
    DrawerValues coloured = defaults();
    coloured[kColourOn] = 1.0f;
    coloured[kEqMiddle] = 0.8f; // one band working, three flat
    coloured[kBrightness] = 0.7f;
    const struct {
        const char* name;
        DrawerValues values;
        int movedSetting;      // set to movedValue from a third of the way to two thirds; -1: none
        float movedValue;
        double vibratoCents;   // the controllers' depth over the same stretch
        double worstDb;        // largest difference against the output's RMS
    } cases[] = {
        {"colour on, flat", defaults(), -1, 0.0f, 0.0, -120.0},
        {"colour off", [] { DrawerValues v = defaults(); v[kColourOn] = 0.0f; return v; }(), -1, 0.0f, 0.0, -120.0},
        {"one band working", coloured, -1, 0.0f, 0.0, -120.0},
        {"a flat band moves and returns", defaults(), kEqShine, 0.9f, 0.0, -90.0},
        {"the vibrato swings and stops", coloured, -1, 0.0f, 30.0, -90.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stereo out[2];
        for (int skip = 0; skip < 2; ++skip) {
            DrawerBus bus;
            bus.prepare(kRate);
            bus.skipPassThrough = skip == 1;
            DrawerValues values = c.values;
            bus.controlUpdate(values.data(), true);
            out[skip] = {std::vector<double>(kLength), std::vector<double>(kLength)};
            for (size_t t = 0; t < kLength; ++t) {
                const bool moved = t >= kLength / 3 && t < 2 * kLength / 3;
                if (c.movedSetting >= 0)
                    values[static_cast<size_t>(c.movedSetting)] = moved ? c.movedValue : c.values[c.movedSetting];
                if (t % kControlPeriod == 0)
                    bus.controlUpdate(values.data(), false, moved ? c.vibratoCents : 0.0);
                bus.step(in.left[t], in.right[t], 1, false, out[skip].left[t], out[skip].right[t]);
            }
        }
        double worst = 0.0, power = 0.0;
        for (size_t t = 0; t < kLength; ++t) {
            worst = std::max({worst, std::fabs(out[1].left[t] - out[0].left[t]),
                              std::fabs(out[1].right[t] - out[0].right[t])});
            power += out[0].left[t] * out[0].left[t] + out[0].right[t] * out[0].right[t];
        }
        const double rms = std::sqrt(power / (2.0 * kLength));
        ASSERT_GT(rms, 1e-3);
        EXPECT_LT(worst, rms * std::pow(10.0, c.worstDb / 20.0)) << 20.0 * std::log10(worst / rms + 1e-300) << " dB";
    }
}

TEST(DrawerBus, ControlUpdateMapsBrightnessResonanceAndBassCut)
{
    struct Case {
        float colourOn, brightness, resonance, bassCut;
        double cutoffHz, qualityDb, highPassHz;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f, 0.0f, 20000.0, 0.7071, 5.0},
        {1.0f, 0.0f, 0.0f, 0.0f, 60.0, 0.7071, 5.0},
        {1.0f, 0.5f, 0.5f, 1.0f, 60.0 * std::pow(2.0, 4.2), 7.7071, 80.0},
        {1.0f, 0.99f, 1.0f, 0.0f, 60.0 * std::pow(2.0, 8.4 * 0.99f), 14.7071, 5.0},
        {1.0f, 0.998f, 0.0f, 0.0f, 20000.0, 0.7071, 5.0}, // 2^(8.4 v) over 333.3: fully open
        {0.0f, 0.5f, 1.0f, 1.0f, 20000.0, 0.7071, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("brightness " + std::to_string(c.brightness) + ", colour " + std::to_string(c.colourOn));
        DrawerValues v = defaults();
        v[kColourOn] = c.colourOn;
        v[kBrightness] = c.brightness;
        v[kResonance] = c.resonance;
        v[kBassCut] = c.bassCut;
        BusDriver driver(v);
        Biquad low, high;
        designBiquad(low, kLowPass, c.cutoffHz, c.qualityDb, 0.0, kRate);
        designBiquad(high, kHighPass, c.highPassHz, 0.7071, 0.0, kRate);
        for (double hz : {30.0, 60.0, 1000.0, 10000.0}) {
            const double w = 2.0 * kPi * hz / kRate;
            EXPECT_NEAR(driver.bus.lowPass.magnitudeSquared(w), low.magnitudeSquared(w), 1e-9) << hz;
            EXPECT_NEAR(driver.bus.highPass.magnitudeSquared(w), high.magnitudeSquared(w), 1e-9) << hz;
        }
    }
}

TEST(DrawerBus, SwitchingOnFadesInWithTwentyMillisecondTimeConstant)
{
    constexpr size_t kPeriod = 48; // one period of 1 kHz at 48 kHz
    constexpr size_t kOffSamples = 4800, kOnSamples = 9600;
    Stereo in{std::vector<double>(kOffSamples + kOnSamples), {}};
    for (size_t t = 0; t < in.left.size(); ++t)
        in.left[t] = 0.05 * std::sin(2.0 * kPi * static_cast<double>(t) / kPeriod);
    in.right = in.left;

    DrawerValues muted = defaults();
    muted[kDrawerVolume] = 0.5f;
    muted[kDrawerOn] = 0.0f;
    BusDriver switched(muted);
    DrawerValues on = muted;
    on[kDrawerOn] = 1.0f;
    BusDriver reference(on);

    const Stereo before = switched.run({std::vector<double>(in.left.begin(), in.left.begin() + kOffSamples),
                                        std::vector<double>(in.left.begin(), in.left.begin() + kOffSamples)});
    for (double s : before.left)
        ASSERT_EQ(s, 0.0);
    switched.values = on;
    const Stereo after = switched.run({std::vector<double>(in.left.begin() + kOffSamples, in.left.end()),
                                       std::vector<double>(in.left.begin() + kOffSamples, in.left.end())});
    const Stereo steady = reference.run(in);

    // The bus delays by its 4 ms vibrato centre (192 samples) after the volume; the level ratio
    // over one period then follows 1 - e^(-t / 20 ms).
    constexpr size_t kVibratoDelay = 192;
    auto power = [&](const std::vector<double>& s, size_t from) {
        double sum = 0.0;
        for (size_t t = from; t < from + kPeriod; ++t)
            sum += s[t] * s[t];
        return sum;
    };
    for (double ms : {2.0, 5.0, 10.0, 20.0, 40.0, 80.0}) {
        const size_t start = kVibratoDelay + static_cast<size_t>(ms * kRate / 1000.0) - kPeriod / 2;
        const double ratio = std::sqrt(power(after.left, start) / power(steady.left, kOffSamples + start));
        // The level glides within the window, so the mean square of the envelope is compared.
        double envelope = 0.0;
        for (size_t t = start; t < start + kPeriod; ++t) {
            const double g = 1.0 - std::exp(-50.0 * static_cast<double>(t - kVibratoDelay + 1) / kRate);
            envelope += g * g;
        }
        EXPECT_NEAR(ratio, std::sqrt(envelope / kPeriod), 5e-3) << ms << " ms";
    }
}

TEST(DrawerBus, PanLawSendsBothSidesWhereThePanPoints)
{
    const double s = std::sqrt(0.5);
    struct Case {
        float pan;
        double leftFromLeft, leftFromRight, rightFromLeft, rightFromRight;
    };
    const Case cases[] = {
        {-1.0f, 1.0, 1.0, 0.0, 0.0}, {-0.5f, 1.0, s, 0.0, s}, {0.0f, 1.0, 0.0, 0.0, 1.0},
        {0.5f, s, 0.0, s, 1.0},      {1.0f, 0.0, 0.0, 1.0, 1.0},
    };
    const Stereo in = quietNoise(2000);
    BusDriver centre(defaults());
    const Stereo sides = centre.run(in);
    for (const Case& c : cases) {
        SCOPED_TRACE("pan " + std::to_string(c.pan));
        DrawerValues v = defaults();
        v[kDrawerPan] = c.pan;
        BusDriver driver(v);
        const Stereo out = driver.run(in);
        for (size_t t = 0; t < in.left.size(); ++t) {
            ASSERT_NEAR(out.left[t], c.leftFromLeft * sides.left[t] + c.leftFromRight * sides.right[t],
                        kPanTolerance) << t;
            ASSERT_NEAR(out.right[t], c.rightFromLeft * sides.left[t] + c.rightFromRight * sides.right[t],
                        kPanTolerance) << t;
        }
    }
}

TEST(DrawerBus, SleepsThreeSecondsAfterTheLastVoiceAndWakesWithItsState)
{
    const size_t sleepAfter = static_cast<size_t>(3.0 * kRate);
    const Stereo in = quietNoise(sleepAfter);
    const Stereo silence{std::vector<double>(2000, 0.0), std::vector<double>(2000, 0.0)};

    // Fresh from prepare the bus sleeps: input without a voice adds nothing.
    BusDriver sleeper(defaults());
    for (double x : sleeper.run(quietNoise(64), 0).left)
        ASSERT_EQ(x, 0.0);

    // One sample with a voice wakes it; the bus then keeps running for 3 s without one...
    const Stereo first = sleeper.run({{in.left[0]}, {in.right[0]}}, 1);
    const Stereo rest = sleeper.run({std::vector<double>(in.left.begin() + 1, in.left.end()),
                                     std::vector<double>(in.right.begin() + 1, in.right.end())}, 0);
    EXPECT_NE(rest.left[sleepAfter - 2], 0.0);
    EXPECT_FALSE(sleeper.bus.asleep());
    // ... and sleeps from the next sample without one, through anything that comes.
    for (double x : sleeper.run(quietNoise(sleepAfter / 4, 11), 0).left)
        ASSERT_EQ(x, 0.0);
    EXPECT_TRUE(sleeper.bus.asleep());

    // A bus that never slept, fed the same signal, shows what the woken bus must continue with.
    BusDriver awake(defaults());
    const Stereo awakeRun = awake.run(in, 1);
    EXPECT_EQ(awakeRun.left[0], first.left[0]);
    EXPECT_EQ(awakeRun.left[sleepAfter - 1], rest.left[sleepAfter - 2]);
    const Stereo tail = sleeper.run(silence, 1);
    const Stereo expected = awake.run(silence, 1);
    EXPECT_NE(tail.left[10], 0.0); // the delayed end of the signal, kept through the sleep
    expectSameSignal(tail, expected);
}

// The engine hands the bus stretches of up to a control period. Cut anyhow, they must give what
// single samples give, also where the bus falls asleep or wakes inside a stretch (voices come
// and go; the bus here sleeps after 40 silent samples instead of 3 s).
TEST(DrawerBus, StretchesGiveWhatSingleSamplesGive)
{
    DrawerValues colour = defaults();
    colour[kColourOn] = 1.0f;
    colour[kResonance] = 0.7f;
    colour[kEqBass] = 0.8f;
    colour[kEqHigh] = 0.3f;
    colour[kBassCut] = 1.0f;
    colour[kDrawerPan] = 0.3f;
    const Stereo in = quietNoise(3000, 5);
    std::vector<int> voices(in.left.size());
    for (size_t t = 0; t < voices.size(); ++t)
        voices[t] = (t / 150) % 3 == 2 ? 0 : static_cast<int>(1 + t % 3); // plays 300, rests 150
    const int cuts[] = {1, 5, 10, 16, 3, 7};

    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview bus" : "drawer bus");
        DrawerBus single, stretched;
        for (DrawerBus* bus : {&single, &stretched}) {
            bus->prepare(kRate);
            bus->controlUpdate(colour.data(), true);
            bus->sleepAfterSamples = 40;
        }
        Stereo want{std::vector<double>(in.left.size()), std::vector<double>(in.left.size())};
        Stereo got = want;
        for (size_t t = 0; t < in.left.size(); ++t) {
            if (t % kControlPeriod == 0 && !preview)
                single.controlUpdate(colour.data(), false);
            single.step(in.left[t], in.right[t], voices[t], preview, want.left[t], want.right[t]);
        }
        for (size_t t = 0, cut = 0; t < in.left.size(); ++cut) {
            if (t % kControlPeriod == 0 && !preview)
                stretched.controlUpdate(colour.data(), false);
            const size_t periodEnd = (t / kControlPeriod + 1) * kControlPeriod;
            const size_t n = std::min({static_cast<size_t>(cuts[cut % 6]), periodEnd - t, in.left.size() - t});
            stretched.process(&in.left[t], &in.right[t], &voices[t], static_cast<int>(n), preview, &got.left[t],
                              &got.right[t]);
            t += n;
        }
        EXPECT_NE(want.left[1000], 0.0);
        for (size_t t = 0; t < in.left.size(); ++t) {
            ASSERT_EQ(got.left[t], want.left[t]) << t;
            ASSERT_EQ(got.right[t], want.right[t]) << t;
        }
        EXPECT_EQ(stretched.idleCounter, single.idleCounter);
    }
}

TEST(DrawerBus, PreviewBusOnlyPassesTheDynamics)
{
    const Stereo in = quietNoise(3000);
    DrawerBus bus;
    bus.prepare(kRate);
    Dynamics stage1, stage2;
    stage1.setUp(kBusStage1Dynamics, kRate);
    stage2.setUp(kBusStage2Dynamics, kRate);
    const size_t delay = static_cast<size_t>(stage1.lookAheadSamples() + stage2.lookAheadSamples());
    test::CountAllocations count;
    for (size_t t = 0; t < in.left.size(); ++t) {
        double left = 0.0, right = 0.0;
        bus.step(in.left[t], in.right[t], 1, true, left, right);
        const double gain = stage1.makeUp * 0.63 * stage2.makeUp;
        ASSERT_NEAR(left, t >= delay ? in.left[t - delay] * gain : 0.0, 1e-7) << t;
        ASSERT_NEAR(right, t >= delay ? in.right[t - delay] * gain : 0.0, 1e-7) << t;
    }
    EXPECT_EQ(count.allocations(), 0);
}

} // namespace
} // namespace wenola
