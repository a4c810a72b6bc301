// wenola-fidelity: the pieces of the note-by-note comparison of the plug-in with FluidSynth
// (tools/fidelity-fluidsynth.sh runs them): the quieter bank copy, the calibration sine bank,
// the settings text, the notes' MIDI file, the measures of each note pair and the report.
#include "BinaryFile.hpp"
#include "CommandLine.hpp"
#include "Measures.hpp"
#include "NotePlan.hpp"
#include "PresetUses.hpp"
#include "QuietBank.hpp"
#include "Report.hpp"
#include "Sf2Writer.hpp"
#include "WavInput.hpp"
#include "common/Settings.hpp"
#include "engine/DrawerColour.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace wenola;
using namespace wenola::fidelity;

// The default of 24 dB and the exit status 3 stated here repeat kDefaultQuieterDb and exitMisses,
// so they must be changed together.
const char* const helpText = R"(wenola-fidelity: the plug-in against FluidSynth, note by note.

usage: wenola-fidelity COMMAND [ARGUMENTS] [OPTIONS]

  quiet-bank IN.sf2 OUT.sf2 [--decibels D]
      Writes a copy of the bank whose sample data is D dB quieter (default 24).
  sine-bank OUT.sf2
      Writes the calibration bank: one preset (0:0) playing a looped 400 Hz sine at key 67.
  settings [--model 0|1]
      Prints the plug-in's settings text for the comparison: the defaults with every
      drawer's colour off, the Aura off and the output volume at 1 (gain 1); NUMBERS are
      appended after the 70.
  notes-midi OUT.mid --bank B --program P [--keys K,K,..] [--velocities V,V,..]
      The notes of one preset in sequence (default keys 36,60,84 at velocities 40,100):
      each held 1.4 s, released for 0.6 s, silenced (controller 120), 0.2 s apart.
  calibrate PLUGIN.wav REFERENCE.wav --latency FRAMES
      From renders of notes-midi --keys 67 --velocities 127 on the sine bank: prints the
      reference's onset lag against the plug-in's (after its latency), in frames, and the
      plug-in's constant level offset, in dB.
  compare PLUGIN.wav REFERENCE.wav --bank B --program P --name NAME --latency FRAMES
          [--lag FRAMES] [--offset-db DB] [--keys ..] [--velocities ..] [--contours FILE]
      Compares every note of the renders and prints one record line per note pair;
      with --contours appends each frame's level, pitch and centroid figures to FILE.
  uses BANK.sf2
      Each preset (BANK<TAB>PROGRAM<TAB>USES) with what it uses beyond the instrument's
      preset model: modulation envelope and LFO routings, key scaling of the volume
      envelope, key and velocity overrides, modulators other than the velocity ones.
  report RECORDS [--title TITLE] [--bank-file BANK.sf2]
      The per-preset table, the summary line and the presets that miss, worst first;
      with --bank-file each preset's uses beyond the model and a summary of the presets
      that use nothing beyond it.
      Exits 0 when every pair agrees, 3 when any misses.
)";

constexpr int exitFailed = 1;
// A command that returns this makes main add the hint about wrong arguments, so commands need not
// print one themselves.
constexpr int exitUsage = 2;
constexpr int exitMisses = 3;
constexpr double kDefaultQuieterDb = 24.0;
constexpr int kCalibrationVelocity = 127;
// The calibration's level offset is the mean over this stretch of the sine's held note.
constexpr double kCalibrationFromSeconds = 0.2, kCalibrationToSeconds = 1.2;
// How far ahead of the note's expected start the calibration begins to look for sound, so that a
// negative lag can be found too; at 48000 Hz this is about 85 ms.
constexpr long kMostLagFrames = 4096;

using host::Arguments;

// A number option; a missing one is an error when required.
bool number(const Arguments& args, const std::string& name, double& value, bool required)
{
    if (args.options.count(name) == 0 && required) {
        std::cerr << "--" << name << " is needed\n";
        return false;
    }
    // Infinity and NaN are refused here, since the values go on to be converted to integers and
    // used in frame arithmetic.
    return host::numberOption(args, name, value) && std::isfinite(value);
}

