/*
 * Drives a sound engine one sample at a time and compares what reaches a bus with values worked
 * out by hand or by formula. Each test builds a rig holding an engine and a small synthetic sample
 * pool, starts voices from a zone, steps the engine and reads the bus sums or the voice state.
 * Dividing a sum by the known gains recovers either the envelope level (constant pool) or the
 * sample index being read (ramp pool). Many tests run at 1000 Hz, so one step is one millisecond
 * and times become whole step counts. The first sample of a voice without delay is the foot of its
 * attack and silent, so peaks are read from the second step on.
 */
#include "VoiceFixture.hpp"
#include "common/Numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace wenola {
namespace {

using test::kNoTimeTimecents;
using test::loopedZone;
using test::makeBank;
using test::plainZone;
using test::stepOnce;

constexpr int16_t kHalfScale = 16384; // 0.5 after scaling
// Rounding to float moves the cosine by about 1.2e-8, which is more than kLevelTolerance. Dividing
// by the unrounded value would make correct levels near 1 fail.
constexpr double kCentreGain = static_cast<float>(0.70710678118654752); // cos(pi/4) as stored
// Levels are products and quotients of a few doubles: anything past this is a real difference.
constexpr double kLevelTolerance = 1e-9;

// One second gives 0, two seconds 1200, half a second -1200. Zero seconds would give minus
// infinity, so callers with a zero time pass kNoTimeTimecents instead.
double secondsToTimecents(double seconds) { return 1200.0 * std::log2(seconds); }

// Owns both the engine and the bank. The engine's bus holds only a plain pointer to the bank, so
// the bank must stay in place while the engine is stepped.
struct Rig {
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();
    std::unique_ptr<Bank> bank;

