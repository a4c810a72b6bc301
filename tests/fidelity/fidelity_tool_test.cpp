// The note-by-note comparison tool: its pitch, level and centroid measures on synthetic signals
// (sines of known frequency, a known gain step, a known spectrum), the comparison of a note pair
// against the goals, the quieter bank copy, the notes' MIDI file and the record lines.
#include "Measures.hpp"
#include "MidiFile.hpp"
#include "NotePlan.hpp"
#include "QuietBank.hpp"
#include "Report.hpp"
#include "support/Sf2Writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace wenola::fidelity {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPitchAccuracyCents = 0.1; // the estimator's error on a clean tone
const size_t kNoteFrames = size_t(kComparedSeconds * kRate);

struct Partial {
    double hz;
    double amplitude;
};

// A stereo note of partials; gainDb(t) shapes it and centsAt(t) bends its pitch.
struct Note {
    std::vector<float> left, right;
};
template <typename Gain, typename Cents>
Note makeNote(const std::vector<Partial>& partials, Gain gainDb, Cents centsAt, size_t frames = kNoteFrames)
{
    Note note{std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<double> phase(partials.size(), 0.0);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double bend = std::exp2(centsAt(t) / 1200.0);
        double value = 0.0;
        for (size_t p = 0; p < partials.size(); ++p) {
            value += partials[p].amplitude * std::sin(phase[p]);
            phase[p] += 2.0 * M_PI * partials[p].hz * bend / kRate;
        }
        note.left[i] = note.right[i] = float(value * std::pow(10.0, gainDb(t) / 20.0));
    }
    return note;
}
Note steadyNote(const std::vector<Partial>& partials, double gainDb = 0.0)
{
    return makeNote(partials, [=](double) { return gainDb; }, [](double) { return 0.0; });
}

// One analysis frame of a note (its left channel) from the given sample on.
std::vector<double> window(const Note& note, size_t first)
{
    std::vector<double> w(size_t(kFrameSeconds * kRate));
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = note.left[first + i];
    return w;
}

NoteComparison compare(const Note& plugin, const Note& reference, double offsetDb = 0.0)
{
    return compareNote(plugin.left.data(), plugin.right.data(), reference.left.data(), reference.right.data(),
                       kNoteFrames, kRate, offsetDb);
}