// Without the option the caller's defaults stay in place; with it they are replaced as a whole,
// not extended.
bool numberList(const Arguments& args, const std::string& name, std::vector<int>& values)
{
    const auto found = args.options.find(name);
    if (found == args.options.end())
        return true;
    values.clear();
    std::istringstream in(found->second);
    for (std::string item; std::getline(in, item, ',');) {
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        // The whole item must be a number, so "36,x" and the empty item in "36,,84" both fail.
        // Zero is refused as well; in MIDI a note-on with velocity 0 means note-off.
        if (end == item.c_str() || *end != '\0' || value < 1 || value > 127) {
            std::cerr << "--" << name << " needs numbers 1..127 separated by commas\n";
            return false;
        }
        values.push_back(int(value));
    }
    // An option with an empty value yields no items and counts as wrong arguments.
    return !values.empty();
}

// Rebuilds the note sequence from the options alone. The render files say nothing about where
// notes start, so compare needs the same keys and velocities that notes-midi was given. The notes
// are planned even after a bad list, so callers must test ok before they use them.
std::vector<PlannedNote> plannedNotes(const Arguments& args, bool& ok)
{
    std::vector<int> keys = defaultKeys(), velocities = defaultVelocities();
    ok = numberList(args, "keys", keys) && numberList(args, "velocities", velocities);
    return planNotes(keys, velocities);
}

bool writeOut(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (host::writeBytes(path, bytes))
        return true;
    std::cerr << "error: cannot write " << path << "\n";
    return false;
}

// The image is scaled in memory and written only once that has succeeded, so a bank that is
// refused leaves the output path untouched.
int quietBank(const Arguments& args)
{
    double decibels = kDefaultQuieterDb;
    if (args.positional.size() != 2 || !number(args, "decibels", decibels, false))
        return exitUsage;
    std::vector<uint8_t> image;
    std::string error;
    if (!host::readBytes(args.positional[0], image)) {
        std::cerr << "error: cannot read " << args.positional[0] << "\n";
        return exitFailed;
    }
    if (!makeBankQuieter(image, decibels, error)) {
        std::cerr << "error: " << args.positional[0] << ": " << error << "\n";
        return exitFailed;
    }
    return writeOut(args.positional[1], image) ? 0 : exitFailed;
}

// The bank's sine and the key that calibrate looks for come from the same test helpers, so the two
// have to change together.
int sineBank(const Arguments& args)
{
    if (args.positional.size() != 1)
        return exitUsage;
    return writeOut(args.positional[0], test::writeSf2(test::sineWaveBank())) ? 0 : exitFailed;
}

// The plug-in's settings for the comparison: the defaults with every drawer's colour off, the
// Aura off and the output volume at 1.
SoundSettings comparisonSettings()
{
    SoundSettings values = defaultSettings();
    for (int d = 0; d < kDrawerCount; ++d)
        values[size_t(drawerSetting(d, kColourOn))] = 0.0f;
    values[kAuraOn] = 0.0f;
    values[kOutputVolume] = 1.0f;
    return values;
}

int settings(const Arguments& args)
{
    SoundSettings values = comparisonSettings();
    const auto model = args.options.find("model");
    // An empty model value is ignored and the default model stays; any other text is converted and
    // passed through sanitizeSetting before it is stored.
    if (model != args.options.end() && !model->second.empty())
        values[kSoundModel] = sanitizeSetting(kSoundModel, std::strtof(model->second.c_str(), nullptr));
    // The position of a number is its setting index, so all of them are printed, in index order,
    // with single spaces between them.
    for (int i = 0; i < kSettingCount; ++i)
        std::printf("%s%g", i == 0 ? "" : " ", double(values[size_t(i)]));
    std::printf("\n");
    return 0;
}

