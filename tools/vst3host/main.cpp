// wenola-vst3host: a small VST3 host for the command line. It loads a bundle the way hosts
// do and reports what the plug-in shows, renders notes to a WAV file, moves state chunks,
// checks what a strict host would check and photographs the editor.
#include "BinaryFile.hpp"
#include "CommandLine.hpp"
#include "Conformance.hpp"
#include "EditorScript.hpp"
#include "EditorWindow.hpp"
#include "HostSystem.hpp"
#include "MidiCommands.hpp"
#include "MidiRender.hpp"
#include "Module.hpp"
#include "PluginInstance.hpp"
#include "Render.hpp"
#include "Report.hpp"
#include "WavFile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace wenola::host;

// The defaults and limits quoted here are repeated by hand from the command functions (30 ticks,
// 48000 Hz and so on), so a change there needs the same change in this text.
const char* const helpText = R"(wenola-vst3host: loads a VST3 bundle as a host does and talks to it.

usage: wenola-vst3host COMMAND BUNDLE [ARGUMENTS] [OPTIONS]

commands:
  info BUNDLE [--rate HZ]
      Factory and class information (name, category, sub-categories, vendor, version,
      SDK version, class ids), buses, parameters with their texts, the MIDI mapping, and
      the latency the processor reports once set up and active at HZ (default 48000).
  state-get BUNDLE [OUT]
      The component's state chunk: written raw to OUT, or printed with one
      0-separated string per line.
  state-set BUNDLE IN
      Loads the raw chunk in IN into a fresh instance, then prints the state it answers.
  render BUNDLE OUT.wav [--seconds S] [--note KEY] [--velocity V] [--rate HZ]
                        [--block FRAMES] [--state CHUNK]
      Plays one note from the start for half of S seconds (default 2 s, key 60,
      velocity 100, 48000 Hz, blocks of 512) and writes the output as a 32-bit float WAV.
      With --state the instance first takes the raw chunk in CHUNK. Prints the length,
      levels and counts of NaN and infinite samples; any such sample is an error (the
      WAV is still written). ("process" is the same command.)
  check BUNDLE
      What a strict host checks: factory and class information, bus consistency,
      parameter scan, MIDI mapping, value texts and conversions, processing with
      different block sizes (including 0 frames), processing state changes, state round
      trip and refusals of invalid calls. Prints every fault; exits 1 when there is any.
  editor-shot BUNDLE OUT.png [--ticks N]
      Opens the editor in an X11 window, runs N idle ticks (default 30), and saves the
      window as PNG (or PPM when OUT ends in .ppm). Prints "no editor" and exits 3 when
      the plug-in has none; needs DISPLAY (run under xvfb-run without a screen).
      Linux only.
  editor-open BUNDLE [--ticks N] [--cycles C]
      Creates the editor, attaches it to a window of the system (X11 on Linux, Win32 on
      Windows), runs N idle ticks (default 30), removes and destroys it; C times over
      (default 1) on the same instance. Fails when the editor makes no window of its
      own. Prints "no editor" and exits 3 when the plug-in has none.
  editor-play BUNDLE SCRIPT
      Opens the editor in a window of the system and plays SCRIPT into it: real pointer
      and key input through the X server (XTest) on Linux, the messages of a mouse on
      Windows (no keys there), idle ticks, pictures and pixel readings (Linux); then
      prints the state chunk and every parameter's value as the host sees it, with the
      edits the editor reported. Script steps, one a line (positions in window pixels, or
      canvas units with a "u" suffix): ticks N, wait MS, move X Y, press [B], release [B],
      click X Y [B], doubleclick X Y [B], drag X0 Y0 X1 Y1 [STEPS] [B], key NAME down|up,
      shot PATH, pixel X Y, focus (prints where the keyboard focus is: editor, host or
      elsewhere), focus host (the host's window takes it),
      audio FRAMES (processes FRAMES frames at 48000 Hz and prints their peak, RMS and the
      RMS of their first difference), automate ID VALUE (the host moves parameter ID to the
      normalised VALUE and processes one block).
)";