TEST(FidelityMeasures, PitchOfSinesOfKnownFrequencyAndOfNoise)
{
    // The notes the comparison plays (keys 36, 60, 84), a low one and one with a strong octave.
    const struct {
        std::vector<Partial> partials;
        double fundamentalHz;
    } cases[] = {
        {{{65.406, 0.1}}, 65.406},
        {{{261.626, 0.1}}, 261.626},
        {{{1046.5, 0.1}}, 1046.5},
        {{{41.0, 0.1}}, 41.0},
        {{{220.0, 0.05}, {440.0, 0.1}, {660.0, 0.05}}, 220.0},
    };
    for (const auto& c : cases) {
        const Note note = steadyNote(c.partials);
        const double period = pitchPeriod(window(note, kNoteFrames / 2), kRate);
        ASSERT_GT(period, 0.0) << c.fundamentalHz;
        EXPECT_NEAR(1200.0 * std::log2(kRate / period / c.fundamentalHz), 0.0, kPitchAccuracyCents) << c.fundamentalHz;
        // The same tone 7 cents higher, read near the first tone's period.
        const Note higher = makeNote(c.partials, [](double) { return 0.0; }, [](double) { return 7.0; });
        const double near = pitchPeriodNear(window(higher, kNoteFrames / 2), period, 200.0);
        EXPECT_NEAR(1200.0 * std::log2(period / near), 7.0, kPitchAccuracyCents) << c.fundamentalHz;
        // Fading by 20 dB within the frame (a fast decay, the other player's attack) leaves the
        // period as it is; plain YIN reads such a tone 10 cents flat at 65 Hz.
        const Note steady = steadyNote(c.partials);
        const Note fading = makeNote(c.partials, [](double t) { return -400.0 * t; }, [](double) { return 0.0; });
        const double steadyPeriod = pitchPeriod(window(steady, 0), kRate);
        const double fadingPeriod = pitchPeriodNear(window(fading, 0), steadyPeriod, 200.0);
        EXPECT_NEAR(1200.0 * std::log2(steadyPeriod / fadingPeriod), 0.0, kPitchAccuracyCents) << c.fundamentalHz;
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    std::vector<double> hiss(size_t(kFrameSeconds * kRate));
    for (double& v : hiss)
        v = noise(random);
    EXPECT_EQ(pitchPeriod(hiss, kRate), 0.0) << "noise has no pitch";
    EXPECT_EQ(pitchPeriod(std::vector<double>(hiss.size(), 0.0), kRate), 0.0) << "silence has no pitch";
}

TEST(FidelityMeasures, CentroidOfAKnownSpectrum)
{
    // Power-weighted: partials of powers a^2 at f give sum(f a^2) / sum(a^2).
    const struct {
        std::vector<Partial> partials;
    } cases[] = {
        {{{1000.0, 0.1}}},
        {{{500.0, 0.1}, {1500.0, 0.1}}},
        {{{200.0, 0.2}, {3000.0, 0.05}, {9000.0, 0.02}}},
    };
    for (const auto& c : cases) {
        double weighted = 0.0, total = 0.0;
        for (const Partial& p : c.partials) {
            weighted += p.hz * p.amplitude * p.amplitude;
            total += p.amplitude * p.amplitude;
        }
        const double centroid = spectralCentroidHz(window(steadyNote(c.partials), kNoteFrames / 2), kRate);
        EXPECT_NEAR(centroid / (weighted / total), 1.0, 0.01) << weighted / total;
    }
}

TEST(FidelityMeasures, LevelOfAKnownGainStep)
{
    const Note quiet = steadyNote({{440.0, 0.01}});
    EXPECT_NEAR(levelDb(quiet.left.data(), quiet.right.data(), 4800), 20.0 * std::log10(0.01 / std::sqrt(2.0)), 0.01);
    EXPECT_EQ(levelDb(std::vector<float>(100).data(), std::vector<float>(100).data(), 100), kSilenceDb);

    // The plug-in's note steps up by 3 dB at 1.0 s, on a frame boundary: every frame before
    // agrees, every frame after is 3 dB up.
    const Note reference = steadyNote({{440.0, 0.01}});
    const Note plugin = makeNote({{440.0, 0.01}}, [](double t) { return t < 1.0 ? 0.0 : 3.0; },
                                 [](double) { return 0.0; });
    const NoteComparison step = compare(plugin, reference);
    ASSERT_FALSE(step.silent);
    for (const FrameComparison& f : step.frames) {
        ASSERT_TRUE(f.active);
        EXPECT_NEAR(f.levelDifferenceDb, f.seconds < 1.0 ? 0.0 : 3.0, 0.01) << f.seconds;
    }
    EXPECT_TRUE(step.levelMisses);
    EXPECT_FALSE(step.pitchMisses);
    EXPECT_FALSE(step.centroidMisses);
    EXPECT_NEAR(step.frames[size_t(step.worstLevelFrame)].levelDifferenceDb, 3.0, 0.01);
}

// Each case: what the plug-in plays against a steady two-partial reference, and which goals it misses.
TEST(FidelityMeasures, NotePairsAgainstTheGoals)
{
    const std::vector<Partial> tone = {{261.626, 0.01}, {523.25, 0.005}};
    const auto flat = [](double) { return 0.0; };
    const struct {
        const char* name;
        Note plugin;
        double offsetDb;
        bool pitch, level, centroid;
    } cases[] = {
        {"the same note", steadyNote(tone), 0.0, false, false, false},
        {"a constant offset, taken out", steadyNote(tone, 4.17), 4.17, false, false, false},
        {"1 dB louder: within the goal", steadyNote(tone, 1.0), 0.0, false, false, false},
        {"2 dB quieter", steadyNote(tone, -2.0), 0.0, false, true, false},
        {"3 cents sharp: within the goal", makeNote(tone, flat, [](double) { return 3.0; }), 0.0, false, false, false},
        {"a vibrato of 10 cents", makeNote(tone, flat, [](double t) { return 10.0 * std::sin(2 * M_PI * 5 * t); }),
         0.0, true, false, false},
        {"6 cents sharp", makeNote(tone, flat, [](double) { return 6.0; }), 0.0, true, false, false},
        {"a pitch envelope falling 20 cents", makeNote(tone, flat, [](double t) { return 20.0 * std::exp(-4.0 * t); }),
         0.0, true, false, false},
        // A second partial twice as strong moves the power centroid from 366 Hz to 471 Hz.
        {"brighter", steadyNote({{261.626, 0.01}, {523.25, 0.01}}), 0.0, false, true, true},
        // 50 dB below the peak the notes differ wildly, but only above that is compared.
        {"a tail that differs below -40 dB",
         makeNote(tone, [](double t) { return t < 1.0 ? 0.0 : -50.0; },
                  [](double t) { return t < 1.0 ? 0.0 : 80.0; }),
         0.0, false, false, false},
        {"silent where the reference sounds", steadyNote(tone, -200.0), 0.0, false, true, false},
    };
    // The reference's tail is also 50 dB down in the tail case; elsewhere it is steady.
    for (const auto& c : cases) {
        const bool tail = std::string(c.name).find("tail") != std::string::npos;
        const Note reference = tail ? makeNote(tone, [](double t) { return t < 1.0 ? 0.0 : -50.0; }, flat)
                                    : steadyNote(tone);
        const NoteComparison note = compare(c.plugin, reference, c.offsetDb);
        EXPECT_FALSE(note.silent) << c.name;
        EXPECT_EQ(note.pitchMisses, c.pitch) << c.name;
        EXPECT_EQ(note.levelMisses, c.level) << c.name;
        EXPECT_EQ(note.centroidMisses, c.centroid) << c.name;
        EXPECT_NEAR(note.balanceDifferenceDb, 0.0, 0.01) << c.name;
    }
    const Note silence = steadyNote(tone, -200.0);
    EXPECT_TRUE(compare(silence, silence).silent);
}

TEST(FidelityMeasures, PitchDifferenceFollowsTheWaveformsDrift)
{
    // Where the two waveforms match, the pitch difference comes from how the reference drifts
    // against the plug-in: exact for a steady offset, and nought for the same bell-like tone
    // (partials at inharmonic ratios) a hundredth of a dB apart, whose periods an estimator reads
    // among several of like clarity.
    const std::vector<Partial> tone = {{261.626, 0.01}, {523.25, 0.005}};
    const NoteComparison sharp = compare(makeNote(tone, [](double) { return 0.0; }, [](double) { return 6.0; }),
                                         steadyNote(tone));
    int compared = 0;
    for (const FrameComparison& f : sharp.frames)
        if (f.hasPitch) {
            EXPECT_NEAR(f.pitchDifferenceCents, 6.0, 0.25) << f.seconds;
            ++compared;
        }
    EXPECT_GT(compared, 30);
    const std::vector<Partial> bell = {{220.0, 0.01}, {607.2, 0.008}, {1188.0, 0.006}, {1964.6, 0.004}};
    const NoteComparison same = compare(steadyNote(bell, -0.01), steadyNote(bell));
    for (const FrameComparison& f : same.frames)
        if (f.hasPitch)
            EXPECT_NEAR(f.pitchDifferenceCents, 0.0, 0.25) << f.seconds;
    EXPECT_FALSE(same.misses());
}

TEST(FidelityMeasures, StereoBalance)
{
    Note plugin = steadyNote({{440.0, 0.01}});
    for (float& v : plugin.right)
        v *= 0.5f; // 6 dB to the left
    const NoteComparison note = compare(plugin, steadyNote({{440.0, 0.01}}));
    EXPECT_NEAR(note.balanceDifferenceDb, 20.0 * std::log10(2.0), 0.01);
}

TEST(FidelityTool, QuietBankScalesOnlyTheSamples)
{
    for (const bool wide : {false, true}) {
        test::Sf2Bank bank = test::sineWaveBank();
        bank.sm24 = wide;
        const std::vector<uint8_t> original = test::writeSf2(bank);
        std::vector<uint8_t> quiet = original;
        std::string error;
        ASSERT_TRUE(makeBankQuieter(quiet, 24.0, error)) << error;
        ASSERT_EQ(quiet.size(), original.size());
        // The sample chunk is the only part that changes: find it and compare values.
        const std::vector<uint8_t> tag = {'s', 'm', 'p', 'l'};
        const size_t at = size_t(std::search(original.begin(), original.end(), tag.begin(), tag.end()) - original.begin()) + 8;
        const size_t count = bank.samples[0].data.size();
        const double gain = std::pow(10.0, -24.0 / 20.0);
        for (size_t i = 0; i < count; ++i) {
            const int16_t before = int16_t(original[at + 2 * i] | original[at + 2 * i + 1] << 8);
            const int16_t after = int16_t(quiet[at + 2 * i] | quiet[at + 2 * i + 1] << 8);
            ASSERT_NEAR(after, before * gain, 1.0) << "sample " << i << (wide ? " with sm24" : "");
        }
        size_t changed = 0;
        for (size_t i = 0; i < original.size(); ++i)
            changed += original[i] != quiet[i] && (i < at || i >= at + 2 * count);
        // Only the 24-bit extension's low bytes may change outside the 16-bit samples.
        EXPECT_EQ(changed > 0, wide) << "bytes outside the samples changed";
        EXPECT_LE(changed, wide ? count : 0);
    }
    std::vector<uint8_t> notABank = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::string error;
    EXPECT_FALSE(makeBankQuieter(notABank, 24.0, error));
    test::Sf2Bank empty = test::simpleSf2Bank();
    empty.omitChunks = {"smpl"};
    std::vector<uint8_t> noSamples = test::writeSf2(empty);
    EXPECT_FALSE(makeBankQuieter(noSamples, 24.0, error));
}

TEST(FidelityTool, NotesFileMatchesThePlanTheAnalysisReads)
{
    const std::vector<PlannedNote> notes = planNotes(defaultKeys(), defaultVelocities());
    ASSERT_EQ(notes.size(), 6u);
    for (const auto& [bank, program, channel] : {std::tuple{0, 19, 0}, std::tuple{8, 4, 0}, std::tuple{128, 25, 9}}) {
        host::MidiSong song;
        std::string error;
        ASSERT_TRUE(host::readMidiFile(planMidiFile(notes, bank, program), song, error)) << error;
        std::vector<host::MidiMessage> ons, offs, silences;
        for (const host::MidiMessage& m : song.messages) {
            EXPECT_EQ(m.status & 0x0F, channel) << bank;
            const int kind = m.status & 0xF0;
            if (kind == 0x90) {
                ons.push_back(m);
            } else if (kind == 0x80) {
                offs.push_back(m);
            } else if (kind == 0xB0 && m.data1 == 120) {
                silences.push_back(m);
            } else if (kind == 0xC0) {
                EXPECT_EQ(m.data1, program);
            } else if (kind == 0xB0 && m.data1 == 0) {
                EXPECT_EQ(m.data2, bank);
            }
        }
        ASSERT_EQ(ons.size(), notes.size());
        ASSERT_EQ(offs.size(), notes.size());
        ASSERT_EQ(silences.size(), notes.size());
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(ons[i].data1, notes[i].key);
            EXPECT_EQ(ons[i].data2, notes[i].velocity);
            const int64_t on = host::frameAtMicroseconds(ons[i].microseconds, kRate);
            EXPECT_EQ(on, std::llround(notes[i].onSeconds * kRate));
            EXPECT_EQ(on % 64, 0) << "FluidSynth starts events on 64-sample blocks";
            EXPECT_EQ(host::frameAtMicroseconds(silences[i].microseconds, kRate),
                      std::llround((notes[i].onSeconds + kComparedSeconds) * kRate));
        }
        EXPECT_NEAR(song.lengthMicroseconds, planSeconds(notes) * 1e6, 1.0);
    }
}

