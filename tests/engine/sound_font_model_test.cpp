// The parts of the whole SoundFont voice model against their formulas: the LFO's delayed
// triangle, both envelopes with key scaling, and the modulators' sources and sums.
#include "banks/Bank.hpp"
#include "engine/Controllers.hpp"
#include "engine/Lfo.hpp"
#include "engine/SoundFontEnvelope.hpp"
#include "engine/SoundFontModulators.hpp"
#include "engine/SoundFontUnits.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace wenola {
namespace {

constexpr double kRate = 48000.0;

double timecentsOf(double seconds) { return 1200.0 * std::log2(seconds); }

TEST(SoundFontModel, LfoIsADelayedTriangleAtItsFrequency)
{
    const struct {
        double delaySeconds, frequencyHz;
    } cases[] = {{0.0, 8.176}, {0.5, 5.0}, {0.01, 0.3}, {2.0, 40.0}};
    for (const auto& c : cases) {
        const double delayCents = c.delaySeconds > 0.0 ? timecentsOf(c.delaySeconds) : -12000.0;
        const double frequencyCents = 1200.0 * std::log2(c.frequencyHz / kAbsoluteCentsReferenceHz);
        Lfo whole, periods;
        whole.start(delayCents, frequencyCents, kRate);
        periods.start(delayCents, frequencyCents, kRate);
        int time = 0;
        for (int step : {64, 6400, 1000, 64, 24000, 12345, 64}) {
            for (int done = 0; done < step; done += 64)
                periods.advance(std::min(64, step - done));
            whole.advance(step);
            time += step;
            const double since = time - c.delaySeconds * kRate;
            const double cycles = since * c.frequencyHz / kRate;
            const double expected = since <= 0.0 ? 0.0 : lfoTriangle(cycles - std::floor(cycles));
            EXPECT_NEAR(whole.value(), expected, 1e-6) << c.frequencyHz << " Hz at " << time;
            EXPECT_NEAR(periods.value(), whole.value(), 1e-9) << c.frequencyHz << " Hz at " << time;
        }
    }
    EXPECT_DOUBLE_EQ(lfoTriangle(0.25), 1.0);
    EXPECT_DOUBLE_EQ(lfoTriangle(0.5), 0.0);
    EXPECT_DOUBLE_EQ(lfoTriangle(0.75), -1.0);
    EXPECT_DOUBLE_EQ(lfoTriangle(0.125), 0.5);
}

// At 1000 samples a second: delay 0.1 s, attack 0.1 s, hold 0.05 s, decay 1 s to a sustain of
// 500 (half the range), release 1 s.
SoundFontEnvelope::Times shape(double sustain, double keyToHold = 0.0, double keyToDecay = 0.0)
{
    return {timecentsOf(0.1), timecentsOf(0.1), timecentsOf(0.05), 0.0, sustain, 0.0, keyToHold, keyToDecay};
}

TEST(SoundFontModel, EnvelopesFollowTheirStages)
{
    constexpr double rate = 1000.0;
    const struct {
        const char* what;
        bool volume;
        int key;
        SoundFontEnvelope::Times times;
        int releaseAt; // samples after the start, or -1
        int at;
        EnvelopeStage stage;
        double x;
    } cases[] = {
        {"in the delay", true, 60, shape(500), -1, 50, EnvelopeStage::delay, 0.0},
        {"half the attack", true, 60, shape(500), -1, 150, EnvelopeStage::attack, 0.5},
        {"holding", true, 60, shape(500), -1, 220, EnvelopeStage::hold, 1.0},
        {"a quarter of the range into the decay", true, 60, shape(500), -1, 500, EnvelopeStage::decay, 0.75},
        {"at the sustain", true, 60, shape(500), -1, 900, EnvelopeStage::sustain, 0.5},
        {"releasing from the sustain", true, 60, shape(500), 1000, 1200, EnvelopeStage::release, 0.3},
        {"released to the end", true, 60, shape(500), 1000, 1501, EnvelopeStage::finished, 0.0},
        {"a key an octave up decays in half the time", true, 72, shape(500, 0.0, 100.0), -1, 375,
         EnvelopeStage::decay, 0.75},
        {"a key an octave down holds twice as long", true, 48, shape(500, 100.0, 0.0), -1, 290, EnvelopeStage::hold,
         1.0},
        {"released in the attack: the same amplitude in dB", true, 60, shape(500), 150, 150, EnvelopeStage::release,
         1.0 + 20.0 * std::log10(0.5) / 96.0},
        {"modulation envelope's sustain per mille", false, 60, shape(250), -1, 2000, EnvelopeStage::sustain, 0.75},
        // The modulation envelope's attack is convex: released halfway, it goes on from the
        // convex curve's value there, 96 dB of the squared x above its floor.
        {"modulation envelope released in the attack", false, 60, shape(250), 150, 250, EnvelopeStage::release,
         1.0 + 20.0 / 96.0 * std::log10(0.25) - 0.1},
    };
    for (const auto& c : cases) {
        SoundFontEnvelope envelope;
        envelope.start(c.times, c.key, c.volume, rate);
        int time = 0;
        while (time < c.at) {
            int step = std::min(16, c.at - time);
            if (c.releaseAt > time && c.releaseAt < time + step)
                step = c.releaseAt - time;
            envelope.advance(step);
            time += step;
            if (time == c.releaseAt)
                envelope.release();
        }
        EXPECT_EQ(envelope.stage(), c.stage) << c.what;
        EXPECT_NEAR(envelope.value(), c.x, 1e-9) << c.what;
    }

    // The modulation envelope's output: convex in the attack, x itself after it.
    SoundFontEnvelope modulation;
    modulation.start(shape(250), 60, false, rate);
    modulation.advance(150);
    EXPECT_NEAR(modulation.output(), 1.0 + 20.0 / 96.0 * std::log10(0.25), 1e-12);
    modulation.advance(100);
    EXPECT_EQ(modulation.stage(), EnvelopeStage::decay);
    EXPECT_EQ(modulation.output(), modulation.value());

    // The volume envelope's gain: linear in the attack, 96 dB over the range after it.
    SoundFontEnvelope envelope;
    envelope.start(shape(500), 60, true, rate);
    envelope.advance(150);
    EXPECT_NEAR(envelope.gain(), 0.5, 1e-9);
    envelope.advance(350);
    EXPECT_NEAR(envelope.gain(), std::pow(10.0, -96.0 * 0.25 / 20.0), 1e-12);
}

TEST(SoundFontModel, ModulatorSourcesMapByDirectionPolarityAndCurve)
{
    ControllerState controllers;
    controllers.cc[2] = 96;
    controllers.pitchWheel = 0;
    const ModulatorInputs in{&controllers, 96, 64, 0};
    const auto concave = [](double u) { return modulatorCurve(1, u); };
    const struct {
        uint16_t source;
        bool amountSource;
        double expected;
    } cases[] = {
        {0x0002, false, 0.5},                    // velocity 64, linear
        {0x0102, false, 0.5},                    // the same, maximum to minimum
        {0x0003, false, 0.75},                   // key 96
        {0x0403, false, concave(0.75)},          // key, concave
        {0x0503, false, concave(0.25)},          // key, concave, maximum to minimum
        {0x0C03, false, 1.0},                    // key, switch
        {0x0203, false, 0.5},                    // key, bipolar linear
        {0x0603, false, concave(0.5)},           // key, bipolar concave: the curve from the middle
        {0x0703, false, -concave(0.5)},          // the same, maximum to minimum
        {0x0E03, false, 1.0},                    // key, bipolar switch
        {0x020E, false, -1.0},                   // the pitch wheel at its bottom
        {0x0082, false, 0.75},                   // CC 2 at 96
        {0x0000, false, 0.0},                    // no source
        {0x0000, true, 1.0},                     // no amount source
    };
    for (const auto& c : cases)
        EXPECT_NEAR(modulatorSourceValue(c.source, in, c.amountSource), c.expected, 1e-12) << std::hex << c.source;
}

TEST(SoundFontModel, ModulatorsSumOverTheDefaults)
{
    ControllerState controllers;
    controllers.bendRangeCents = 1200;
    controllers.pitchWheel = 16383;
    controllers.cc[kCcPan] = 0;
    controllers.cc[kCcModulation] = 64;
    Zone zone;
    ModulatorInputs in{&controllers, 60, 127, 0};
    double offsets[sf2::generatorCount];
    sumModulators(zone, in, offsets);
    // The pitch wheel bends by the range the registered parameter set, as the controllers' law.
    EXPECT_NEAR(offsets[sf2::initialPitch], pitchBendCents(controllers), 1e-9);
    EXPECT_NEAR(offsets[sf2::pan], -500.0, 1e-9); // CC 10 at 0 pans fully left, as FluidSynth has it
    EXPECT_NEAR(offsets[sf2::vibLfoToPitch], 25.0, 1e-9);
    const double velocityAndLevels = 960.0 * (modulatorCurve(1, 1.0 / 128.0) + modulatorCurve(1, 28.0 / 128.0) +
                                              modulatorCurve(1, 1.0 / 128.0));
    EXPECT_NEAR(offsets[sf2::initialAttenuation], velocityAndLevels, 1e-9);
    EXPECT_EQ(offsets[sf2::initialFilterFc], 0.0);

    // A zone that switches the velocity default off, deepens the wheel's vibrato and adds an
    // absolute one from CC 2 to the cut-off.
    zone.modulators = {{0x0502, 0, sf2::initialAttenuation, 0, 0},
                       {0x0081, 0, sf2::vibLfoToPitch, 0, 100},
                       {0x0282, 0, sf2::initialFilterFc, sf2::modulatorTransformAbsolute, -1200}};
    controllers.cc[2] = 0;
    sumModulators(zone, in, offsets);
    EXPECT_NEAR(offsets[sf2::vibLfoToPitch], 50.0, 1e-9);
    EXPECT_NEAR(offsets[sf2::initialAttenuation], 960.0 * (modulatorCurve(1, 28.0 / 128.0) + modulatorCurve(1, 1.0 / 128.0)),
                1e-9);
    EXPECT_NEAR(offsets[sf2::initialFilterFc], 1200.0, 1e-9);
}

} // namespace
} // namespace wenola