    Rig(const std::vector<int16_t>& pool, double sampleRate)
    {
        bank = makeBank(pool);
        engine->sampleRate = sampleRate;
        engine->settings[kSoundModel] = 0.0f; // the design's voice, which these tests measure
        // Only bus 0 is connected here. A test that plays on another bus has to set that bus's
        // bank itself before starting a voice.
        engine->buses[0].bank = bank.get();
    }
    // Returns the voice's slot, or -1 when the zone is refused. The default velocity 127 leaves
    // the peak at 1, since (127/127)^2 = 1.
    int start(const Zone& zone, int key = 60, int velocity = 127)
    {
        return engine->startVoice(0, zone, key, velocity);
    }
    // Envelope level heard in the next sample, read from the left sum of a constant 0.5 sample
    // played at centre pan.
    double stepLevel()
    {
        // Every call moves the engine on by one sample, so a caller that needs a level twice must
        // keep the returned value.
        stepOnce(*engine);
        return engine->busSums[0][0] / (0.5 * kCentreGain);
    }
};

// With all samples equal, neither the read position nor interpolation changes the output, which
// leaves the gains as the only thing measured.
std::vector<int16_t> constantPool(int length) { return std::vector<int16_t>(static_cast<size_t>(length), kHalfScale); }

// Each value names its own index: a heard value of 960 means index 15, and 992 means halfway
// between 15 and 16. Lengths up to 512 fit in 16 bits, as 511 * 64 = 32704.
std::vector<int16_t> rampPool(int length)
{
    std::vector<int16_t> pool(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        pool[static_cast<size_t>(i)] = static_cast<int16_t>(i * 64);
    return pool;
}

// ---------------------------------------------------------------------------------------------
// Envelope

struct EnvelopeCase {
    const char* what;
    double delaySeconds;
    // Given in timecents, unlike the other times, so that a case can pass kNoTimeTimecents
    // directly and let the one-millisecond floor apply.
    double attackTimecents;
    double holdSeconds;
    double decaySeconds;
    double sustainCentibels;
};

// The volume envelope as a closed formula of the sample time, for comparison with the step.
double referenceLevel(const EnvelopeCase& c, double fs, double t)
{
    // Segment ends stay fractional. At 48000 Hz the third case has its delay end at 240, its
    // attack end at 720 and its hold end at 1358.4, so sample 1359 is already 0.6 samples into the
    // decay.
    const double delayEnd = c.delaySeconds * fs;
    // The floor of 1 ms, 48 samples at 48000 Hz, also keeps the attack's length above zero for the
    // division below.
    const double attackEnd = delayEnd + std::max(std::exp2(c.attackTimecents / 1200.0), 0.001) * fs;
    const double holdEnd = attackEnd + c.holdSeconds * fs;
    if (t < delayEnd)
        return 0.0;
    if (t < attackEnd)
        return (t - delayEnd) / (attackEnd - delayEnd);
    // Centibels become amplitude as 10^(-cB/200), so 200 cB gives 0.1. From 1000 cB on the sustain
    // is exactly 0 rather than the 0.00001 the power would give.
    const double s = c.sustainCentibels >= 1000.0 ? 0.0 : std::pow(10.0, -c.sustainCentibels / 200.0);
    if (t < holdEnd || s >= 1.0)
        return 1.0;
    // The distance to the sustain level shrinks by this factor each sample, so after the full
    // decay time about 0.00001 of it (e^-11.5) is left.
    const double factor = std::exp(-11.5 / (c.decaySeconds * fs));
    return (1.0 - s) * std::pow(factor, t - holdEnd) + s;
}

// Engine and formula advance in lockstep from sample 0, so a segment boundary that is off by even
// a fraction of a sample shows up as a level error on the slopes.
TEST(VoiceEnvelope, FollowsTheEnvelopeFormulaSampleBySample)
{
    constexpr double fs = 48000.0;
    const EnvelopeCase cases[] = {
        {"attack below 1 ms", 0.01, kNoTimeTimecents, 0.0, 0.1, 0.0},
        {"sustain 0 cB holds at peak", 0.0, secondsToTimecents(0.02), 0.05, 0.1, 0.0},
        {"sustain 200 cB settles at a tenth", 0.005, secondsToTimecents(0.01), 0.0133, 0.2, 200.0},
        {"sustain 1000 cB decays to silence", 0.0, secondsToTimecents(0.003), 0.02, 0.25, 1000.0},
        {"sustain far past 1000 cB decays to silence", 0.0, secondsToTimecents(0.003), 0.0, 0.25, 1440.0},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(constantPool(64), fs);
        Zone zone = loopedZone(0, 64, fs);
        zone.delayTimecents = c.delaySeconds > 0.0 ? secondsToTimecents(c.delaySeconds) : kNoTimeTimecents;
        zone.attackTimecents = c.attackTimecents;
        zone.holdTimecents = c.holdSeconds > 0.0 ? secondsToTimecents(c.holdSeconds) : kNoTimeTimecents;
        zone.decayTimecents = secondsToTimecents(c.decaySeconds);
        zone.sustainCentibels = c.sustainCentibels;
        ASSERT_GE(rig.start(zone), 0);
        // One decay time leaves about 1e-5 of the distance to sustain, too much for the final 1e-7
        // check. In each case 1.5 s leaves more than four decay times after the hold.
        const int samples = static_cast<int>(1.5 * fs);
        // Only the largest error is checked, so a wrong envelope gives one failure per case
        // instead of up to 72000.
        double worst = 0.0;
        double last = 0.0;
        for (int t = 0; t < samples; ++t) {
            last = rig.stepLevel();
            worst = std::max(worst, std::abs(last - referenceLevel(c, fs, t)));
        }
        EXPECT_LT(worst, kLevelTolerance);
        const double settled = c.sustainCentibels >= 1000.0 ? 0.0 : std::pow(10.0, -c.sustainCentibels / 200.0);
        EXPECT_NEAR(last, settled, 1e-7);
    }
}

TEST(VoiceEnvelope, AttackBelowOneMillisecondIsSilentAtTheDelayEnd)
{
    constexpr double fs = 1000.0; // the 1 ms attack is exactly one sample
    Rig rig(constantPool(64), fs);
    Zone zone = loopedZone(0, 64, fs);
    zone.delayTimecents = secondsToTimecents(0.004);
    zone.attackTimecents = secondsToTimecents(0.0001);
    ASSERT_GE(rig.start(zone), 0);
    // The delay covers samples 0 to 3. Sample 4 is the delay end, where the ramp starts from 0,
    // and sample 5 is one full attack later, at 1. The 0.1 ms attack has been raised to 1 ms.
    const double expected[] = {0, 0, 0, 0, 0, 1, 1};
    for (double level : expected)
        EXPECT_NEAR(rig.stepLevel(), level, kLevelTolerance);
}

// A velocity modulator replaces the velocity-squared rule rather than adding to it: the switch
// case at velocity 63 expects a peak of 1, not (63/127)^2.
TEST(VoiceEnvelope, VelocityAndAttenuationSetThePeak)
{
    struct Case {
        const char* what;
        double attenuationCentibels;
        std::vector<ZoneModulator> modulators; // velocity to attenuation
        int velocity;
        double expectedPeak;
    };
    // Direction 1 runs from maximum to minimum and polarity 1 is bipolar. Curves 0 to 3 are
    // linear, concave, convex and switch, as the case names below say.
    const auto attenuation = [](int amount, int direction, int polarity, int curve) {
        return ZoneModulator{48, amount, direction, polarity, curve};
    };
    // Initial attenuation is scaled by 0.4, so 500 gives 200 cB and a peak of 0.1, while modulator
    // amounts count in full. In the last case 200 * 0.4 + 100 + 60 = 240 cB, a peak of 10^-1.2.
    // The concave 960 cB case at velocity 64 comes to about 119 cB, the same peak as velocity
    // squared. A negative total is held at a peak of 1.
    const Case cases[] = {
        {"no modulator: velocity squared", 0, {}, 64, (64.0 / 127) * (64.0 / 127)},
        {"initial attenuation counts 0.4 cB per unit", 500, {}, 127, 0.1},
        {"negative initial attenuation counts as none", -300, {}, 127, 1.0},
        {"linear", 0, {attenuation(100, 0, 0, 0)}, 127, std::pow(10.0, -0.5)},
        {"linear, maximum to minimum", 0, {attenuation(100, 1, 0, 0)}, 127, 1.0},
        {"concave, maximum to minimum", 0, {attenuation(960, 1, 0, 1)}, 64, std::pow(10.0, -960 * 0.12400989457169573 / 200)},
        {"concave at the top", 0, {attenuation(300, 0, 0, 1)}, 127, std::pow(10.0, -1.5)},
        {"convex", 0, {attenuation(200, 0, 0, 2)}, 32, std::pow(10.0, -200 * 0.750560940568312 / 200)},
        {"switch below half", 0, {attenuation(300, 0, 0, 3)}, 63, 1.0},
        {"switch from half", 0, {attenuation(300, 0, 0, 3)}, 64, std::pow(10.0, -1.5)},
        {"bipolar at the top", 0, {attenuation(100, 0, 1, 0)}, 127, std::pow(10.0, -0.5)},
        {"bipolar below the middle gives no gain", 0, {attenuation(100, 0, 1, 0)}, 1, 1.0},
        {"unknown curve counts as linear", 0, {attenuation(100, 0, 0, 9)}, 127, std::pow(10.0, -0.5)},
        {"contributions add", 200, {attenuation(100, 0, 0, 0), attenuation(60, 0, 0, 3)}, 127,
         std::pow(10.0, -200.0 / 500) * std::pow(10.0, -160.0 / 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(constantPool(64), 1000.0);
        Zone zone = loopedZone(0, 64, 1000.0);
        zone.attenuationCentibels = c.attenuationCentibels;
        zone.velocityToAttenuation = c.modulators;
        ASSERT_GE(rig.start(zone, 60, c.velocity), 0);
        rig.stepLevel(); // the one-sample attack
        EXPECT_NEAR(rig.stepLevel(), c.expectedPeak, kLevelTolerance);
    }
}

// ---------------------------------------------------------------------------------------------
// Sample reading and loops

TEST(VoiceLoop, UnusableLoopsPlayTheSampleOnce)
{
    struct Case {
        const char* what;
        int sampleMode;
        int64_t loopStart, loopEnd; // in the pool, the sample being [8, 40)
        bool loops;
    };
    // A loop counts only in modes 1 and 3 and when it lies inside the sample. Ends are exclusive,
    // so 40 is accepted and 41 is not. A loop of two samples is refused.
    const Case cases[] = {
        {"loop in force", 1, 16, 24, true},
        {"loop on, played through the release", 3, 16, 24, true},
        {"no loop mode", 0, 16, 24, false},
        {"unused mode 2", 2, 16, 24, false},
        {"loop end only two past the start", 1, 16, 18, false},
        {"loop end past the sample end", 1, 16, 41, false},
        {"loop end at the sample end", 1, 16, 40, true},
        {"loop start before the sample start", 1, 4, 24, false},
        {"loop start at the sample start", 1, 8, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(rampPool(64), 1000.0);
        Zone zone = plainZone(8, 40, 1000.0);
        zone.sampleMode = c.sampleMode;
        zone.loopStart = c.loopStart;
        zone.loopEnd = c.loopEnd;
        const int voice = rig.start(zone);
        ASSERT_GE(voice, 0);
        const Voice& v = rig.engine->voices[voice];
        // 32 samples at one sample per step: the step after the last one finds the end.
        for (int t = 0; t < 32; ++t)
            stepOnce(*rig.engine);
        // Step 32 has read index 39, the last one. Step 33 arrives at 40, where a voice without a
        // loop stops, while a looping voice wrapped back long before.
        EXPECT_TRUE(v.active);
        stepOnce(*rig.engine);
        EXPECT_EQ(v.active, c.loops);
        for (int t = 0; t < 1000; ++t) {
            stepOnce(*rig.engine);
            // Every value heard comes from inside the sample: the ramp is 64 per index.
            const double heard = rig.engine->busSums[0][0] / (kCentreGain * v.currentLevel) * 32768.0;
            // Once a voice has ended, the quotient above need not mean anything, so it is checked
            // only while the voice is active.
            if (v.active) {
                EXPECT_TRUE(heard >= 8 * 64 - 1e-6 && heard <= 39 * 64 + 1e-6) << heard;
            }
        }
        EXPECT_EQ(v.active, c.loops);
    }
}

TEST(VoiceLoop, PositionLandingOnTheLoopEndWrapsInTheSameStep)
{
    struct Case {
        const char* what;
        int key; // 60 reads one sample per step, 72 two
        std::vector<int> expectedIndices;
    };
    // Index 16 must never be heard: stepping by one, 15 is followed by 8, and stepping by two, 14
    // is followed by 8. The ramp tells them apart, 1024 against 512.
    const Case cases[] = {
        {"one per step", 60, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14, 15, 8}},
        {"two per step", 72, {0, 2, 4, 6, 8, 10, 12, 14, 8, 10, 12, 14, 8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(rampPool(64), 1000.0);
        Zone zone = loopedZone(0, 32, 1000.0);
        zone.loopStart = 8;
        zone.loopEnd = 16;
        const int voice = rig.start(zone, c.key);
        ASSERT_GE(voice, 0);
        const Voice& v = rig.engine->voices[voice];
        for (size_t n = 0; n < c.expectedIndices.size(); ++n) {
            stepOnce(*rig.engine);
            // The stored position is checked as well as the sound, because a wrap put off until
            // the next step would leave 16 here.
            EXPECT_LT(v.position, 16.0) << "step " << n;
            if (n == 0)
                continue; // level 0 in the one-sample attack
            const double heard = rig.engine->busSums[0][0] / kCentreGain * 32768.0;
            EXPECT_NEAR(heard, c.expectedIndices[n] * 64, 1e-6) << "step " << n;
        }
    }
}

// At half a sample per step, step n reads position n / 2, so steps 31, 32 and 33 fall just before,
// on and just after the loop end.
TEST(VoiceLoop, InterpolatesAcrossTheLoopSeam)
{
    Rig rig(rampPool(64), 1000.0);
    Zone zone = loopedZone(0, 32, 1000.0);
    zone.loopStart = 8;
    zone.loopEnd = 16;
    zone.tuningCents = -1200.0; // half a sample per step
    const int voice = rig.start(zone);
    ASSERT_GE(voice, 0);
    std::vector<double> heard;
    for (int n = 0; n < 34; ++n) {
        stepOnce(*rig.engine);
        heard.push_back(rig.engine->busSums[0][0] / kCentreGain * 32768.0 / 64.0);
    }
    // Position 15.5 reads halfway between index 15 and the loop start, 8.
    EXPECT_NEAR(heard[31], 11.5, 1e-9);
    // Step 32 reaches position 16, which wraps to 8. Had step 31 interpolated towards index 16
    // instead of the loop start, it would have read 15.5.
    EXPECT_NEAR(heard[32], 8.0, 1e-9);
    EXPECT_NEAR(heard[33], 8.5, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Pan and the zone filter

TEST(VoicePan, PanLawGains)
{
    struct Case {
        double pan;
        double left, right;
    };
    // Pan from -500 to 500 maps to an angle from 0 to a quarter turn, with cosine on the left and
    // sine on the right: -250 gives pi/8. Values beyond the range act like its ends.
    const Case cases[] = {
        {-500, 1.0, 0.0},
        {-800, 1.0, 0.0},
        {-250, std::cos(kPi / 8), std::sin(kPi / 8)},
        {0, std::cos(kPi / 4), std::sin(kPi / 4)},
        {250, std::cos(3 * kPi / 8), std::sin(3 * kPi / 8)},
        {500, std::cos(kPi / 2), 1.0},
        {900, std::cos(kPi / 2), 1.0},
    };
    constexpr double kFloatGain = 1e-7; // gains are stored as floats
    for (const Case& c : cases) {
        SCOPED_TRACE("pan " + std::to_string(c.pan));
        Rig rig(constantPool(64), 1000.0);
        Zone zone = loopedZone(0, 64, 1000.0);
        zone.pan = c.pan;
        ASSERT_GE(rig.start(zone), 0);
        // The first step is silent at the start of the attack; the second one carries the full
        // gains.
        stepOnce(*rig.engine);
        stepOnce(*rig.engine);
        const double left = rig.engine->busSums[0][0] / 0.5;
        const double right = rig.engine->busSums[0][1] / 0.5;
        EXPECT_NEAR(left, c.left, kFloatGain);
        EXPECT_NEAR(right, c.right, kFloatGain);
        // Hard left is checked exactly because cos(0) and sin(0) are exactly 1 and 0. The cosine
        // of a quarter turn comes out as a tiny nonzero number, so hard right gets only the
        // tolerance.
        if (c.pan <= -500) {
            EXPECT_EQ(left, 1.0);
            EXPECT_EQ(right, 0.0);
        }
    }
}

TEST(VoiceFilter, GainAtTheCutOffFollowsTheResonance)
{
    constexpr double fs = 48000.0;
    constexpr int period = 48; // 1 kHz
    constexpr int periods = 50;
    // The pool holds 50 whole periods, so looping over all of it joins without a jump that would
    // add other frequencies to the tone.
    std::vector<int16_t> pool(period * periods);
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * kPi * static_cast<double>(i) / period)));
    // Cut-off cents count from 8.176 Hz, which puts 1000 Hz at about 8321 cents.
    const double oneKiloHertzCents = 1200.0 * std::log2(1000.0 / 8.176);

    struct Case {
        const char* what;
        double cutoffCents;
        double resonanceCentibels;
        std::vector<ZoneModulator> cutoffModulators;
        double expectedGain;
    };
    // A resonance of 120 cB should give a gain of 10^0.6, about 3.98, at the cut-off. At velocity
    // 127 the linear modulator applies its whole -2400 cents and so cancels the raised cut-off. A
    // negative expected gain is a marker: that case only has to stay below 0.1.
    const Case cases[] = {
        {"filter off from 13500 cents", 13500, 0, {}, 1.0},
        {"cut-off at the tone", oneKiloHertzCents, 0, {}, 1.0},
        {"resonance 120 cB", oneKiloHertzCents, 120, {}, std::pow(10.0, 0.6)},
        {"velocity lowers the cut-off to the tone", oneKiloHertzCents + 2400, 0, {{8, -2400, 0, 0, 0}}, 1.0},
        {"two octaves below the tone", oneKiloHertzCents - 2400, 0, {}, -1.0}, // strongly cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(pool, fs);
        Zone zone = loopedZone(0, period * periods, fs);
        zone.filterCutoffCents = c.cutoffCents;
        zone.filterResonanceCentibels = c.resonanceCentibels;
        zone.velocityToCutoff = c.cutoffModulators;
        ASSERT_GE(rig.start(zone), 0);
        // A tenth of a second, 100 periods, lets the filter's starting transient die away before
        // anything is measured.
        for (int n = 0; n < 4800; ++n)
            stepOnce(*rig.engine);
        double heardSquares = 0.0, dry = 0.0;
        // Summing squares over ten whole periods makes the result independent of the phase shift
        // the filter adds, so input and output need not be aligned.
        for (int n = 0; n < 10 * period; ++n) {
            stepOnce(*rig.engine);
            const double heard = rig.engine->busSums[0][0] / kCentreGain;
            heardSquares += heard * heard;
            const double source = pool[static_cast<size_t>((4800 + n) % period)] / 32768.0;
            dry += source * source;
        }
        const double gain = std::sqrt(heardSquares / dry);
        if (c.expectedGain > 0)
            EXPECT_NEAR(gain, c.expectedGain, 2e-3 * c.expectedGain);
        else
            EXPECT_LT(gain, 0.1);
    }
}

// ---------------------------------------------------------------------------------------------
// Releases

TEST(VoiceRelease, ReleaseTimesAndEnds)
{
    constexpr double fs = 1000.0;
    struct Case {
        const char* what;
        double releaseSeconds;
        double fallSeconds; // time over which the level falls by e^-11.5
        double endSeconds;  // time after the release at which the voice stops
    };
    // Release times are held between 10 ms and 12 s, and in each case the voice stops 0.1 s after
    // its fall: 12.1 s, 1.1 s and 0.11 s.
    const Case cases[] = {
        {"20 s counts as 12 s", 20.0, 12.0, 12.1},
        {"1 s", 1.0, 1.0, 1.1},
        {"5 ms counts as 10 ms", 0.005, 0.01, 0.11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(constantPool(64), fs);
        Zone zone = loopedZone(0, 64, fs);
        zone.releaseTimecents = secondsToTimecents(c.releaseSeconds);
        zone.attenuationCentibels = 100; // a peak below 1, so the release starts from it
        const int voice = rig.start(zone);
        ASSERT_GE(voice, 0);
        const Voice& v = rig.engine->voices[voice];
        for (int n = 0; n < 20; ++n)
            rig.stepLevel();
        const double peak = std::pow(10.0, -100.0 / 500);
        rig.engine->releaseVoice(voice, false);
        EXPECT_NEAR(rig.stepLevel(), peak, kLevelTolerance); // the release starts at the level reached
        // The step just taken was time 0 of the release, so counting from 1 makes the last step of
        // the loop land exactly at the end of the fall.
        const int fall = static_cast<int>(std::lround(c.fallSeconds * fs));
        double level = 0.0;
        for (int n = 1; n <= fall; ++n)
            level = rig.stepLevel();
        // Dividing by the peak, about 0.63, shows that the fall is relative to the level at
        // release and not to full scale.
        EXPECT_NEAR(level / peak, std::exp(-11.5), 1e-9);
        const int end = static_cast<int>(std::lround(c.endSeconds * fs));
        // This stops at n = end - 2, where the voice must still be active. The three steps after
        // the check reach one past the end time, which leaves room for rounding.
        for (int n = fall + 1; n < end - 1; ++n)
            stepOnce(*rig.engine);
        EXPECT_TRUE(v.active);
        stepOnce(*rig.engine);
        stepOnce(*rig.engine);
        stepOnce(*rig.engine);
        EXPECT_FALSE(v.active);
    }
}

TEST(VoiceRelease, ReleaseInTheDelayStartsFromSilence)
{
    Rig rig(constantPool(64), 1000.0);
    Zone zone = loopedZone(0, 64, 1000.0);
    zone.delayTimecents = secondsToTimecents(0.05); // ends well before the release does
    zone.releaseTimecents = secondsToTimecents(0.2);
    const int voice = rig.start(zone);
    ASSERT_GE(voice, 0);
    for (int n = 0; n < 10; ++n)
        stepOnce(*rig.engine);
    rig.engine->releaseVoice(voice, false);
    double loudest = 0.0;
    // The run goes on past step 50, where the delay would have ended, so an attack that still
    // started after the release would be heard. The release itself is over long before step 2000.
    for (int n = 0; n < 2000; ++n)
        loudest = std::max(loudest, std::abs(rig.stepLevel()));
    EXPECT_EQ(loudest, 0.0);
    EXPECT_FALSE(rig.engine->voices[voice].active);
}

TEST(VoiceRelease, FastFadeFallsIn30MillisecondsAndEndsAt50)
{
    Rig rig(constantPool(64), 1000.0);
    const Zone zone = loopedZone(0, 64, 1000.0);
    const int voice = rig.start(zone);
    ASSERT_GE(voice, 0);
    rig.stepLevel();
    rig.stepLevel();
    rig.engine->releaseVoice(voice, false);
    rig.engine->releaseVoice(voice, true); // a fade overrides a release
    // The fade is linear in amplitude: 1 at k = 0, 0.5 at k = 15 and 1/30 at k = 29. Starting from
    // 1 also shows that the release just before it took nothing off the level.
    for (int k = 0; k < 30; ++k)
        EXPECT_NEAR(rig.stepLevel(), 1.0 - k / 30.0, kLevelTolerance) << k;
    for (int k = 30; k < 50; ++k)
        EXPECT_EQ(rig.stepLevel(), 0.0);
    EXPECT_TRUE(rig.engine->voices[voice].active);
    rig.engine->releaseVoice(voice, true); // a second fade does not restart it
    rig.engine->releaseVoice(voice, false);
    // This is the fade's 51st step, at 50 ms. Had either call above restarted the voice's ending,
    // it would still be active afterwards.
    stepOnce(*rig.engine);
    EXPECT_FALSE(rig.engine->voices[voice].active);
    EXPECT_EQ(rig.engine->busVoiceCounts[0], 1); // still counted in the sample it ended
}

TEST(VoiceRelease, SampleModeThreePlaysOnPastTheLoop)
{
    struct Case {
        int sampleMode;
        bool activeLater;
    };
    // After 20 steps both voices have wrapped once and stand at index 12. In mode 3 the release
    // lets the voice run on to 32, about 20 steps away, so 40 steps are enough. In mode 1 it keeps
    // looping.
    for (const Case c : {Case{3, false}, Case{1, true}}) {
        SCOPED_TRACE(c.sampleMode);
        Rig rig(rampPool(64), 1000.0);
        Zone zone = plainZone(0, 32, 1000.0);
        zone.sampleMode = c.sampleMode;
        zone.loopStart = 8;
        zone.loopEnd = 16;
        // Five seconds is 5000 steps, so within the 40 steps below only reaching the sample's end
        // can stop a voice.
        zone.releaseTimecents = secondsToTimecents(5.0);
        const int voice = rig.start(zone);
        ASSERT_GE(voice, 0);
        for (int n = 0; n < 20; ++n)
            stepOnce(*rig.engine);
        rig.engine->releaseVoice(voice, false);
        for (int n = 0; n < 40; ++n)
            stepOnce(*rig.engine);
        EXPECT_EQ(rig.engine->voices[voice].active, c.activeLater);
    }
}

// ---------------------------------------------------------------------------------------------
// Slots

TEST(VoiceSlots, RefusesZonesOutsideThePool)
{
    struct Case {
        const char* what;
        int64_t start, end;
        bool withSamples;
    };
    const Case cases[] = {
        {"negative start", -1, 10, true},
        {"end past the pool", 0, 65, true},
        {"samples not loaded", 0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(constantPool(64), 1000.0);
        if (!c.withSamples)
            rig.bank->samples.reset();
        EXPECT_EQ(rig.start(plainZone(c.start, c.end, 1000.0)), -1);
        // A refusal must come before a slot or a serial number is taken, so the counter stays at 0
        // and slot 0 stays free.
        EXPECT_EQ(rig.engine->voiceCounter, 0u);
        EXPECT_FALSE(rig.engine->voices[0].active);
    }
}

TEST(VoiceSlots, FullPoolStealsTheOldestReleasingVoiceElseTheOldest)
{
    struct Case {
        const char* what;
        std::vector<int> released; // slots given a normal release, in this order
        std::vector<int> faded;    // slots given a fast fade
        int restarted;             // a slot freed, started again and released before the steal; -1 none
        int expectedSlot;
    };
    // Age goes by when a voice was started, not when it was released: slot 100 is chosen although
    // 200 was released first. In the last case slot 5 was started again after all the others,
    // which leaves 6 as the oldest one releasing.
    const Case cases[] = {
        {"none ending: the oldest", {}, {}, -1, 0},
        {"the oldest releasing voice", {200, 100, 300}, {}, -1, 100},
        {"releasing and fading count alike", {250}, {120}, -1, 120},
        {"a restarted slot is younger", {5, 6}, {}, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(constantPool(64), 1000.0);
        const Zone zone = loopedZone(0, 64, 1000.0);
        // Filling an empty pool hands out slots in ascending order, so slot number and age agree
        // until a slot is restarted.
        for (int i = 0; i < kVoiceCount; ++i)
            ASSERT_EQ(rig.start(zone), i);
        // The engine is not stepped before the steal, so none of these endings can finish and free
        // a slot.
        for (int slot : c.released)
            rig.engine->releaseVoice(slot, false);
        for (int slot : c.faded)
            rig.engine->releaseVoice(slot, true);
        if (c.restarted >= 0) {
            // Clearing the flag by hand makes this the only free slot, so the next start must take
            // it instead of stealing.
            rig.engine->voices[c.restarted].active = false;
            ASSERT_EQ(rig.start(zone), c.restarted);
            rig.engine->releaseVoice(c.restarted, false);
        }
        const uint64_t before = rig.engine->voiceCounter;
        EXPECT_EQ(rig.start(zone), c.expectedSlot);
        const Voice& v = rig.engine->voices[c.expectedSlot];
        // The stolen slot gets the next serial, which makes it the youngest, and the checks below
        // see that nothing of the old voice's release or time is left.
        EXPECT_EQ(v.serial, before + 1);
        EXPECT_EQ(v.stage, kStageEnvelope);
        EXPECT_FALSE(v.released);
        EXPECT_EQ(v.time, 0.0);
    }
}

TEST(VoiceSlots, StartWakesTheBusAndStepCountsVoices)
{
    Rig rig(constantPool(64), 1000.0);
    rig.engine->buses[2].bank = rig.bank.get();
    rig.engine->buses[2].idleCounter = 12345;
    const Zone zone = loopedZone(0, 64, 1000.0);
    EXPECT_GE(rig.engine->startVoice(2, zone, 60, 100), 0);
    EXPECT_GE(rig.engine->startVoice(2, zone, 64, 100), 0);
    // Checked before any step: the start itself clears the idle count, whereas the voice counts
    // below are read after a step.
    EXPECT_EQ(rig.engine->buses[2].idleCounter, 0);
    stepOnce(*rig.engine);
    EXPECT_EQ(rig.engine->busVoiceCounts[2], 2);
    EXPECT_EQ(rig.engine->busVoiceCounts[0], 0);
}

} // namespace
} // namespace wenola