int notesMidi(const Arguments& args)
{
    double bank = 0, program = 0;
    bool ok = true;
    const std::vector<PlannedNote> notes = plannedNotes(args, ok);
    if (args.positional.size() != 1 || !ok || !number(args, "bank", bank, true) ||
        !number(args, "program", program, true))
        return exitUsage;
    return writeOut(args.positional[0], planMidiFile(notes, int(bank), int(program))) ? 0 : exitFailed;
}

// Loads both renders for calibrate and compare, which must first have checked that two paths were
// given. On success the reference is no longer the raw file but the filtered sound.
bool readPair(const Arguments& args, StereoSound& plugin, StereoSound& reference)
{
    std::string error;
    if (!readWavFile(args.positional[0], plugin, error) || !readWavFile(args.positional[1], reference, error)) {
        std::cerr << "error: " << error << "\n";
        return false;
    }
    // Note times are turned into frames with a single rate for both sounds, so different rates
    // would cut different moments.
    if (plugin.sampleRateHz != reference.sampleRateHz) {
        std::cerr << "error: the renders have different sample rates\n";
        return false;
    }
    // The drawer's colour chain, which stays in its path with the colour off (an open low-pass
    // at 20 kHz and a high-pass at 5 Hz), is not the SoundFont model's: the reference passes
    // through the same filters, so a sample's DC offset, which the high-pass takes out while it
    // plays and gives back as a slow tail when it stops, counts in neither.
    const SoundSettings values = comparisonSettings();
    const ColourTargets colour = colourTargets(&values[size_t(drawerSetting(0, 0))]);
    Biquad chain[6];
    designColourChain(&chain[0], &chain[1], &chain[5], colour.cutoffHz, colour.resonanceDb, colour.eqGainDb,
                      colour.highPassHz, reference.sampleRateHz);
    // The whole render is filtered before any note is cut out, because each filter carries its
    // state from frame to frame and the tail of one note reaches into the next. Filtering single
    // cuts would lose that.
    for (size_t i = 0; i < reference.left.size(); ++i) {
        double left = reference.left[i], right = reference.right[i];
        for (Biquad& filter : chain) {
            left = filter.processLeft(left);
            right = filter.processRight(right);
        }
        reference.left[i] = float(left);
        reference.right[i] = float(right);
    }
    return true;
}

// length frames of a sound from first on, zeros where the sound has none.
void cut(const StereoSound& sound, long first, size_t length, std::vector<float>& left, std::vector<float>& right)
{
    // Both buffers are filled with zeros first, and only frames that exist are copied. With first
    // = -4096 the sound's frame 0 lands at index 4096, and a render that ends early is padded with
    // silence.
    left.assign(length, 0.0f);
    right.assign(length, 0.0f);
    for (size_t i = 0; i < length; ++i) {
        const long at = first + long(i);
        if (at >= 0 && size_t(at) < sound.left.size()) {
            left[i] = sound.left[size_t(at)];
            right[i] = sound.right[size_t(at)];
        }
    }
}

// Any value other than exact zero counts as sound, however faint. Returns -1 when the whole
// stretch is zero, which callers must test before using it as a position.
long firstSound(const std::vector<float>& left, const std::vector<float>& right)
{
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != 0.0f || right[i] != 0.0f)
            return long(i);
    return -1;
}

