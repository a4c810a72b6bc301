// The whole SoundFont model as the engine's voices play it, read where the voices leave their
// sums (before the drawers' dynamics): pitch from the generators, modulators and LFOs, the
// volume envelope's level in the dB domain, FluidSynth's reading of the low-pass, and releases.
#include "EngineFixture.hpp"
#include "banks/Sf2Format.hpp"
#include "engine/SoundFontUnits.hpp"
#include "support/SignalMeasures.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace wenola {
namespace {

constexpr double kRate = 48000.0;
constexpr double kRootHz = 441.0; // the fixture's sample: 100-sample periods at 44.1 kHz, key 60

// The sine preset in the whole model, its zone changed by `change`.
struct WholeModel : test::SineEngine {
    explicit WholeModel(const std::function<void(Zone&)>& change = {})
        : SineEngine(kRate)
    {
        engine->settings[kSoundModel] = 1.0f;
        if (change)
            change(bank.presets[0].zones[0]);
    }
    Zone& zone() { return bank.presets[0].zones[0]; }

    // count samples of the drawer's voice sum (left + right), control updates every period.
    std::vector<float> play(int count)
    {
        std::vector<float> sum;
        for (int done = 0; done < count; done += kControlPeriod) {
            engine->controlUpdate(false);
            engine->renderVoices(kControlPeriod);
            for (int j = 0; j < kControlPeriod; ++j)
                sum.push_back(static_cast<float>(engine->busBlock[0][0][j] + engine->busBlock[0][1][j]));
        }
        return sum;
    }
    const Voice& firstVoice() const { return engine->voices[0]; }
};

void setGenerator(Zone& zone, uint16_t number, int value) { zone.generators[number] = static_cast<int16_t>(value); }

double centsOf(const std::vector<float>& x, size_t from)
{
    return test::centsBetween(test::frequencyHz(x.data() + from, x.size() - from, kRate), kRootHz);
}

TEST(SoundFontVoice, PitchFollowsGeneratorsModulatorsAndTheWheel)
{
    const struct {
        const char* what;
        std::function<void(Zone&)> change;
        int key;
        std::function<void(SoundEngine&)> play;
        double cents;
    } cases[] = {
        {"the root key", {}, 60, {}, 0.0},
        {"a fifth up", {}, 67, {}, 700.0},
        {"half the scale tuning", [](Zone& z) { setGenerator(z, sf2::scaleTuning, 50); }, 72, {}, 600.0},
        {"the key override", [](Zone& z) { setGenerator(z, sf2::keynum, 60); }, 72, {}, 0.0},
        {"the modulation envelope held at its top", [](Zone& z) {
             setGenerator(z, sf2::modEnvToPitch, 1200);
             setGenerator(z, sf2::sustainModEnv, 0);
         }, 60, {}, 1200.0},
        {"the pitch wheel at its top", {}, 60, [](SoundEngine& e) { e.pitchWheel(16383); }, 200.0 * 8191.0 / 8192.0},
        {"a wider bend range", {}, 60, [](SoundEngine& e) {
             e.controlChange(101, 0);
             e.controlChange(100, 0);
             e.controlChange(6, 12);
             e.pitchWheel(0);
         }, -1200.0},
        {"a modulator from the key to the fine tuning", [](Zone& z) {
             z.modulators = {{sf2::modulatorSourceKey, 0, sf2::fineTune, 0, 64}}; // 64 x key / 128
         }, 60, {}, 30.0},
    };
    for (const auto& c : cases) {
        WholeModel model(c.change);
        if (c.play)
            c.play(*model.engine);
        model.engine->noteOn(c.key, kHolderMidi, 1.0);
        const std::vector<float> x = model.play(9600);
        EXPECT_NEAR(centsOf(x, 2400), c.cents, 1.0) << c.what;
    }
}

TEST(SoundFontVoice, VibratoLfoAndTheModulationWheel)
{
    // The vibrato LFO at 5 Hz: 20 cents of its own, and the wheel's default 50 cents at 127.
    WholeModel model([](Zone& z) {
        setGenerator(z, sf2::vibLfoToPitch, 20);
        setGenerator(z, sf2::freqVibLfo, static_cast<int>(std::lround(1200.0 * std::log2(5.0 / 8.176))));
    });
    model.engine->noteOn(60, kHolderMidi, 1.0);
    std::vector<float> x = model.play(48000);
    test::PitchSwing swing = test::pitchSwing(x.data() + 4800, x.size() - 4800, kRate, kRootHz);
    EXPECT_NEAR(swing.highestCents, 20.0, 3.0);
    EXPECT_NEAR(swing.lowestCents, -20.0, 3.0);

    model.engine->controlChange(1, 127);
    x = model.play(48000);
    swing = test::pitchSwing(x.data() + 4800, x.size() - 4800, kRate, kRootHz);
    const double depth = 20.0 + 50.0 * 127.0 / 128.0;
    EXPECT_NEAR(swing.highestCents, depth, 3.0);
    EXPECT_NEAR(swing.lowestCents, -depth, 3.0);
}

TEST(SoundFontVoice, VolumeEnvelopeFallsLinearlyInDecibels)
{
    // Decay over 1 s to silence; the generator's attenuation counts 0.4 cB a unit.
    WholeModel model([](Zone& z) {
        setGenerator(z, sf2::decayVolEnv, 0);
        setGenerator(z, sf2::sustainVolEnv, 1000);
        setGenerator(z, sf2::initialAttenuation, 100);
    });
    model.engine->noteOn(60, kHolderMidi, 1.0);
    // The default modulators of velocity 127, channel volume 100 and expression 127.
    const double defaultsCentibels =
        960.0 * (modulatorCurve(1, 1.0 / 128.0) + modulatorCurve(1, 28.0 / 128.0) + modulatorCurve(1, 1.0 / 128.0));
    // The passband of the low-pass left open: 1.505 dB up (see LowPassAsFluidSynthReadsCutOffAndQ).
    const double peakDb = -(40.0 + defaultsCentibels) / 10.0 + 1.505;
    for (double seconds : {0.1, 0.25, 0.5}) {
        const int samples = static_cast<int>(seconds * kRate) - static_cast<int>(model.firstVoice().time);
        model.play(samples);
        const double levelDb = 20.0 * std::log10(model.firstVoice().currentLevel);
        // One stretch behind, as the level moves across each stretch.
        EXPECT_NEAR(levelDb, peakDb - 96.0 * seconds, 0.05) << seconds << " s";
    }
    // Past the decay's end it is silent, and the voice ends.
    model.play(30000);
    EXPECT_FALSE(model.firstVoice().active);
}

TEST(SoundFontVoice, TremoloOnlyTakesAwayFromTheEnvelopesLevel)
{
    // The modulation LFO at 5 Hz on the volume, as FluidSynth adds it: the envelope's full level
    // is never exceeded, and the amount is held to its generator range (96 dB), so a hostile
    // bank cannot make a voice louder than its envelope.
    const double defaultsCentibels =
        960.0 * (modulatorCurve(1, 1.0 / 128.0) + modulatorCurve(1, 28.0 / 128.0) + modulatorCurve(1, 1.0 / 128.0));
    const double fullDb = -defaultsCentibels / 10.0 + 1.505;
    const struct {
        int amount;
        double lowestDb;
    } cases[] = {{60, fullDb - 6.0}, {-60, fullDb - 6.0}, {32767, fullDb - 96.0}, {-32768, fullDb - 96.0}};
    for (const auto& c : cases) {
        WholeModel model([&](Zone& z) {
            setGenerator(z, sf2::modLfoToVolume, c.amount);
            setGenerator(z, sf2::freqModLfo, static_cast<int>(std::lround(1200.0 * std::log2(5.0 / 8.176))));
        });
        model.engine->noteOn(60, kHolderMidi, 1.0);
        model.play(4800);
        double highest = -1e9, lowest = 1e9;
        for (int stretch = 0; stretch < 48000 / kControlPeriod; ++stretch) {
            model.play(kControlPeriod);
            const double levelDb = 20.0 * std::log10(std::max(model.firstVoice().currentLevel, 1e-12));
            highest = std::max(highest, levelDb);
            lowest = std::min(lowest, levelDb);
        }
        EXPECT_NEAR(highest, fullDb, 0.05) << c.amount;
        // The LFO is read once per control period, so its trough may be missed by half a
        // period's move of the triangle (four depths a cycle).
        const double missDb = (fullDb - c.lowestDb) * 4.0 * 5.0 * (kSoundFontControlPeriod / 2.0) / kRate;
        EXPECT_NEAR(lowest, c.lowestDb, 0.3 + missDb) << c.amount;
    }
}

TEST(SoundFontVoice, LowPassAsFluidSynthReadsCutOffAndQ)
{
    const double cutoffCents = 1200.0 * std::log2(kRootHz / kAbsoluteCentsReferenceHz);
    // Q is read 3.01 dB lower (a Q of 0 is the flat Butterworth response, 3.01 dB down at the
    // cut-off) and the passband moves by half of it (at Q 0 up by 1.505 dB, as the open voice
    // compared with has it too).
    const struct {
        const char* what;
        int q;
        double cutoffCents;
        double gainDb;
    } cases[] = {
        {"Q 0 at the cut-off", 0, cutoffCents, -3.01},
        {"Q 10 dB: a 6.99 dB hump, halved", 100, cutoffCents, 6.99 - 6.99 / 2.0 - 1.505},
        {"Q 0 an octave above the tone", 0, cutoffCents + 1200.0, -10.0 * std::log10(1.0 + 1.0 / 16.0)},
    };
    WholeModel open;
    open.engine->noteOn(60, kHolderMidi, 1.0);
    const std::vector<float> reference = open.play(19200);
    for (const auto& c : cases) {
        WholeModel model([&](Zone& z) {
            setGenerator(z, sf2::initialFilterFc, static_cast<int>(std::lround(c.cutoffCents)));
            setGenerator(z, sf2::initialFilterQ, c.q);
        });
        model.engine->noteOn(60, kHolderMidi, 1.0);
        const std::vector<float> x = model.play(19200);
        const double gainDb = test::rmsDb(x.data() + 9600, 9600) - test::rmsDb(reference.data() + 9600, 9600);
        // The rounded cut-off in whole cents moves the response by a few hundredths of a dB.
        EXPECT_NEAR(gainDb, c.gainDb, 0.1) << c.what;
    }
}

TEST(SoundFontVoice, ReleasesEndTheVoice)
{
    const struct {
        const char* what;
        int releaseTimecents;
        bool fast;
        int activeAfter, endedAfter; // samples after the release; activeAfter 0: not checked
    } cases[] = {
        {"the shortest release", -12000, false, 0, kSoundFontControlPeriod},
        {"a release of 0.1 s from the top", static_cast<int>(std::lround(1200.0 * std::log2(0.1))), false, 4700, 4900},
        {"a fast fade of 30 ms", 0, true, 1400, 1500},
    };
    for (const auto& c : cases) {
        WholeModel model([&](Zone& z) { setGenerator(z, sf2::releaseVolEnv, c.releaseTimecents); });
        model.engine->noteOn(60, kHolderMidi, 1.0);
        model.play(4800);
        if (c.fast)
            model.engine->releaseVoice(0, true);
        else
            model.engine->noteOff(60, kHolderMidi);
        if (c.activeAfter > 0) {
            model.play(c.activeAfter);
            EXPECT_TRUE(model.firstVoice().active) << c.what;
        }
        model.play(c.endedAfter - c.activeAfter);
        EXPECT_FALSE(model.firstVoice().active) << c.what;
    }
}

TEST(SoundFontVoice, ReverbSendFeedsTheSharedReverbWhileTheAuraIsOn)
{
    // A short note, then silence: what sounds half a second after it is the shared reverb's tail,
    // which the zone's own send feeds with the Aura on and the shared-reverb setting at 0
    // (without it, only the drawer's and the output's faint leftovers, below -120 dB).
    const struct {
        int send;
        bool auraOn;
        bool tail;
    } cases[] = {{500, true, true}, {0, true, false}, {500, false, false}};
    for (const auto& c : cases) {
        WholeModel model([&](Zone& z) { setGenerator(z, sf2::reverbEffectsSend, c.send); });
        model.engine->settings[kAuraOn] = c.auraOn ? 1.0f : 0.0f;
        model.engine->settings[kSharedReverb] = 0.0f;
        model.engine->controlUpdate(true);
        model.engine->noteOn(60, kHolderMidi, 1.0);
        std::vector<float> left, right;
        model.render(left, right, 4800);
        model.engine->noteOff(60, kHolderMidi);
        model.render(left, right, 48000);
        double tail = 0.0;
        for (size_t i = 36000; i < left.size(); ++i)
            tail = std::max({tail, std::fabs(double(left[i])), std::fabs(double(right[i]))});
        if (c.tail)
            EXPECT_GT(tail, 1e-4) << c.send << (c.auraOn ? " with the Aura" : " without the Aura");
        else
            EXPECT_LT(tail, 1e-6) << c.send << (c.auraOn ? " with the Aura" : " without the Aura");
    }
}

} // namespace
} // namespace wenola
