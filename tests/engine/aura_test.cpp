// The Aura measured on its own signal: the engine's drawers are left out and the mix is fed
// straight into the effect section.
#include "engine/Aura.hpp"
#include "engine/ImpulseResponse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace wenola {
namespace {

// A float result compared with a double formula.
constexpr double kFloatTolerance = 1e-6;
// Interpolated reads at a delay that is an integer in decimal but not in binary leak ~1e-12
// into the neighbouring sample; anything above this counts as signal.
constexpr double kSignalThreshold = 1e-6;

// One Aura with the settings and sample clock that drive it. A test edits settings in place, then
// either calls reset to have them hold from the first sample, or keeps calling step so that the
// Aura glides to them.
struct AuraRig {
    std::unique_ptr<Aura> aura = std::make_unique<Aura>();
    SoundSettings settings = defaultSettings();
    uint64_t clock = 0;

    // Without responses the rig loads neither reverb nor room, so a test sees the dry signal,
    // width stage, reflections and echo without a long tail over them. Responses are made at the
    // rate given to prepare.
    explicit AuraRig(double sampleRate, bool withResponses = false)
    {
        aura->prepare(sampleRate);
        if (withResponses) {
            loadImpulseResponse(aura->reverb, makeSharedReverbResponse(sampleRate));
            auto room = std::make_unique<RoomResponse>();
            loadImpulseResponse(*room, makeRoomImpulseResponse(1.2, sampleRate));
            // The room is loaded before it is stored, so the Aura gets a finished response.
            // release gives up the unique_ptr's ownership, which leaves the deletion to the rig's
            // destructor.
            aura->room.store(room.release());
        }
    }
    // This body runs before the aura member is destroyed, so the room pointer can still be read
    // here.
    ~AuraRig() { delete aura->room.load(); }

    // Passing true makes the settings hold at once instead of gliding: tests read targets and
    // exact first-sample gains straight after it. The clock is left as it is.
    void reset() { aura->controlUpdate(settings, true); }