// Works in two passes: the first finds where the sine starts in each render, and the second cuts
// both again with those starts lined up and compares their levels. Only the first planned note is
// used.
int calibrate(const Arguments& args)
{
    double latency = 0;
    if (args.positional.size() != 2 || !number(args, "latency", latency, true))
        return exitUsage;
    StereoSound plugin, reference;
    if (!readPair(args, plugin, reference))
        return exitFailed;
    const double rate = plugin.sampleRateHz;
    const PlannedNote note = planNotes({test::kSineRootKey}, {kCalibrationVelocity}).front();
    const long start = std::lround(note.onSeconds * rate);
    const size_t length = size_t(std::lround(kComparedSeconds * rate));
    std::vector<float> pl, pr, rl, rr;
    // Both windows open the same number of frames early, so this margin cancels out when the
    // onsets are subtracted. The plug-in's window is also moved by its latency, which leaves only
    // the remaining lag to measure.
    cut(plugin, start + long(latency) - kMostLagFrames, length, pl, pr);
    cut(reference, start - kMostLagFrames, length, rl, rr);
    const long pluginOnset = firstSound(pl, pr), referenceOnset = firstSound(rl, rr);
    if (pluginOnset < 0 || referenceOnset < 0) {
        std::cerr << "error: the calibration note is silent in " << (pluginOnset < 0 ? "the plug-in" : "the reference")
                  << "\n";
        return exitFailed;
    }
    // Positive when the reference starts later: onsets at 4100 in the plug-in and 4164 in the
    // reference give 64.
    const long lag = referenceOnset - pluginOnset;
    cut(plugin, start + long(latency), length, pl, pr);
    cut(reference, start + lag, length, rl, rr);
    // At 48000 Hz this starts at frame 9600 and covers 48000 frames, leaving out the start of the
    // note.
    const size_t from = size_t(kCalibrationFromSeconds * rate), count = size_t((kCalibrationToSeconds - kCalibrationFromSeconds) * rate);
    // Plug-in minus reference, so a louder plug-in gives a positive offset.
    const double offsetDb = levelDb(&pl[from], &pr[from], count) - levelDb(&rl[from], &rr[from], count);
    // These two numbers are what compare takes as --lag and --offset-db, in this order.
    std::printf("%ld %.3f\n", lag, offsetDb);
    return 0;
}

// Cuts the same planned stretch out of both renders for each note and prints one record line per
// note to standard output. With a lag or offset left out, zero is used. The name takes no part in
// the measuring but is required, because every record carries it.
int compare(const Arguments& args)
{
    double bank = 0, program = 0, latency = 0, lag = 0, offsetDb = 0;
    bool ok = true;
    const std::vector<PlannedNote> notes = plannedNotes(args, ok);
    const auto name = args.options.find("name");
    if (args.positional.size() != 2 || !ok || name == args.options.end() || !number(args, "bank", bank, true) ||
        !number(args, "program", program, true) || !number(args, "latency", latency, true) ||
        !number(args, "lag", lag, false) || !number(args, "offset-db", offsetDb, false))
        return exitUsage;
    StereoSound plugin, reference;
    if (!readPair(args, plugin, reference))
        return exitFailed;
    std::ofstream contours;
    if (const auto path = args.options.find("contours"); path != args.options.end()) {
        // Append mode lets runs for several presets collect in one file; a file from an earlier
        // session must be removed beforehand or its rows stay in front.
        contours.open(path->second, std::ios::app);
        if (!contours) {
            std::cerr << "error: cannot write " << path->second << "\n";
            return exitFailed;
        }
    }
    const double rate = plugin.sampleRateHz;
    const size_t length = size_t(std::lround(kComparedSeconds * rate));
    std::vector<float> pl, pr, rl, rr;
    for (const PlannedNote& planned : notes) {
        const long start = std::lround(planned.onSeconds * rate);
        // Each render gets its own shift: with latency 512 and lag 64, a note planned at frame
        // 48000 is cut at 48512 from the plug-in and at 48064 from the reference.
        cut(plugin, start + long(latency), length, pl, pr);
        cut(reference, start + long(lag), length, rl, rr);
        const NoteComparison note = compareNote(pl.data(), pr.data(), rl.data(), rr.data(), length, rate, offsetDb);
        std::printf("%s\n", formatRecord(noteRecord(int(bank), int(program), name->second, planned.key,
                                                     planned.velocity, note)).c_str());
        if (contours.is_open())
            for (const FrameComparison& f : note.frames) {
                // Every row has nine columns separated by spaces; a measure the frame lacks is
                // written as '-' so that the columns after it do not move.
                contours << int(bank) << ' ' << int(program) << ' ' << planned.key << ' ' << planned.velocity << ' '
                         << f.seconds << ' ' << f.active << ' ' << f.levelDifferenceDb << ' ';
                if (f.hasPitch)
                    contours << f.pitchDifferenceCents;
                else
                    contours << '-';
                contours << ' ';
                if (f.hasCentroid)
                    contours << f.centroidRatio;
                else
                    contours << '-';
                contours << '\n';
            }
    }
    return 0;
}

