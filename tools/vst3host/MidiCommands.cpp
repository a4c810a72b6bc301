/*
 * Runs the two MIDI commands from their words to an exit status. render-midi splits its words into
 * positional ones and options, turns these into a render job and a state request, reads the song,
 * and only then loads the plug-in, prepares its instances and renders with each in turn. make-midi
 * looks up a generated piece by name and writes its bytes. Errors go to standard error, and the
 * summary line goes to standard output.
 */
#include "MidiCommands.hpp"

#include "BinaryFile.hpp"
#include "MidiPieces.hpp"
#include "MidiRender.hpp"
#include "StateRequest.hpp"
#include "WavFile.hpp"

#include <cstdlib>
#include <iostream>
#include <map>

namespace wenola::host {

// The limits and defaults quoted here are plain text, so a change to numberOptions or to the job's
// defaults has to be repeated here.
const char* const midiCommandsHelp = R"(  render-midi BUNDLE IN.mid OUT.wav [--bank PATH]... [--drawer N=PATH|BANK|PROGRAM]...
                        [--settings "TEXT" | --settings-file FILE] [--state CHUNK]
                        [--rate HZ] [--block FRAMES] [--tail SECONDS] [--instances N]
      Plays a standard MIDI file (format 0 or 1) through the plug-in and writes the
      output as a 32-bit float WAV. Every message reaches the plug-in at its exact frame
      in blocks of FRAMES (default 512) at HZ (default 48000); notes on all channels,
      controllers through the plug-in's MIDI mapping; exclusive and meta events are
      skipped. Renders to the end of the file plus SECONDS (default 3). Before playing,
      the instance takes the raw chunk in CHUNK (when given), then the state of the
      options: the bank list (--bank, repeatable), drawers 0..3 (--drawer, repeatable;
      with any given, the others are emptied) and the settings text (71 numbers; 70 play
      the design's sound model, as projects saved before the 71st restore); what
      no option names stays as it was. A bank that
      cannot be read, or a drawer that stays empty (bank unreadable, no such preset), is
      an error. Prints the rendered length, peak and RMS and the counts of NaN and
      infinite samples; any such sample is an error (the WAV is still written). With
      --instances N (1..64, default 1) the process holds N instances, as a project of N
      tracks does: each takes the same state and renders the file in turn, all of them
      alive to the end; the WAV is the first one's output.
  make-midi NAME OUT.mid
      Writes one of the generated pieces: demo (about 25 s, melody, chords and bass,
      sustain pedal), dense (eight-note chords with the pedal, 60 s), poly (a
      pedal-held arpeggio on four channels, 30 s, asking for more than 384 voices) or
      held (sixteen keys held on four channels for 30 s: 64 notes).
)";

namespace {

// For failures once the words have been accepted; exitUsage is for what is refused while they are
// being interpreted.
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// Both ends are themselves allowed values.
struct Range {
    double lowest;
    double highest;
};
// Doubles as the list of known number options: splitWords accepts the names found here, and
// numberOf fetches the limits with at, which throws for a name that has no entry.
const std::map<std::string, Range> numberOptions = {
    {"rate", {8000, 384000}}, {"block", {1, 32768}}, {"tail", {0, 600}}, {"instances", {1, 64}}};
// Options whose value is kept as text. splitWords refuses a name that is neither here nor in
// numberOptions.
const char* const textOptions[] = {"bank", "drawer", "settings", "settings-file", "state"};

// A multimap, because --bank and --drawer may be repeated; entries of the same name stay in the
// order they were given.
struct RenderWords {
    std::vector<std::string> positional;
    std::multimap<std::string, std::string> options;
};

bool isTextOption(const std::string& name)
{
    for (const char* known : textOptions)
        if (name == known)
            return true;
    return false;
}

// Positional words and options may be mixed in any order: BUNDLE --rate 44100 IN.mid OUT.wav still
// gives three positional words. Values are stored without being checked here.
bool splitWords(const std::vector<std::string>& words, RenderWords& out)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].rfind("--", 0) != 0) {
            out.positional.push_back(words[i]);
            continue;
        }
        const std::string name = words[i].substr(2);
        if (!isTextOption(name) && numberOptions.count(name) == 0) {
            std::cerr << "render-midi: unknown option --" << name << "\n";
            return false;
        }
        if (i + 1 >= words.size()) {
            std::cerr << "option --" << name << " needs a value\n";
            return false;
        }
        // The next word is the value whatever it looks like, so --tail -1 gets this far and is
        // refused by numberOf. Moving i on keeps the value from being taken for a word of its own.
        out.options.emplace(name, words[++i]);
    }
    return true;
}