    // One sample, with the control update on the engine's 16-sample grid.
    std::pair<float, float> step(double left, double right)
    {
        // The post-increment puts updates before samples 0, 16, 32 and so on. A setting changed
        // between two of them is picked up at the next one, up to 15 samples later.
        if (clock++ % 16 == 0)
            aura->controlUpdate(settings, false);
        float l = 0.0f, r = 0.0f;
        aura->process(left, right, l, r);
        return {l, r};
    }
};

TEST(Aura, PanelOffLeavesTheMixUnchangedOnceSettled)
{
    constexpr double fs = 48000.0;
    AuraRig rig(fs, true);
    rig.settings[kAuraOn] = 1.0f;
    rig.settings[kSharedReverb] = 1.0f;
    rig.settings[kSpace] = 1.0f;
    rig.settings[kEchoAmount] = 1.0f;
    rig.settings[kOutputVolume] = 1.0f;
    rig.reset();

    std::mt19937 noise(42);
    std::uniform_real_distribution<double> sample(-0.5, 0.5);
    // Guards against an empty pass: an Aura that never did anything would also satisfy the
    // comparison after the panel is switched off.
    double differenceWhileOn = 0.0;
    for (int i = 0; i < 24000; ++i) {
        const double l = sample(noise), r = sample(noise);
        const auto [outL, outR] = rig.step(l, r);
        differenceWhileOn = std::max(differenceWhileOn, std::fabs(outL - l) + std::fabs(outR - r));
    }
    EXPECT_GT(differenceWhileOn, 0.1) << "the effects should change the signal while on";

    // No reset here, since the test is about the effects fading out through their smoothing and
    // leaving nothing behind.
    rig.settings[kAuraOn] = 0.0f;
    // Smoothing (a few tenths of a second), then the reverb's 4 s tail after its send hits 0.
    for (int i = 0; i < static_cast<int>(6.0 * fs); ++i)
        rig.step(0.0, 0.0);

    // Fresh noise after the silence must come out as it went in. The tolerance covers the rounding
    // from double input to float output.
    for (int i = 0; i < 20000; ++i) {
        const double l = sample(noise), r = sample(noise);
        const auto [outL, outR] = rig.step(l, r);
        ASSERT_NEAR(outL, l, kFloatTolerance) << "sample " << i;
        ASSERT_NEAR(outR, r, kFloatTolerance) << "sample " << i;
    }
    // The counter has stayed at its limit through the noise just fed, so input with the panel off
    // does not wake the reverb.
    EXPECT_EQ(rig.aura->reverbTailCounter, rig.aura->reverbTailSamples) << "reverb asleep";
}

// The engine hands the Aura stretches of up to 16 samples between control updates; the
// reflections run a tap at a time over a stretch, reading a line written ahead. Fed in any
// split of its stretches, the Aura must give exactly the samples it gives one at a time, while
// the space moves (delays, gains and pans gliding) and with every effect on.
TEST(Aura, StretchesGiveTheSameSamplesAsOneAtATime)
{
    constexpr double fs = 48000.0;
    // The pieces of a split must add up to 16, as in 5 + 11 or 1 + 7 + 8. A smaller sum would
    // leave output samples unwritten, and a larger one would run past the arrays.
    const std::vector<std::vector<int>> splits = {{16}, {5, 11}, {1, 7, 8}};
    for (const std::vector<int>& split : splits) {
        SCOPED_TRACE(::testing::Message() << "first piece " << split.front());
        AuraRig single(fs, true), stretched(fs, true);
        for (AuraRig* rig : {&single, &stretched}) {
            rig->settings[kAuraOn] = 1.0f;
            rig->settings[kSharedReverb] = 1.0f;
            rig->settings[kSpace] = 0.3f;
            rig->settings[kEchoAmount] = 0.8f;
            // 40 ms is 1920 samples, so the echo comes round several times within the 24000
            // samples of the run.
            rig->settings[kEchoIntervalMs] = 40.0f;
            rig->reset();
        }
        std::mt19937 noise(11);
        std::uniform_real_distribution<double> sample(-0.5, 0.5);
        constexpr int kBlocks = 1500;
        for (int block = 0; block < kBlocks; ++block) {
            // At block 500, 8000 samples in, both rigs get the new space at the same block
            // boundary. Without a reset it glides, so the delays, gains and pans are moving while
            // the stretches are compared.
            if (block == kBlocks / 3)
                single.settings[kSpace] = stretched.settings[kSpace] = 1.0f;
            double left[16], right[16];
            float expectedLeft[16], expectedRight[16];
            for (int j = 0; j < 16; ++j) {
                left[j] = sample(noise);
                right[j] = sample(noise);
                std::tie(expectedLeft[j], expectedRight[j]) = single.step(left[j], right[j]);
            }
            // The stretched rig bypasses step and its clock, so the update is made by hand, at the
            // same point where the single rig makes its own: before the first sample of the block.
            stretched.aura->controlUpdate(stretched.settings, false);
            float outLeft[16], outRight[16];
            int at = 0;
            for (int piece : split) {
                stretched.aura->process(left + at, right + at, piece, outLeft + at, outRight + at);
                at += piece;
            }
            for (int j = 0; j < 16; ++j) {
                // Exact equality is meant. A tolerance would hide a stretch that reads the line or
                // advances a glide one sample off.
                ASSERT_EQ(outLeft[j], expectedLeft[j]) << "sample " << 16 * block + j;
                ASSERT_EQ(outRight[j], expectedRight[j]) << "sample " << 16 * block + j;
            }
        }
    }
}

struct EchoCase {
    double sampleRate;
    float intervalMs;
    float amount;
    // The interval in samples, sampleRate * intervalMs / 1000: 375 ms at 48 kHz is 18000, and 60
    // ms at 44.1 kHz is 2646.
    int delaySamples;      // D
    bool singleRepeat;     // amount below 0.01: no feedback
};

TEST(Aura, EchoRepeatsLeftAfterDAndRightAfterTwoDPlus128)
{
    const EchoCase cases[] = {
        {48000.0, 375.0f, 0.005f, 18000, true},
        {48000.0, 375.0f, 0.5f, 18000, false},
        {44100.0, 100.0f, 0.009f, 4410, true},
        {44100.0, 60.0f, 1.0f, 2646, false},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sampleRate << " Hz, " << c.intervalMs << " ms, amount "
                                          << c.amount);
        AuraRig rig(c.sampleRate);
        rig.settings[kEchoIntervalMs] = c.intervalMs;
        rig.settings[kEchoAmount] = c.amount;
        rig.reset();

        const int d = c.delaySamples;
        const int firstRight = 2 * d + 128;
        // Long enough for the second left repeat, which starts at firstRight + d = 3 d + 128, plus
        // 200 samples for the low-pass to spread it. With d = 2646 that is 8066 to 8265.
        const int length = 3 * d + 128 + 200;
        std::vector<float> left(length), right(length);
        for (int i = 0; i < length; ++i) {
            const auto [l, r] = rig.step(i == 0 ? 1.0 : 0.0, i == 0 ? 1.0 : 0.0);
            left[i] = l;
            right[i] = r;
        }
        EXPECT_NEAR(left[0], 1.0, kFloatTolerance);
        EXPECT_NEAR(right[0], 1.0, kFloatTolerance);
        // The first repeat on either side has not been through the feedback path, so its level is
        // plain: amount 0.5 gives 0.275.
        const double repeat = 0.55 * c.amount;
        EXPECT_NEAR(left[d], repeat, kFloatTolerance);
        EXPECT_NEAR(right[firstRight], repeat, kFloatTolerance);
        for (int i = 1; i < length; ++i) {
            // With feedback, later repeats follow, so silence is checked up to firstRight. A
            // single repeat must leave the whole remaining length silent apart from the repeat
            // itself.
            if (i != d && (c.singleRepeat || i < firstRight)) {
                ASSERT_LT(std::fabs(left[i]), kSignalThreshold) << "left at " << i;
            }
            if (i != firstRight && (c.singleRepeat || i < firstRight)) {
                ASSERT_LT(std::fabs(right[i]), kSignalThreshold) << "right at " << i;
            }
        }
        if (!c.singleRepeat) {
            // The second left repeat went once around the loop, through the feedback low-pass.
            double second = 0.0;
            for (int i = firstRight + d; i < length; ++i)
                second = std::max(second, static_cast<double>(std::fabs(left[i])));
            EXPECT_GT(second, kSignalThreshold);
        }
    }
}