TEST(FidelityTool, RecordLinesReadBack)
{
    const std::vector<Partial> tone = {{261.626, 0.01}};
    const NoteComparison note = compare(steadyNote(tone, -2.0), steadyNote(tone));
    const NoteRecord written = noteRecord(0, 81, "Saw\tWave", 60, 100, note);
    NoteRecord read;
    ASSERT_TRUE(parseRecord(formatRecord(written), read)) << formatRecord(written);
    EXPECT_EQ(read.program, 81);
    EXPECT_EQ(read.name, "Saw Wave");
    EXPECT_EQ(read.key, 60);
    EXPECT_EQ(read.velocity, 100);
    EXPECT_TRUE(read.levelMisses);
    EXPECT_FALSE(read.pitchMisses);
    EXPECT_NEAR(read.levelDb, -2.0, 0.01);
    EXPECT_FALSE(parseRecord("note\t0\t0", read));

    std::ostringstream report;
    EXPECT_EQ(printReport(report, "Bank", {written, noteRecord(0, 1, "Fine", 60, 100, compare(steadyNote(tone), steadyNote(tone)))}), 1);
    EXPECT_NE(report.str().find("2 presets, 2 note pairs compared (0 silent in both); 1 agree, 1 miss (level 1"),
              std::string::npos)
        << report.str();
    EXPECT_NE(report.str().find("- 000:081 Saw Wave (1 of 1 pairs): level -2.00 dB"), std::string::npos) << report.str();
}

} // namespace
} // namespace wenola::fidelity