// value comes in holding the default, which stays when the option is absent; that counts as
// success.
bool numberOf(const RenderWords& words, const std::string& name, double& value)
{
    const auto found = words.options.find(name);
    if (found == words.options.end())
        return true;
    char* end = nullptr;
    value = std::strtod(found->second.c_str(), &end);
    const Range range = numberOptions.at(name);
    // An end that has not moved means there was no number, and one not at the terminating zero
    // means text follows it, as in "48k". The range test is a negated "inside" because NaN fails
    // every comparison and would slip through a test for "outside".
    if (end == found->second.c_str() || *end != '\0' || !(value >= range.lowest && value <= range.highest)) {
        std::cerr << "--" << name << " needs a number in " << range.lowest << ".." << range.highest << ", not \""
                  << found->second << "\"\n";
        return false;
    }
    return true;
}

// Fills in just what the options name, so the other parts of request keep their initial values. It
// stops at the first bad option, with its message already printed.
bool stateRequestOf(const RenderWords& words, StateRequest& request)
{
    std::string error;
    // equal_range walks entries in the order they were given, so the banks and drawers reach the
    // request in command-line order.
    for (auto [it, end] = words.options.equal_range("bank"); it != end; ++it) {
        if (it->second.find('\n') != std::string::npos) {
            std::cerr << "--bank: a path cannot hold a line break\n";
            return false;
        }
        request.banks.push_back(it->second);
    }
    for (auto [it, end] = words.options.equal_range("drawer"); it != end; ++it)
        if (!request.addDrawer(it->second, error)) {
            std::cerr << "--drawer: " << error << "\n";
            return false;
        }
    const auto text = words.options.find("settings");
    const auto file = words.options.find("settings-file");
    // Both would set request.settings, and neither has a claim to win.
    if (text != words.options.end() && file != words.options.end()) {
        std::cerr << "give --settings or --settings-file, not both\n";
        return false;
    }
    if (text != words.options.end())
        request.settings = text->second;
    if (file != words.options.end()) {
        std::vector<uint8_t> bytes;
        if (!readBytes(file->second, bytes)) {
            std::cerr << cannotReadLine(file->second);
            return false;
        }
        request.settings = std::string(bytes.begin(), bytes.end());
    }
    return true;
}

} // namespace