// Expected values for one panel and space setting. They follow straight lines in space: dry 1 -
// 0.25 s, room 0.38 s, width 1 + 0.55 s, decorrelation 0.18 s, longest tap 0.059 (1.6 s + 0.6),
// tap gain 0.3 s. With the panel at 0 they equal those for space 0.
struct SpaceCase {
    float panel;
    float space;
    double dry, roomWet, width, decorrelation;
    double longestTapSeconds, loudestTapGain;
};

TEST(Aura, SpaceSetsDryRoomWidthAndReflections)
{
    const SpaceCase cases[] = {
        {1.0f, 0.0f, 1.0, 0.0, 1.0, 0.0, 0.059 * 0.6, 0.0},
        {1.0f, 1.0f, 0.75, 0.38, 1.55, 0.18, 0.1298, 0.3},
        {1.0f, 0.5f, 0.875, 0.19, 1.275, 0.09, 0.059 * 1.4, 0.15},
        {0.0f, 1.0f, 1.0, 0.0, 1.0, 0.0, 0.059 * 0.6, 0.0},
    };
    constexpr double fs = 48000.0;
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "panel " << c.panel << ", space " << c.space);
        AuraRig rig(fs);
        rig.settings[kAuraOn] = c.panel;
        rig.settings[kSpace] = c.space;
        rig.reset();
        const Aura& a = *rig.aura;
        // Targets are read before any sample is processed, so they show what the control update
        // computed, apart from smoothing. No room response is loaded, so roomWet adds nothing to
        // the output checked below.
        EXPECT_NEAR(a.roomWet.target, c.roomWet, 1e-12);
        EXPECT_NEAR(a.taps[5].delaySeconds.target, c.longestTapSeconds, 1e-12);
        EXPECT_NEAR(a.taps[0].gain.target, c.loudestTapGain, 1e-12);

        // An impulse on the left only: dry gain and width shape the first sample, the
        // decorrelation shows at 7 ms (+) and 13 ms (-) before any reflection arrives.
        std::vector<float> left(1000), right(1000);
        for (int i = 0; i < 1000; ++i) {
            const auto [l, r] = rig.step(i == 0 ? 1.0 : 0.0, 0.0);
            left[i] = l;
            right[i] = r;
        }
        // A left-only impulse splits into equal mid and side halves, and width scales the side
        // alone. At space 1, mid is 0.375 and side 0.75 * 1.55 / 2 = 0.58125, giving 0.95625 on
        // the left and -0.20625 on the right.
        const double mid = c.dry / 2.0;
        const double side = c.dry * c.width * 0.5;
        EXPECT_NEAR(left[0], mid + side, kFloatTolerance);
        EXPECT_NEAR(right[0], mid - side, kFloatTolerance);
        const int early = static_cast<int>(0.007 * fs), late = static_cast<int>(0.013 * fs);
        // The spread is taken from mid and has opposite signs on the two channels, so it cancels
        // in their sum. At space 1 it is 0.375 * 0.18 = 0.0675; at space 0 the four checks below
        // demand silence.
        const double spread = mid * c.decorrelation;
        EXPECT_NEAR(left[early], spread, kFloatTolerance);
        EXPECT_NEAR(right[early], -spread, kFloatTolerance);
        EXPECT_NEAR(left[late], -spread, kFloatTolerance);
        EXPECT_NEAR(right[late], spread, kFloatTolerance);
        // Space 0.5 puts the first reflection at 0.011 * 1.4 * 48000, about sample 739. At space 1
        // it falls near 1161, beyond the recording, hence the min in the loop. A zero tap gain
        // lets the whole recording be checked.
        const int firstTap = c.loudestTapGain > 0.0 ? static_cast<int>(0.011 * (1.6 * c.space + 0.6) * fs)
                                                    : 1000;
        for (int i = 1; i < std::min(1000, firstTap); ++i) {
            if (i == early || i == late)
                continue;
            ASSERT_LT(std::fabs(left[i]) + std::fabs(right[i]), kSignalThreshold) << "at " << i;
        }
    }
}