// Kept apart from helpText so that main can print the MIDI commands' help between the two.
const char* const helpEnd = R"(
exit status: 0 done, 1 failed, 2 wrong usage, 3 no editor.
)";

// These values are the ones promised at the end of the help text; scripts can tell a plug-in
// without an editor (3) from a failure (1).
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitNoEditor = 3;

// Both bounds are inclusive and shared by info and render. The error messages and the help spell
// the numbers out as text, so they do not follow a change here.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;

// The order of the members matters: they are destroyed in reverse, so the instance goes before the
// module that holds its code. Swapping them would release the plug-in's object after its library
// was unloaded.
struct Loaded {
    std::unique_ptr<Module> module;
    std::unique_ptr<PluginInstance> instance;
};

// Prints the reason itself when it fails, so callers only return an exit status. After a failure
// loaded may still hold the module without an instance; with withInstance false a true result also
// leaves the instance null.
bool loadBundle(const std::string& bundle, Loaded& loaded, bool withInstance)
{
    std::string error;
    loaded.module = Module::load(bundle, error);
    if (!loaded.module) {
        std::cerr << "error: " << error << "\n";
        return false;
    }
    if (!withInstance)
        return true;
    loaded.instance = PluginInstance::create(*loaded.module, error);
    if (!loaded.instance) {
        std::cerr << "error: " << error << "\n";
        return false;
    }
    return true;
}

// Makes its instance by hand instead of through loadBundle, so the factory and class information
// is already printed when creating the instance fails. The rate is checked first, which rejects a
// bad option without loading the bundle.
int commandInfo(const Arguments& args)
{
    double rate = 48000.0;
    if (!numberOption(args, "rate", rate))
        return exitUsage;
    if (rate < minSampleRate || rate > maxSampleRate) {
        std::cerr << "info: --rate must be 8000..384000\n";
        return exitUsage;
    }
    Loaded loaded;
    if (!loadBundle(args.positional[1], loaded, false))
        return exitFailed;
    std::cout << "bundle: " << args.positional[1] << "\n";
    printModule(std::cout, *loaded.module);
    std::string error;
    loaded.instance = PluginInstance::create(*loaded.module, error);
    if (!loaded.instance) {
        std::cerr << "error: " << error << "\n";
        return exitFailed;
    }
    printInstance(std::cout, *loaded.instance);
    if (!printLatency(std::cout, *loaded.instance, rate)) {
        std::cerr << "error: the processor refused the set-up at " << rate << " Hz\n";
        return exitFailed;
    }
    return 0;
}

// The chunk is fetched before the output is chosen, so a refusal leaves no file behind. With OUT
// the raw bytes go to the file and only a count is printed; without it the readable form from
// chunkText goes to standard output.
int commandStateGet(const Arguments& args)
{
    Loaded loaded;
    if (!loadBundle(args.positional[1], loaded, true))
        return exitFailed;
    const auto chunk = loaded.instance->state();
    if (!chunk) {
        std::cerr << "error: the component refused to give its state\n";
        return exitFailed;
    }
    if (args.positional.size() > 2) {
        if (!writeBytes(args.positional[2], *chunk)) {
            std::cerr << "error: cannot write " << args.positional[2] << "\n";
            return exitFailed;
        }
        std::cout << chunk->size() << " bytes written to " << args.positional[2] << "\n";
        return 0;
    }
    std::cout << chunkText(*chunk);
    return 0;
}

// Reads the file before loading the bundle, so an unreadable chunk fails without starting the
// plug-in. What is printed is the state asked for again after loading, not the input, so comparing
// the two shows what the component changed or dropped.
int commandStateSet(const Arguments& args)
{
    if (args.positional.size() < 3) {
        std::cerr << "state-set needs BUNDLE and IN\n";
        return exitUsage;
    }
    std::vector<uint8_t> chunk;
    if (!readBytes(args.positional[2], chunk)) {
        std::cerr << cannotReadLine(args.positional[2]);
        return exitFailed;
    }
    Loaded loaded;
    if (!loadBundle(args.positional[1], loaded, true))
        return exitFailed;
    if (loaded.instance->setState(chunk) != V3_OK) {
        std::cerr << "error: the component refused the state\n";
        return exitFailed;
    }
    const auto answer = loaded.instance->state();
    if (!answer) {
        std::cerr << "error: the component refused to give its state\n";
        return exitFailed;
    }
    std::cout << chunkText(*answer);
    return 0;
}