// Shared by the uses and report commands; it prints the reason for a failure itself, so they only
// return their status.
bool readUses(const std::string& path, std::vector<PresetUses>& presets)
{
    std::vector<uint8_t> image;
    std::string error;
    if (!host::readBytes(path, image)) {
        std::cerr << "error: cannot read " << path << "\n";
        return false;
    }
    if (!presetUses(image, presets, error)) {
        std::cerr << "error: " << path << ": " << error << "\n";
        return false;
    }
    return true;
}

int uses(const Arguments& args)
{
    std::vector<PresetUses> presets;
    if (args.positional.size() != 1)
        return exitUsage;
    if (!readUses(args.positional[0], presets))
        return exitFailed;
    for (const PresetUses& p : presets)
        std::printf("%d\t%d\t%s\n", p.bank, p.program, usesText(p.uses).c_str());
    return 0;
}

int report(const Arguments& args)
{
    if (args.positional.size() != 1)
        return exitUsage;
    std::ifstream in(args.positional[0]);
    if (!in) {
        std::cerr << "error: cannot read " << args.positional[0] << "\n";
        return exitFailed;
    }
    std::vector<NoteRecord> records;
    for (std::string line; std::getline(in, line);) {
        NoteRecord record;
        // Lines that are not records are skipped without a message, so the file may hold other
        // output too. A fresh record for each line keeps half-parsed values from leaking into the
        // next.
        if (parseRecord(line, record))
            records.push_back(record);
    }
    // Stays empty without --bank-file, and printReport then leaves out the uses column and the
    // second summary line.
    UsesByPreset usesByPreset;
    if (const auto bankFile = args.options.find("bank-file"); bankFile != args.options.end()) {
        std::vector<PresetUses> presets;
        if (!readUses(bankFile->second, presets))
            return exitFailed;
        for (const PresetUses& p : presets)
            usesByPreset[{p.bank, p.program}] = usesText(p.uses);
    }
    const auto title = args.options.find("title");
    const int missing =
        printReport(std::cout, title == args.options.end() ? "Fidelity" : title->second, records, usesByPreset);
    // Misses get a status of their own, so a script can tell a finished report with differences
    // from a run that failed.
    return missing > 0 ? exitMisses : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Help that was asked for goes to standard output with status 0; a call without a command
    // prints the same text to standard error and counts as a usage error.
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fputs(helpText, argc < 2 ? stderr : stdout);
        return argc < 2 ? exitUsage : 0;
    }
    Arguments args;
    // The first two entries, the program and the command name, are left out of what is parsed.
    if (!host::parseArguments(std::vector<std::string>(argv + 2, argv + argc), args))
        return exitUsage;
    // A new command needs an entry here as well as a paragraph in the help text; all of them share
    // one signature and return the exit status.
    const std::map<std::string, int (*)(const Arguments&)> commands = {
        {"quiet-bank", quietBank}, {"sine-bank", sineBank}, {"settings", settings}, {"notes-midi", notesMidi},
        {"calibrate", calibrate},  {"compare", compare},    {"uses", uses},           {"report", report}};
    const auto command = commands.find(argv[1]);
    if (command == commands.end()) {
        std::cerr << "unknown command \"" << argv[1] << "\"; see --help\n";
        return exitUsage;
    }
    const int status = command->second(args);
    if (status == exitUsage)
        std::cerr << "wrong arguments for " << argv[1] << "; see --help\n";
    return status;
}