TEST(Aura, FirstReflectionArrivesAfterItsDelay)
{
    constexpr double fs = 48000.0;
    AuraRig rig(fs);
    rig.settings[kSpace] = 1.0f;
    rig.reset();
    // Tap 0 sits 0.011 x 2.2 s after the input; the width stage's own echoes come at 7 and 13 ms.
    const double tapSamples = 0.011 * 2.2 * fs;
    std::vector<double> energy(3000);
    for (int i = 0; i < 3000; ++i) {
        const auto [l, r] = rig.step(i == 0 ? 1.0 : 0.0, i == 0 ? 1.0 : 0.0);
        // Squares of both channels are added, so the reflection counts whatever its pan and sign.
        energy[i] = static_cast<double>(l) * l + static_cast<double>(r) * r;
    }
    // Sample 700 lies past the width stage's 13 ms echo at 624. The tap falls at 1161.6, so sample
    // 1161, which an interpolated read can already touch, is left out of both loops.
    for (int i = 700; i < static_cast<int>(tapSamples); ++i)
        ASSERT_LT(energy[i], kSignalThreshold) << "at " << i;
    double after = 0.0;
    for (int i = static_cast<int>(tapSamples) + 1; i < static_cast<int>(tapSamples) + 20; ++i)
        after += energy[i];
    EXPECT_GT(after, 1e-3);
}

struct ReverbCase {
    double sampleRate;
    float reverb;
};

TEST(Aura, SharedReverbCarriesTheResponseAtItsScaledLevel)
{
    // The response is scaled to -58 dB RMS times 44100 / fs, so a unit impulse with send k gives
    // an output energy of 2 n (RMS k)^2 over both channels.
    const ReverbCase cases[] = {{48000.0, 1.0f}, {44100.0, 0.5f}};
    for (const ReverbCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sampleRate << " Hz, reverb " << c.reverb);
        AuraRig rig(c.sampleRate, true);
        rig.settings[kSharedReverb] = c.reverb;
        rig.reset();
        const int n = static_cast<int>(kSharedReverbSeconds * c.sampleRate);
        double energy = 0.0;
        // The 600 extra samples run past the response's end, so its last taps are counted too.
        for (int i = 0; i < n + 600; ++i) {
            const auto [l, r] = rig.step(i == 0 ? 1.0 : 0.0, i == 0 ? 1.0 : 0.0);
            // Sample 0 carries the dry impulse, which would swamp the reverb's energy.
            if (i > 0)
                energy += static_cast<double>(l) * l + static_cast<double>(r) * r;
        }
        const double rms = 0.0012589254117941662 * 44100.0 / c.sampleRate;
        // The setting reaches the reverb through a gain of 1.4, so 0.5 sends 0.7 and a quarter of
        // the energy of a full setting.
        const double send = 1.4 * c.reverb;
        const double expected = 2.0 * n * rms * rms * send * send;
        EXPECT_NEAR(energy / expected, 1.0, 1e-3);
    }
}