// Works in a fixed order: options, bundle, optional state, rendering, file, report. Each step
// returns at once on failure, so the WAV file is touched only after the whole note has been
// rendered.
int commandRender(const Arguments& args)
{
    if (args.positional.size() < 3) {
        std::cerr << "render needs BUNDLE and OUT.wav\n";
        return exitUsage;
    }
    NoteRender job;
    // numberOption fills doubles, so the defaults are taken from job into doubles and the results
    // go back after the range check. This relies on an absent option leaving its variable as it
    // was.
    double seconds = job.seconds, key = job.key, velocity = job.velocity, rate = job.sampleRate, block = job.blockFrames;
    if (!numberOption(args, "seconds", seconds) || !numberOption(args, "note", key) ||
        !numberOption(args, "velocity", velocity) || !numberOption(args, "rate", rate) ||
        !numberOption(args, "block", block))
        return exitUsage;
    // Must come before the casts to int below, which then meet only values that fit. Seconds have
    // to be above 0, and velocity starts at 1 because a MIDI note-on with velocity 0 means
    // note-off.
    if (seconds <= 0 || seconds > 3600 || key < 0 || key > 127 || velocity < 1 || velocity > 127 || rate < minSampleRate ||
        rate > maxSampleRate || block < 1 || block > 32768) {
        std::cerr << "render: a value is out of range (seconds 0..3600, note 0..127, velocity 1..127, "
                     "rate 8000..384000, block 1..32768)\n";
        return exitUsage;
    }
    job.seconds = seconds;
    // The cast drops any fraction, so a key of 60.7 plays as 60.
    job.key = int(key);
    job.velocity = int(velocity);
    job.sampleRate = rate;
    job.blockFrames = int(block);

    Loaded loaded;
    if (!loadBundle(args.positional[1], loaded, true))
        return exitFailed;
    // The state has to be in place before renderNote runs, or the note would sound with the
    // default settings. The || keeps setState from seeing a chunk that was not read; both failures
    // share one message.
    if (const auto state = args.options.find("state"); state != args.options.end()) {
        std::vector<uint8_t> chunk;
        if (!readBytes(state->second, chunk) || loaded.instance->setState(chunk) != V3_OK) {
            std::cerr << "error: cannot restore the state in " << state->second << "\n";
            return exitFailed;
        }
    }
    std::vector<std::vector<float>> channels;
    std::string error;
    if (!renderNote(*loaded.instance, job, channels, error)) {
        std::cerr << "error: " << error << "\n";
        return exitFailed;
    }
    if (!writeFloatWav(args.positional[2], channels, uint32_t(job.sampleRate))) {
        std::cerr << "error: cannot write " << args.positional[2] << "\n";
        return exitFailed;
    }
    std::cout << describeLevels(channels, job.sampleRate) << ", written to " << args.positional[2] << "\n";
    // Tested only after the file is written and the levels are printed, so a render with NaN or
    // infinite samples can still be examined although the command exits 1.
    if (const std::string fault = renderFault(channels); !fault.empty()) {
        std::cerr << "error: " << fault << "\n";
        return exitFailed;
    }
    return 0;
}

// Loads the module without an instance, because checkModule takes the module itself. The exit
// status comes from what printCheck returns: 0 gives success, any other value gives 1.
int commandCheck(const Arguments& args)
{
    Loaded loaded;
    if (!loadBundle(args.positional[1], loaded, false))
        return exitFailed;
    std::cout << "checking " << args.positional[1] << "\n";
    return printCheck(std::cout, checkModule(*loaded.module)) == 0 ? 0 : exitFailed;
}

