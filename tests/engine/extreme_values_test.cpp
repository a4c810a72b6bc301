// Banks at the edges of the 16-bit generator values, and engine state that is no longer a finite
// number: the output stays finite, and a later ordinary note plays clean.
#include "banks/Sf2Reader.hpp"
#include "engine/SoundEngine.hpp"
#include "support/Sf2Writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace wenola {
namespace {

using test::sf2Gen;
using test::sf2Range;

// Samples per second handed to prepare(). The counts given to renderPeak() are at this rate, so
// 4800 samples last a tenth of a second and 48000 last one second.
constexpr double kRate = 48000.0;

// Sends the description through the writer and then the reader, so a test plays zones as the
// reader builds them. The engine is handed raw pointers into the result, so the caller has to keep
// it alive while the engine plays. A failed parse is recorded and the bank still returned, since
// ASSERT_TRUE cannot be used in a function that returns a value.
std::unique_ptr<Bank> parsed(const test::Sf2Bank& written)
{
    const test::Bytes bytes = test::writeSf2(written);
    auto bank = std::make_unique<Bank>();
    std::string message;
    EXPECT_TRUE(parseSf2Image(bytes.data(), bytes.size(), *bank, message)) << message;
    return bank;
}

// Renders count samples; the largest magnitude, or infinity once any sample is not finite.
double renderPeak(SoundEngine& engine, int count)
{
    std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
    engine.render(left.data(), right.data(), count);
    double peak = 0.0;
    for (int i = 0; i < count; ++i) {
        // This check has to come before std::max: comparisons with a NaN are false, so
        // std::max(peak, NaN) would hand back the old peak and the bad sample would go unnoticed.
        if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
            return HUGE_VAL;
        // The two channels are added, so sound on one side only still counts, and the peak can
        // reach twice the level of a single channel.
        peak = std::max(peak, std::fabs(double(left[i])) + std::fabs(double(right[i])));
    }
    return peak;
}

// The ordinary preset in a drawer after whatever came before: it must sound, and only finite.
void expectCleanOrdinaryNote(SoundEngine& engine, const Bank& plain, const char* what)
{
    // The engine is not prepared again, so whatever the earlier notes left in its stages is still
    // there. The short render lets the fades run before the preset changes; its peak is not looked
    // at.
    engine.allSoundOff();
    renderPeak(engine, 4800);
    engine.setDrawerPreset(0, &plain, &plain.presets[0]);
    engine.noteOn(60, kHolderMidi, 1.0);
    const double peak = renderPeak(engine, 9600);
    // Both checks are needed: renderPeak() reports a bad sample as infinity, which would pass the
    // loudness check below, while pure silence would pass this one.
    EXPECT_TRUE(std::isfinite(peak)) << what << ": a later ordinary note is not finite";
    EXPECT_GT(peak, 1e-3) << what << ": a later ordinary note is silent";
    engine.noteOff(60, kHolderMidi);
}

// Each generator at an extreme value on both levels (instrument zone and preset zone), so the
// two add up beyond what one 16-bit value holds. The voice keeps its values where its formulas
// are sound: nothing it makes needs the engine's guards against values that are not finite.
TEST(ExtremeValues, ZonesAtTheEdgesOfTheGeneratorValuesRenderFinite)
{
    struct Case {
        const char* what;
        std::vector<test::Sf2Gen> generators;
    };
    // With both levels added, 32767 comes to 65534 and -32768 to -65536. Cases with several
    // generators put extremes together in one voice, such as the highest cut-off with the lowest
    // resonance.
    const std::vector<Case> cases = {
        {"filter resonance -32768", {sf2Gen(sf2::initialFilterQ, -32768)}},
        {"cut-off 3000, resonance -32768", {sf2Gen(sf2::initialFilterFc, 3000), sf2Gen(sf2::initialFilterQ, -32768)}},
        {"filter resonance 32767", {sf2Gen(sf2::initialFilterQ, 32767)}},
        {"cut-off -32768", {sf2Gen(sf2::initialFilterFc, -32768)}},
        {"cut-off 32767, resonance -32768", {sf2Gen(sf2::initialFilterFc, 32767), sf2Gen(sf2::initialFilterQ, -32768)}},
        {"cut-off 6000, resonance 32767", {sf2Gen(sf2::initialFilterFc, 6000), sf2Gen(sf2::initialFilterQ, 32767)}},
        {"attenuation -32768", {sf2Gen(sf2::initialAttenuation, -32768)}},
        {"attenuation 32767", {sf2Gen(sf2::initialAttenuation, 32767)}},
        {"times 32767",
         {sf2Gen(sf2::delayVolEnv, 32767), sf2Gen(sf2::attackVolEnv, 32767), sf2Gen(sf2::holdVolEnv, 32767),
          sf2Gen(sf2::decayVolEnv, 32767), sf2Gen(sf2::releaseVolEnv, 32767)}},
        {"times -32768",
         {sf2Gen(sf2::delayVolEnv, -32768), sf2Gen(sf2::attackVolEnv, -32768), sf2Gen(sf2::holdVolEnv, -32768),
          sf2Gen(sf2::decayVolEnv, -32768), sf2Gen(sf2::releaseVolEnv, -32768)}},
        {"attack and hold 32767, sustain -32768",
         {sf2Gen(sf2::attackVolEnv, 32767), sf2Gen(sf2::holdVolEnv, 32767), sf2Gen(sf2::sustainVolEnv, -32768)}},
        {"sustain 32767, decay -32768", {sf2Gen(sf2::sustainVolEnv, 32767), sf2Gen(sf2::decayVolEnv, -32768)}},
        {"pitch up: coarse and fine 32767", {sf2Gen(sf2::coarseTune, 32767), sf2Gen(sf2::fineTune, 32767)}},
        {"pitch down: coarse and fine -32768", {sf2Gen(sf2::coarseTune, -32768), sf2Gen(sf2::fineTune, -32768)}},
        {"scale tuning 32767", {sf2Gen(sf2::scaleTuning, 32767)}},
        {"scale tuning -32768", {sf2Gen(sf2::scaleTuning, -32768)}},
        {"root key 32767, scale tuning 32767", {sf2Gen(sf2::overridingRootKey, 32767), sf2Gen(sf2::scaleTuning, 32767)}},
        {"root key 32767, scale tuning -32768", {sf2Gen(sf2::overridingRootKey, 32767), sf2Gen(sf2::scaleTuning, -32768)}},
        {"pan 32767", {sf2Gen(sf2::pan, 32767)}},
        {"pan -32768", {sf2Gen(sf2::pan, -32768)}},
        {"LFO and envelope routings 32767",
         {sf2Gen(sf2::modLfoToPitch, 32767), sf2Gen(sf2::vibLfoToPitch, 32767), sf2Gen(sf2::modEnvToPitch, 32767),
          sf2Gen(sf2::modLfoToFilterFc, 32767), sf2Gen(sf2::modEnvToFilterFc, 32767),
          sf2Gen(sf2::modLfoToVolume, 32767), sf2Gen(sf2::freqModLfo, 32767), sf2Gen(sf2::freqVibLfo, 32767)}},
        {"LFO and envelope routings -32768",
         {sf2Gen(sf2::modLfoToPitch, -32768), sf2Gen(sf2::vibLfoToPitch, -32768), sf2Gen(sf2::modEnvToPitch, -32768),
          sf2Gen(sf2::modLfoToFilterFc, -32768), sf2Gen(sf2::modEnvToFilterFc, -32768),
          sf2Gen(sf2::modLfoToVolume, -32768), sf2Gen(sf2::freqModLfo, -32768), sf2Gen(sf2::delayModLfo, -32768)}},
        {"key scaling of both envelopes 32767",
         {sf2Gen(sf2::keynumToVolEnvHold, 32767), sf2Gen(sf2::keynumToVolEnvDecay, 32767),
          sf2Gen(sf2::keynumToModEnvHold, 32767), sf2Gen(sf2::keynumToModEnvDecay, 32767)}},
        {"key scaling of both envelopes -32768",
         {sf2Gen(sf2::keynumToVolEnvHold, -32768), sf2Gen(sf2::keynumToVolEnvDecay, -32768),
          sf2Gen(sf2::keynumToModEnvHold, -32768), sf2Gen(sf2::keynumToModEnvDecay, -32768)}},
    };
    const std::unique_ptr<Bank> plain = parsed(test::simpleSf2Bank());
    for (const float model : {0.0f, 1.0f})
    for (const Case& c : cases) {
        // The messages below name only the case, so the trace tells which of the two passes over
        // the list failed.
        SCOPED_TRACE(model == 0.0f ? "the design's model" : "the whole SoundFont model");
        // A fresh copy each time keeps the generators of earlier cases from piling up in the
        // zones.
        test::Sf2Bank written = test::simpleSf2Bank();
        for (const test::Sf2Gen& gen : c.generators) {
            written.instruments[0].zones[0].generators.push_back(gen);
            if (gen.number != sf2::overridingRootKey) // an instrument-level generator only
                written.presets[0].zones[0].generators.push_back(gen);
        }
        // Declared before the engine, so it is destroyed after the engine that was given pointers
        // into it.
        const std::unique_ptr<Bank> hostile = parsed(written);
        // A failure here ends the whole test and not just this case, because presets[0] is read
        // below.
        ASSERT_FALSE(hostile->presets.empty()) << c.what;

        auto engine = std::make_unique<SoundEngine>();
        engine->settings[kSoundModel] = model;
        engine->prepare(kRate);
        engine->setDrawerPreset(0, hostile.get(), &hostile->presets[0]);
        // Keys 0 and 127 are the ends of the keyboard, where scale tuning and key scaling move the
        // values furthest. Key 60 covers the soft end: 0.01 * 127 = 1.27, which plays as MIDI
        // velocity 1.
        for (int key : {0, 60, 127})
            engine->noteOn(key, kHolderMidi, key == 60 ? 0.01 : 1.0);
        EXPECT_TRUE(std::isfinite(renderPeak(*engine, 4800))) << c.what << ": held notes";
        // Only key 0 is let go, so the next render mixes one released note with two that are still
        // held.
        engine->noteOff(0, kHolderMidi);
        EXPECT_TRUE(std::isfinite(renderPeak(*engine, 4800))) << c.what << ": released";
        // Finite output could also come from a guard that silenced a bad value, so the counter has
        // to be zero as well. It is read before the ordinary note, so a count can only come from
        // the extreme zones.
        EXPECT_EQ(engine->nonFiniteSilenced, 0u) << c.what;
        expectCleanOrdinaryNote(*engine, *plain, c.what);
    }
}

// No bank brings these about; the engine still puts each stage back to silence rather than let a
// value that is not a number spread to the output and stay there.
TEST(ExtremeValues, StateThatIsNoLongerFiniteIsSilencedNotSpread)
{
    struct Case {
        const char* what;
        std::function<void(SoundEngine&)> poison;
        float model = 0.0f; // the voice model whose state is spoiled
    };
    // The lambdas capture this by reference, so it has to live as long as the list of cases.
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"a voice's filter history",
         [&](SoundEngine& e) {
             // The comma joins the assignments into one statement, so the condition covers
             // filterOn too. Turning the filter on makes the voice use the history that was just
             // spoiled.
             for (Voice& v : e.voices)
                 if (v.active)
                     v.y1 = v.x1 = nan, v.filterOn = true;
         }},
        {"a voice's level", [&](SoundEngine& e) { e.voices[0].peakLevel = e.voices[0].decayDistance = HUGE_VAL; }},
        {"a whole-model voice's filter history",
         [&](SoundEngine& e) {
             // This loop has no check for active voices: all slots are spoiled, including the one
             // that plays the note.
             for (SoundFontVoice& s : e.soundFontVoices)
                 s.y1 = s.x1 = nan, s.filterOn = true;
         },
         1.0f},
        {"a drawer's low-pass history", [&](SoundEngine& e) { e.buses[0].lowPass.left.y1 = nan; }},
        {"a drawer's dynamics", [&](SoundEngine& e) { e.buses[0].stage1.lookAheadLeft[3] = static_cast<float>(nan); }},
        {"a drawer's vibrato line", [&](SoundEngine& e) { e.buses[0].vibratoRight.buffer.assign(e.buses[0].vibratoRight.buffer.size(), static_cast<float>(nan)); }},
        {"the echo line", [&](SoundEngine& e) { e.aura.echoLineA.buffer.assign(e.aura.echoLineA.buffer.size(), static_cast<float>(nan)); }},
        {"the output dynamics", [&](SoundEngine& e) { e.aura.output.gain = nan; }},
    };
    const std::unique_ptr<Bank> plain = parsed(test::simpleSf2Bank());
    test::Sf2Bank filtered = test::simpleSf2Bank();
    // 8000 absolute cents is about 831 Hz, so the note starts with a real low-pass cut-off before
    // the filter cases spoil it.
    filtered.instruments[0].zones[0].generators.push_back(sf2Gen(sf2::initialFilterFc, 8000));
    const std::unique_ptr<Bank> withFilter = parsed(filtered);
    for (const Case& c : cases) {
        auto engine = std::make_unique<SoundEngine>();
        engine->settings[kSoundModel] = c.model;
        engine->prepare(kRate);
        // The aura and its echo are switched on for all cases, so that the spoiled echo line is
        // part of the signal path.
        engine->settings[kAuraOn] = 1.0f;
        engine->settings[kEchoAmount] = 0.5f;
        engine->setDrawerPreset(0, withFilter.get(), &withFilter->presets[0]);
        engine->noteOn(60, kHolderMidi, 1.0);
        // Ten milliseconds of sound first, so the value is spoiled in a running engine in the
        // middle of a note.
        renderPeak(*engine, 480);
        c.poison(*engine);
        // A full second gives a bad value deep in a delay line time to come round to the output.
        EXPECT_TRUE(std::isfinite(renderPeak(*engine, 48000))) << c.what;
        // A count above zero proves that the spoiled value reached a guard; finite output alone
        // could mean that it was never read.
        EXPECT_GT(engine->nonFiniteSilenced, 0u) << c.what;
        expectCleanOrdinaryNote(*engine, *plain, c.what);
    }
}

} // namespace
} // namespace wenola