TEST(Aura, SharedReverbTailPlaysOnAfterTheSendIsClosed)
{
    constexpr double fs = 48000.0;
    AuraRig rig(fs, true);
    rig.settings[kSharedReverb] = 1.0f;
    rig.reset();
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> sample(-0.5, 0.5);
    for (int i = 0; i < static_cast<int>(0.5 * fs); ++i)
        rig.step(sample(noise), sample(noise));

    rig.settings[kSharedReverb] = 0.0f;
    // The send is below 1e-7 after about 0.8 s; the response still rings from what went in
    // before, and it must go on sounding instead of being cut there.
    double lateEnergy = 0.0;
    // The input is silent from here on, so what still sounds in the last half second comes from
    // noise sent before the send closed.
    for (int i = 0; i < static_cast<int>(1.5 * fs); ++i) {
        const auto [l, r] = rig.step(0.0, 0.0);
        if (i >= static_cast<int>(1.0 * fs))
            lateEnergy += static_cast<double>(l) * l + static_cast<double>(r) * r;
    }
    EXPECT_GT(lateEnergy, 1e-6);
    // The counter must still be short of its limit while the tail rings; reaching it early would
    // cut the sound.
    EXPECT_LT(rig.aura->reverbTailCounter, rig.aura->reverbTailSamples);
    for (int i = 0; i < static_cast<int>(4.0 * fs); ++i)
        rig.step(0.0, 0.0);
    EXPECT_EQ(rig.aura->reverbTailCounter, rig.aura->reverbTailSamples) << "asleep 4 s after the send closed";
}

TEST(ImpulseResponse, SameInputsGiveTheSameResponse)
{
    constexpr double fs = 48000.0;
    const ImpulseResponse a = makeRoomImpulseResponse(2.5, fs);
    const ImpulseResponse b = makeRoomImpulseResponse(2.5, fs);
    const ImpulseResponse other = makeRoomImpulseResponse(2.6, fs);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.scale, b.scale);
    // The longer response is cut to the length of a first; otherwise the sizes alone would make
    // the vectors differ and the contents would go untested.
    EXPECT_NE(a.left, std::vector<float>(other.left.begin(), other.left.begin() + a.left.size()));
    EXPECT_NE(a.left, a.right) << "the two channels draw different noise";
    EXPECT_EQ(makeSharedReverbResponse(fs).left, makeSharedReverbResponse(fs).left);
}

struct ShapeCase {
    const char* name;
    double seconds; // 0: the shared reverb
    double sampleRate;
    double silentSeconds;
};

TEST(ImpulseResponse, LengthSilentStartAndLevel)
{
    const ShapeCase cases[] = {
        {"reverb 48k", 0.0, 48000.0, 0.018},
        {"reverb 96k", 0.0, 96000.0, 0.018},
        {"room 1.2 s", 1.2, 48000.0, 0.03},
        {"room 10 s 44.1k", 10.0, 44100.0, 0.03},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImpulseResponse r = c.seconds == 0.0 ? makeSharedReverbResponse(c.sampleRate)
                                                   : makeRoomImpulseResponse(c.seconds, c.sampleRate);
        const double seconds = c.seconds == 0.0 ? kSharedReverbSeconds : c.seconds;
        const size_t length = static_cast<size_t>(seconds * c.sampleRate);
        ASSERT_EQ(r.left.size(), length);
        ASSERT_EQ(r.right.size(), length);
        // Rounded up, this is the first index whose time is not before the silent span's end: 0.03
        // s at 44.1 kHz gives 1323. That sample must already sound, which pins the start from both
        // sides.
        const size_t silent = static_cast<size_t>(std::ceil(c.silentSeconds * c.sampleRate));
        for (size_t j = 0; j < silent; ++j)
            ASSERT_EQ(r.left[j], 0.0f) << j;
        EXPECT_NE(r.left[silent], 0.0f);
        EXPECT_NE(r.right[silent], 0.0f);
        EXPECT_LT(std::fabs(r.left.back()), 1e-9) << "faded out at the end";

        double sum = 0.0;
        for (size_t j = 0; j < length; ++j)
            sum += static_cast<double>(r.left[j]) * r.left[j] + static_cast<double>(r.right[j]) * r.right[j];
        // The mean runs over both channels and the full length, silent start included. The stored
        // samples are unscaled, so scale is applied here.
        const double rms = std::sqrt(sum / 2.0 / static_cast<double>(length)) * r.scale;
        EXPECT_NEAR(rms, 0.0012589254117941662 * 44100.0 / c.sampleRate, 1e-6 * rms);
    }
}

TEST(ImpulseResponse, NoRoomTimeGivesAnEmptyResponse)
{
    // NaN is listed because it fails every ordered comparison, so a test for seconds <= 0 would
    // let it through to the length calculation.
    for (double seconds : {0.0, -1.0, std::nan("")}) {
        const ImpulseResponse r = makeRoomImpulseResponse(seconds, 48000.0);
        EXPECT_TRUE(r.left.empty());
        EXPECT_TRUE(r.right.empty());
        // Even with no samples the scale is a finite number, about 9.253 at 48 kHz.
        EXPECT_FLOAT_EQ(r.scale, static_cast<float>(10.07140329435333 * 44100.0 / 48000.0));
    }
}

} // namespace
} // namespace wenola