// editor-shot (with a picture path) and editor-open (without).
int commandEditor(const Arguments& args, bool photograph)
{
    // All arguments are checked before the bundle is loaded, so wrong usage exits 2 without
    // running plug-in code. editor-open needs no third word, hence the test on photograph.
    if (photograph && args.positional.size() < 3) {
        std::cerr << "editor-shot needs BUNDLE and OUT.png\n";
        return exitUsage;
    }
    double ticks = 30;
    if (!numberOption(args, "ticks", ticks))
        return exitUsage;
    // Zero is allowed and asks for no idle ticks. The upper bound keeps the later cast to int in
    // range.
    if (ticks < 0 || ticks > 100000) {
        std::cerr << "--ticks must be 0..100000\n";
        return exitUsage;
    }
    double cycles = 1;
    if (!numberOption(args, "cycles", cycles))
        return exitUsage;
    // A picture is taken from a single opening, so editor-shot accepts --cycles only when it is 1.
    if (cycles < 1 || cycles > 1000 || (photograph && cycles != 1)) {
        std::cerr << "--cycles must be 1..1000 (1 for editor-shot)\n";
        return exitUsage;
    }
    Loaded loaded;
    if (!loadBundle(args.positional[1], loaded, true))
        return exitFailed;
    // Both commands leave their outcome in this one object, so the switch below can report either
    // of them.
    EditorShot shot;
    if (photograph) {
        shot = photographEditor(*loaded.instance, args.positional[2], int(ticks));
    } else {
        // Every cycle reuses the same instance, which shows whether the plug-in can open its
        // editor again after closing it. The loop stops at the first result other than Done, so a
        // later success cannot hide it. If the third of five cycles fails, the message ends with "
        // (cycle 3)".
        for (int cycle = 1; cycle <= int(cycles); ++cycle) {
            const EditorRun run = openAndCloseEditor(*loaded.instance, int(ticks));
            shot.result = run.result;
            shot.message = run.message;
            if (run.result != EditorResult::Done) {
                if (cycles > 1)
                    shot.message += " (cycle " + std::to_string(cycle) + ")";
                break;
            }
        }
        if (shot.result == EditorResult::Done && cycles > 1)
            shot.message += " " + std::to_string(int(cycles)) + " times";
    }
    // A plug-in without an editor is treated as an answer, not an error: its message goes to
    // standard output with status 3. Results not named here fall to default and exit 1.
    switch (shot.result) {
    case EditorResult::Saved:
    case EditorResult::Done:
        std::cout << "editor " << shot.message << std::endl; // before the module is unloaded
        return 0;
    case EditorResult::NoEditor:
        std::cout << shot.message << "\n";
        return exitNoEditor;
    default:
        std::cerr << "error: " << shot.message << "\n";
        return exitFailed;
    }
}

// What the host knows after the editor closed: the component's state and each parameter as the
// controller answers it, and the edits the editor reported through the component handler.
void printHostView(std::ostream& out, PluginInstance& instance)
{
    // A refused state only leaves this section out; the parameters and edits are printed
    // regardless.
    if (const auto chunk = instance.state())
        out << "state:\n" << chunkText(*chunk);
    for (const ParameterInfo& parameter : instance.parameters()) {
        // Each parameter appears twice, as the normalised value and, in brackets, as the plain
        // value the controller converts it to.
        const double normalised = instance.normalised(parameter.id);
        out << "parameter " << parameter.id << " \"" << parameter.title << "\" = " << normalised << " ("
            << instance.normalisedToPlain(parameter.id, normalised) << ")\n";
    }
    for (const ComponentHandler::Edit& edit : instance.componentHandler().edits()) {
        // Indexed directly by edit.kind, so the names must stay in the order of the enum's values,
        // and a new kind needs an entry here. A value is printed only for a perform edit.
        static const char* const kinds[] = {"begin", "perform", "end"};
        out << "edit " << kinds[edit.kind] << " " << edit.id;
        if (edit.kind == ComponentHandler::Edit::Perform)
            out << " " << edit.normalised;
        out << "\n";
    }
}

// The help text promises this rate for the audio step, so the two have to agree.
constexpr double kEditorPlayRateHz = 48000.0;