// The checks go from cheap to costly: words and numbers, then the MIDI file, then the plug-in. A
// mistyped option or a broken song is thus reported without loading the plug-in.
int commandRenderMidi(const std::vector<std::string>& given)
{
    RenderWords words;
    if (!splitWords(given, words))
        return exitUsage;
    if (words.positional.size() != 3) {
        std::cerr << "render-midi needs BUNDLE, IN.mid and OUT.wav; see --help\n";
        return exitUsage;
    }
    const std::string& bundle = words.positional[0];
    const std::string& midiPath = words.positional[1];
    const std::string& wavPath = words.positional[2];
    MidiRenderJob job;
    // numberOf delivers a double, so the whole-number options pass through one and are cut
    // afterwards: --block 256.9 gives 256. The lower limit of 1 keeps the cut value from reaching
    // 0.
    double block = job.blockFrames;
    double instanceCount = 1;
    if (!numberOf(words, "rate", job.sampleRate) || !numberOf(words, "block", block) ||
        !numberOf(words, "tail", job.tailSeconds) || !numberOf(words, "instances", instanceCount))
        return exitUsage;
    job.blockFrames = int(block);
    StateRequest request;
    if (!stateRequestOf(words, request))
        return exitUsage;

    std::vector<uint8_t> midiBytes;
    if (!readBytes(midiPath, midiBytes, kMidiFileMostBytes)) {
        std::cerr << cannotReadLine(midiPath);
        return exitFailed;
    }
    MidiSong song;
    std::string error;
    if (!readMidiFile(midiBytes, song, error)) {
        std::cerr << "error: " << midiPath << ": " << error << "\n";
        return exitFailed;
    }

    // Declared before instances: locals are destroyed in reverse order, so on every return the
    // instances go before the module they were created from.
    std::unique_ptr<Module> module = Module::load(bundle, error);
    if (!module) {
        std::cerr << "error: " << error << "\n";
        return exitFailed;
    }
    // Every instance is created and given its state before the first one renders, and the vector
    // keeps them all until the function returns.
    std::vector<std::unique_ptr<PluginInstance>> instances;
    for (int i = 0; i < int(instanceCount); ++i) {
        instances.push_back(PluginInstance::create(*module, error));
        PluginInstance* instance = instances.back().get();
        if (!instance) {
            std::cerr << "error: " << error << "\n";
            return exitFailed;
        }
        // The chunk goes in before the request, so that the options act on the restored state and
        // are not overwritten by it.
        if (const auto state = words.options.find("state"); state != words.options.end()) {
            std::vector<uint8_t> chunk;
            if (!readBytes(state->second, chunk) || instance->setState(chunk) != V3_OK) {
                std::cerr << "error: cannot restore the state in " << state->second << "\n";
                return exitFailed;
            }
        }
        if (!applyStateRequest(*instance, request, error)) {
            std::cerr << "error: " << error << "\n";
            return exitFailed;
        }
    }

    // The song alone, without the tail, which travels in job.tailSeconds. A song of 2.5 s at 48000
    // Hz gives 120000 frames. The message times below are made with the same rate and so count the
    // same frames.
    job.lengthFrames = frameAtMicroseconds(song.lengthMicroseconds, job.sampleRate);
    const std::vector<TimedMidi> messages = timedMessages(song, job.sampleRate);
    // The WAV, the printed levels and the fault check all use channels, the first instance's
    // output; the other instances share one buffer.
    std::vector<std::vector<float>> channels, othersChannels;
    for (std::size_t i = 0; i < instances.size(); ++i)
        if (!renderMidi(*instances[i], messages, job, i == 0 ? channels : othersChannels, error)) {
            std::cerr << "error: " << error << "\n";
            return exitFailed;
        }
    if (!writeFloatWav(wavPath, channels, uint32_t(job.sampleRate))) {
        std::cerr << "error: cannot write " << wavPath << "\n";
        return exitFailed;
    }
    std::cout << song.messages.size() << " MIDI messages, " << describeLevels(channels, job.sampleRate)
              << ", written to " << wavPath << "\n";
    // Comes last, so a run that fails here has already written its WAV and printed its levels.
    if (const std::string fault = renderFault(channels); !fault.empty()) {
        std::cerr << "error: " << fault << "\n";
        return exitFailed;
    }
    return 0;
}

int commandMakeMidi(const std::vector<std::string>& words)
{
    if (words.size() != 2) {
        std::cerr << "make-midi needs NAME and OUT.mid; see --help\n";
        return exitUsage;
    }
    const std::vector<uint8_t> bytes = makeMidiPiece(words[0]);
    // An empty result is taken to mean an unknown name, and the names that exist are listed.
    if (bytes.empty()) {
        std::cerr << "make-midi: no piece named \"" << words[0] << "\" (";
        // The first name is recognised by its address, which works only while midiPieceNames
        // returns a reference to the same container on each call.
        for (const auto& name : midiPieceNames())
            std::cerr << (&name == &midiPieceNames().front() ? "" : ", ") << name;
        std::cerr << ")\n";
        return exitUsage;
    }
    if (!writeBytes(words[1], bytes)) {
        std::cerr << "error: cannot write " << words[1] << "\n";
        return exitFailed;
    }
    std::cout << bytes.size() << " bytes written to " << words[1] << "\n";
    return 0;
}

} // namespace wenola::host