// Parses the whole script before the bundle is loaded, starts processing, plays the steps inside
// the open editor, stops processing and then prints the host's view. An unreadable script exits 1,
// one that does not parse exits 2.
int commandEditorPlay(const Arguments& args)
{
    if (args.positional.size() < 3) {
        std::cerr << "editor-play needs BUNDLE and SCRIPT\n";
        return exitUsage;
    }
    std::vector<uint8_t> bytes;
    if (!readBytes(args.positional[2], bytes)) {
        std::cerr << cannotReadLine(args.positional[2]);
        return exitFailed;
    }
    std::vector<ScriptStep> steps;
    std::string error;
    if (!parseEditorScript(std::string(bytes.begin(), bytes.end()), steps, error)) {
        std::cerr << "error: " << args.positional[2] << " " << error << "\n";
        return exitUsage;
    }
    Loaded loaded;
    if (!loadBundle(args.positional[1], loaded, true))
        return exitFailed;
    // The instance processes on this thread between the script's steps, as a host's audio
    // thread would between two idle ticks.
    PluginInstance& instance = *loaded.instance;
    // This is the largest block announced to setupProcessing, so the audio steps below must never
    // ask for more frames in one call.
    constexpr int32_t kScriptBlockFrames = 512;
    // VST3 expects this order: set-up while inactive, then activation, then processing. The ||
    // stops at the first refusal, so no later call is made on an instance that rejected an earlier
    // one.
    if (instance.setupProcessing(kEditorPlayRateHz, kScriptBlockFrames) != V3_OK || instance.setActive(true) != V3_OK
        || instance.setProcessing(true) != V3_OK) {
        std::cerr << "error: the instance does not start processing\n";
        return exitFailed;
    }
    // One block serves all audio and automation steps; the lambdas hold it by reference, so it
    // must outlive the runEditor call.
    ProcessBlock block;
    // Splits the request into blocks of at most 512 frames: 1200 frames run as 512, 512 and 176. A
    // false result always comes with a reason and without a printed line.
    const ScriptAudio audio = [&](int frames, std::ostream& out, std::string& reason) {
        // The peak, the RMS, the RMS of the first difference (which follows the treble) and the
        // upward zero crossings of the left channel (which follow the pitch of a simple tone); a
        // NaN or infinite sample fails the step (the peak would skip NaN).
        float peak = 0.0f;
        // The measurements start afresh with each step, while the instance keeps sounding from one
        // step to the next. The first sample of a step is therefore compared with 0, not with the
        // last sample of the step before.
        double energy = 0.0, slopeEnergy = 0.0, previous[2] = {0.0, 0.0};
        long nonFinite = 0, crossings = 0;
        for (int done = 0; done < frames; done += kScriptBlockFrames) {
            const int32_t n = std::min(kScriptBlockFrames, frames - done);
            block.clear();
            if (instance.process(block, n) != V3_OK) {
                reason = "processing failed";
                return false;
            }
            // Looks at the first two channels at most, which is also the size of previous; further
            // outputs are processed but not measured.
            for (int32_t c = 0; c < std::min<int32_t>(2, instance.outputChannels()); ++c)
                for (int32_t i = 0; i < n; ++i) {
                    const double v = instance.output(c)[i];
                    nonFinite += std::isfinite(v) ? 0 : 1;
                    peak = std::max(peak, float(std::fabs(v)));
                    energy += v * v;
                    slopeEnergy += (v - previous[c]) * (v - previous[c]);
                    // Counts a step from below zero to zero or above, so -0.2, 0.0, 0.3 gives one
                    // crossing, at 0.0. One second of a 440 Hz sine gives about 440. previous must
                    // be updated after this line and after the slope, since both need the old
                    // value.
                    crossings += c == 0 && previous[c] < 0.0 && v >= 0.0 ? 1 : 0;
                    previous[c] = v;
                }
        }
        // Comes before the line is printed, because a single NaN would also turn the energy sums
        // into NaN.
        if (nonFinite > 0) {
            reason = "the output holds " + std::to_string(nonFinite) + " NaN or infinite samples";
            return false;
        }
        // The energy of both channels is pooled, so the mean is taken over twice the frames. A
        // steady 0.5 on the left with a silent right gives an RMS of about 0.354.
        const double samples = 2.0 * frames;
        out << "audio " << frames << " peak " << peak << " rms " << std::sqrt(energy / samples) << " slope "
            << std::sqrt(slopeEnergy / samples) << " crossings " << crossings << "\n";
        return true;
    };
    // The host's automation: the controller takes the value, the next block carries it to the
    // processor, as a host playing back recorded automation does.
    const ScriptAutomation automate = [&](uint32_t id, double normalised, std::string& reason) {
        // If the controller refuses the value, no block is processed, so the sound does not move
        // on.
        if (instance.editParameter(id, normalised) != V3_OK) {
            reason = "the controller refuses parameter " + std::to_string(id);
            return false;
        }
        // Exactly one block of 512 frames runs. Its measurements go to a stream that is thrown
        // away, but a processing fault or a NaN still fails the step through reason.
        std::ostringstream ignored;
        return audio(kScriptBlockFrames, ignored, reason);
    };
    // The callback runs while the editor is open and the instance is active, so audio and
    // automation steps can be mixed with pointer input. The script's output goes straight to
    // standard output after the editor's size, and a failing step passes its text back through
    // message.
    const EditorRun run = runEditor(instance, [&](EditorDriver& driver, std::string& message) {
        std::cout << "editor " << driver.width() << "x" << driver.height() << "\n";
        return playEditorScript(driver, steps, std::cout, message, audio, automate);
    });
    // Undoes the start in reverse order and does so for every outcome, before the result is looked
    // at.
    instance.setProcessing(false);
    instance.setActive(false);
    switch (run.result) {
    case EditorResult::Done:
        // Printed only when the script ran to its end, so a failed run gives no state or edits
        // that could be taken for a full result.
        printHostView(std::cout, *loaded.instance);
        return 0;
    case EditorResult::NoEditor:
        std::cout << run.message << "\n";
        return exitNoEditor;
    default:
        std::cerr << "error: " << run.message << "\n";
        return exitFailed;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The MIDI commands take repeatable options, so they read their own words.
    const std::vector<std::string> words = commandLineWords(argc, argv);
    // An empty command line has no first word to read; the empty string matches neither MIDI
    // command and falls through to the ordinary parsing.
    const std::string first = words.empty() ? "" : words[0];
    if (first == "render-midi" || first == "make-midi") {
        // The command word is dropped, so the MIDI commands receive only what follows it.
        const std::vector<std::string> rest(words.begin() + 1, words.end());
        return first == "render-midi" ? commandRenderMidi(rest) : commandMakeMidi(rest);
    }
    Arguments args;
    if (!parseArguments(words, args))
        return exitUsage;
    // Tested before the bundle is required, so asking for help needs no second word. The same text
    // is printed without any words, but then the status is 2 because nothing was asked for.
    if (args.positional.empty() || args.positional[0] == "--help" || args.positional[0] == "help") {
        std::cout << helpText << midiCommandsHelp << helpEnd;
        return args.positional.empty() ? exitUsage : 0;
    }
    const std::string& command = args.positional[0];
    // The command functions read positional[1] without a test of their own and depend on this
    // check. Those that need a third word check for it themselves.
    if (args.positional.size() < 2) {
        std::cerr << command << " needs a BUNDLE; see --help\n";
        return exitUsage;
    }
    if (command == "info")
        return commandInfo(args);
    if (command == "state-get")
        return commandStateGet(args);
    if (command == "state-set")
        return commandStateSet(args);
    if (command == "render" || command == "process")
        return commandRender(args);
    if (command == "editor-shot" || command == "editor-open")
        return commandEditor(args, command == "editor-shot");
    if (command == "editor-play")
        return commandEditorPlay(args);
    if (command == "check")
        return commandCheck(args);
    std::cerr << "unknown command \"" << command << "\"; see --help\n";
    return exitUsage;
}
