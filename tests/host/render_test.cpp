// The instrument played offline through our host, as a project would play it: a state with
// real banks restored and saved again, MIDI reaching the plug-in at exact frames, the latency
// the host is told, channels, a zero-frame block, controller 123 under the pedal, and the
// render-midi command. Needs the built bundle and (most cases) Debian's TimGM6mb bank; each case
// skips with the reason when one is absent.
#include "LoadedBundle.hpp"
#include "MidiRender.hpp"
#include "StateRequest.hpp"
#include "support/Sf2Writer.hpp"
#include "support/SignalPathLatency.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sys/wait.h>

namespace wenola::test {
namespace {

using host::TimedMidi;
using Channels = std::vector<std::vector<float>>;

const std::string generalMidiBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double sampleRate = 48000.0;
constexpr int settingCount = 70; // as a project saved before the sound model had its number
constexpr int auraOnIndex = 64;
constexpr uint8_t noteOn = 0x90, noteOff = 0x80, controller = 0xB0;
constexpr uint8_t pedalController = 64, allNotesOffController = 123;
constexpr uint8_t middleC = 60;
// Output below this counts as silence (about -100 dBFS): filter and envelope tails that
// have not reached exact zero yet.
constexpr double silenceLevel = 1e-5;

LoadedBundle& bundle()
{
    static LoadedBundle loaded(WENOLA_PLUGIN_BUNDLE);
    return loaded;
}

#define WENOLA_REQUIRE_BUNDLE_AND_BANK()                                                                               \
    WENOLA_REQUIRE_BUNDLE(bundle());                                                                                   \
    if (!std::filesystem::exists(generalMidiBank))                                                                     \
        GTEST_SKIP() << "no General MIDI bank at " << generalMidiBank << " (Debian package timgm6mb-soundfont)";

// The default settings with some values changed, as the state's settings text.
std::string settingsText(const std::vector<std::pair<int, float>>& changes)
{
    static const float drawerDefaults[16] = {1, 0, 1, 0, 0, 0, 1, 1, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0.4f};
    static const float globalDefaults[6] = {1, 0, 0, 0, 375, 0.85f};
    float values[settingCount];
    for (int i = 0; i < settingCount; ++i)
        values[i] = i < 64 ? drawerDefaults[i % 16] : globalDefaults[i - 64];
    for (const auto& [index, value] : changes)
        values[index] = value;
    std::string text;
    for (const float v : values) {
        char number[32];
        std::snprintf(number, sizeof number, "%.9g ", double(v));
        text += number;
    }
    return text;
}

// A fresh instance with the piano of the bank in drawer 0 and the Aura off, so the output
// is the drawer's chain alone.
std::unique_ptr<host::PluginInstance> pianoInstance()
{
    auto instance = bundle().newInstance();
    if (!instance)
        return nullptr;
    host::StateRequest request;
    request.drawers[0] = generalMidiBank + "|0|0";
    request.settings = settingsText({{auraOnIndex, 0.0f}});
    std::string error;
    EXPECT_TRUE(host::applyStateRequest(*instance, request, error)) << error;
    return instance;
}

Channels renderPiano(const std::vector<TimedMidi>& messages, int blockFrames, int64_t frames)
{
    Channels channels;
    auto instance = pianoInstance();
    if (!instance)
        return channels;
    std::string error;
    EXPECT_TRUE(host::renderMidi(*instance, messages, {sampleRate, blockFrames, frames, 0.0}, channels, error))
        << error;
    return channels;
}

// First frame of any channel above the silence level; -1 when there is none.
int64_t onsetFrame(const Channels& channels)
{
    int64_t first = -1;
    for (const auto& channel : channels) {
        const auto it =
            std::find_if(channel.begin(), channel.end(), [](float s) { return std::fabs(double(s)) > silenceLevel; });
        if (it != channel.end() && (first < 0 || it - channel.begin() < first))
            first = it - channel.begin();
    }
    return first;
}

double rmsOf(const Channels& channels, int64_t from, int64_t to)
{
    double sum = 0.0;
    int64_t count = 0;
    for (const auto& channel : channels)
        for (int64_t i = from; i < to && i < int64_t(channel.size()); ++i, ++count)
            sum += double(channel[std::size_t(i)]) * double(channel[std::size_t(i)]);
    return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

// A state with real banks, one reached through a path holding '|' and Polish letters, is
// given back exactly, and a second instance restored from it gives the same chunk.
TEST(Render, StateWithRealBanksRoundTrips)
{
    WENOLA_REQUIRE_BUNDLE_AND_BANK();
    const std::string folder = makeTempFolder() + "banki łódź|1/";
    std::filesystem::create_directories(folder);
    const std::string linked = folder + "ogólny.sf2";
    std::filesystem::create_symlink(generalMidiBank, linked);

    host::StateRequest request;
    request.banks = {generalMidiBank, linked};
    std::string error;
    ASSERT_TRUE(request.addDrawer("0=" + generalMidiBank + "|0|0", error)) << error;
    ASSERT_TRUE(request.addDrawer("2=" + linked + "|0|48", error)) << error;
    // Values with more digits than the state keeps, negative, and large.
    request.settings = settingsText({{0, 0.123456789f}, {1, -0.5f}, {5, -2.0f}, {66, 0.25f}, {68, 512.0f}, {69, 0.7f}});

    auto first = bundle().newInstance();
    ASSERT_TRUE(first);
    ASSERT_TRUE(host::applyStateRequest(*first, request, error)) << error;
    const std::string banks = stateValue(*first, "banki");
    EXPECT_NE(banks.find(generalMidiBank + "\n"), std::string::npos) << banks;
    EXPECT_NE(banks.find(linked + "\n"), std::string::npos) << banks;
    EXPECT_EQ(stateValue(*first, "szuflady"), generalMidiBank + "|0|0\n\n" + linked + "|0|48\n\n");
    const std::string settings = stateValue(*first, "ustawienia");
    EXPECT_EQ(settings.substr(0, 23), "0.123457 -0.5 1 0 0 -2 ");
    // The sound model such a project restores, the design's, is written after them.
    EXPECT_EQ(settings.substr(settings.size() - 21), "1 0 0.25 0 512 0.7 0 ");
    EXPECT_EQ(std::count(settings.begin(), settings.end(), ' '), settingCount + 1);

    const auto chunk = first->state();
    ASSERT_TRUE(chunk);
    auto second = bundle().newInstance();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->setState(*chunk), V3_OK);
    EXPECT_EQ(second->state(), chunk);
}

// A note at a frame inside a block starts exactly that many frames after the same note at
// frame 0 of a reference render, and sounds the same from there, sample for sample.
TEST(Render, NotesStartOnTheirFrame)
{
    WENOLA_REQUIRE_BUNDLE_AND_BANK();
    constexpr int64_t frames = 16384;
    const Channels reference = renderPiano({{0, noteOn, middleC, 100}}, 256, frames);
    const int64_t latency = onsetFrame(reference);
    ASSERT_GE(latency, 0) << "the reference note is silent";
    const struct {
        int blockFrames;
        int64_t frame;
    } cases[] = {{256, 100}, {256, 255}, {256, 356}, {64, 1000}, {1024, 777}};
    for (const auto& c : cases) {
        const Channels shifted = renderPiano({{c.frame, noteOn, middleC, 100}}, c.blockFrames, frames);
        ASSERT_EQ(shifted.size(), reference.size());
        EXPECT_EQ(onsetFrame(shifted), latency + c.frame) << "note at " << c.frame << ", blocks of " << c.blockFrames;
        double largestDifference = 0.0;
        for (std::size_t ch = 0; ch < shifted.size(); ++ch)
            for (int64_t i = 0; i + c.frame < frames; ++i)
                largestDifference =
                    std::max(largestDifference, std::fabs(double(shifted[ch][std::size_t(i + c.frame)]) -
                                                          double(reference[ch][std::size_t(i)])));
        EXPECT_EQ(largestDifference, 0.0) << "note at " << c.frame << ", blocks of " << c.blockFrames;
    }
}

// The latency the processor reports is where a note played at frame 0 is heard, at every rate,
// so a host that shifts the track by it puts the note on its beat.
TEST(Render, NoteIsHeardExactlyAfterTheReportedLatency)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    const std::string bankPath = makeTempFolder() + "square.sf2";
    test::writeFileBytes(bankPath, test::writeSf2(test::squareWaveBank(1)));
    for (const auto& c : test::kExpectedLatencies) {
        auto instance = bundle().newInstance();
        ASSERT_TRUE(instance);
        host::StateRequest request;
        request.drawers[0] = bankPath + "|0|0";
        std::string error;
        ASSERT_TRUE(host::applyStateRequest(*instance, request, error)) << error;
        Channels channels;
        ASSERT_TRUE(host::renderMidi(*instance, {{0, noteOn, middleC, 100}},
                                     {c.rateHz, 512, int64_t(c.frames) + 512, 0.0}, channels, error))
            << error;
        EXPECT_EQ(instance->latencySamples(), uint32_t(c.frames)) << c.rateHz << " Hz";
        for (const auto& channel : channels) {
            const auto sounding = std::find_if(channel.begin(), channel.end(), [](float s) { return s != 0.0f; });
            const int64_t expected = int64_t(instance->latencySamples()) + test::kFirstSoundingSampleOfANote;
            EXPECT_EQ(sounding - channel.begin(), expected) << c.rateHz << " Hz";
        }
    }
}

TEST(Render, EveryChannelPlaysAlike)
{
    WENOLA_REQUIRE_BUNDLE_AND_BANK();
    constexpr int64_t frames = 24000;
    const auto played = [](uint8_t channel) {
        return renderPiano({{0, uint8_t(controller | channel), pedalController, 127},
                            {300, uint8_t(noteOn | channel), middleC, 90},
                            {9000, uint8_t(noteOff | channel), middleC, 0},
                            {15000, uint8_t(controller | channel), pedalController, 0}},
                           512, frames);
    };
    const Channels first = played(0);
    ASSERT_GT(rmsOf(first, 0, frames), silenceLevel);
    for (const uint8_t channel : {9, 15})
        EXPECT_EQ(played(channel), first) << "MIDI channel " << channel + 1;
}

// A block of zero frames drops its events: a note off in it leaves the note sounding as if
// it had never been sent.
TEST(Render, ZeroFrameBlockKeepsTheNote)
{
    WENOLA_REQUIRE_BUNDLE_AND_BANK();
    constexpr int blockFrames = 256;
    constexpr int blocks = 60;
    const auto played = [](bool noteOffInEmptyBlock) {
        auto instance = pianoInstance();
        Channels out(2);
        if (!instance)
            return out;
        EXPECT_EQ(instance->setupProcessing(sampleRate, blockFrames), V3_OK);
        EXPECT_EQ(instance->setActive(true), V3_OK);
        EXPECT_EQ(instance->setProcessing(true), V3_OK);
        host::MidiToBlock toBlock(*instance);
        host::ProcessBlock block;
        for (int b = 0; b < blocks; ++b) {
            block.clear();
            if (b == 0)
                toBlock.add(block, 0, noteOn, middleC, 100);
            if (b == 4) {
                host::ProcessBlock empty;
                if (noteOffInEmptyBlock)
                    toBlock.add(empty, 0, noteOff, middleC, 0);
                EXPECT_EQ(instance->process(empty, 0), V3_OK);
            }
            EXPECT_EQ(instance->process(block, blockFrames), V3_OK);
            for (std::size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), instance->output(int32_t(c)), instance->output(int32_t(c)) + blockFrames);
        }
        return out;
    };
    const Channels held = played(false);
    ASSERT_GT(rmsOf(held, blocks * blockFrames - 4096, blocks * blockFrames), silenceLevel) << "the note still sounds";
    EXPECT_EQ(played(true), held);
}

// Controller 123 with the pedal down fades every key fast but leaves the pedal down: a key
// pressed afterwards is held by it when released, exactly as if it were still pressed.
TEST(Render, AllNotesOffUnderThePedal)
{
    WENOLA_REQUIRE_BUNDLE_AND_BANK();
    constexpr int64_t allNotesOffFrame = 24000, nextNoteFrame = 48000, releaseFrame = 57600, frames = 80000;
    constexpr double fadeSeconds = 0.1; // the fast fade and the chain's tails, with margin
    // What is left then are the drawer chain's filter tails, some 50 dB below the notes.
    constexpr double fadedLevel = 1e-4;
    const auto played = [&](bool releaseSecondKey) {
        std::vector<TimedMidi> messages = {{0, controller, pedalController, 127},
                                           {0, noteOn, middleC, 100},
                                           {0, noteOn, middleC + 7, 100},
                                           {allNotesOffFrame, controller, allNotesOffController, 127},
                                           {nextNoteFrame, noteOn, middleC + 4, 100}};
        if (releaseSecondKey)
            messages.push_back({releaseFrame, noteOff, middleC + 4, 0});
        return renderPiano(messages, 512, frames);
    };
    const Channels released = played(true);
    const int64_t latency = onsetFrame(released);
    ASSERT_GE(latency, 0);
    const auto fadedFrom = allNotesOffFrame + latency + int64_t(fadeSeconds * sampleRate);
    EXPECT_GT(rmsOf(released, allNotesOffFrame - 4800, allNotesOffFrame), 100 * silenceLevel) << "sounding before";
    EXPECT_LT(rmsOf(released, fadedFrom, nextNoteFrame + latency), fadedLevel) << "silent after controller 123";
    EXPECT_GT(rmsOf(released, releaseFrame + 9600, frames), 100 * silenceLevel) << "held by the pedal after release";
    EXPECT_EQ(released, played(false));
}

// The state request inside the framework's chunk: values replaced in place, the rest kept.
TEST(Render, StateValuesAreReplacedInTheChunk)
{
    const auto chunkOf = [](const std::vector<std::string>& strings) {
        std::vector<uint8_t> chunk;
        for (const auto& s : strings) {
            chunk.insert(chunk.end(), s.begin(), s.end());
            chunk.push_back(0);
        }
        chunk.push_back(0xFE);
        chunk.push_back(0);
        return chunk;
    };
    const auto original = chunkOf({"__dpf_state_begin__", "banki", "", "szuflady", "\n\n\n\n", "ustawienia", "1 2 ",
                                   "__dpf_state_end__", "__dpf_parameters_begin__", "glosnosc", "85",
                                   "__dpf_parameters_end__"});
    host::StateRequest request;
    std::string error;
    ASSERT_TRUE(request.addDrawer("1=C:\\x|y\\bank.sf2|0|5", error)) << error;
    request.settings = "3 4 ";
    std::vector<uint8_t> replaced;
    ASSERT_TRUE(host::replaceChunkValues(original, request.stateTexts(), {}, replaced, error)) << error;
    EXPECT_EQ(replaced, chunkOf({"__dpf_state_begin__", "banki", "", "szuflady", "\nC:\\x|y\\bank.sf2|0|5\n\n\n",
                                 "ustawienia", "3 4 ", "__dpf_state_end__", "__dpf_parameters_begin__", "glosnosc",
                                 "85", "__dpf_parameters_end__"}));
    // The volume parameter follows the settings text once it holds all 70 numbers.
    EXPECT_TRUE(request.parameterTexts().empty());
    request.settings = settingsText({{69, 0.5f}});
    EXPECT_EQ(request.parameterTexts(), (std::map<std::string, std::string>{{"glosnosc", "50"}}));

    const struct {
        const char* name;
        std::vector<uint8_t> chunk;
        std::map<std::string, std::string> values;
    } refusals[] = {
        {"unknown key", original, {{"kolory", "x"}}},
        {"separator in a value", original, {{"banki", std::string("a\0b", 3)}}},
        {"no terminator", std::vector<uint8_t>(original.begin(), original.end() - 2), {}},
        {"no state section", chunkOf({"__dpf_parameters_begin__", "__dpf_parameters_end__"}), {{"banki", ""}}},
    };
    for (const auto& r : refusals)
        EXPECT_FALSE(host::replaceChunkValues(r.chunk, r.values, {}, replaced, error)) << r.name;

    const char* const badDrawers[] = {"4=a|0|0", "a|0|0", "0=a|0", "0=|0|0", "0=a|x|0", "0=a|0|", "01=a|0|0"};
    for (const char* bad : badDrawers)
        EXPECT_FALSE(host::StateRequest{}.addDrawer(bad, error)) << bad;
}

struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output and error
};

ToolRun runTool(const std::string& arguments)
{
    ToolRun run;
    FILE* pipe = popen((std::string("'") + WENOLA_VST3HOST_TOOL + "' " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The render summary counts NaN and infinite samples apart from the levels, which skip them: a
// render of NaN is never "silent", and any such sample is the fault the tools report.
TEST(Render, SummaryCountsNaNAndInfiniteSamples)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const struct {
        Channels channels;
        const char* described; // a part of the summary
        const char* fault;     // "" for none
    } cases[] = {
        {{{0.0f, 0.0f}, {0.0f, 0.0f}}, "2 channels, silent, 0 NaN, 0 infinite samples", ""},
        {{{0.5f, -0.5f}, {0.5f, 0.5f}}, "peak -6.0 dBFS, RMS -6.0 dBFS, 0 NaN, 0 infinite samples", ""},
        {{{nan, nan}, {nan, 0.0f}}, "2 channels, no finite sound, 3 NaN, 0 infinite samples",
         "the output holds 3 NaN and 0 infinite samples"},
        {{{0.5f, nan}, {-infinity, infinity}}, "peak -6.0 dBFS, RMS -6.0 dBFS, 1 NaN, 2 infinite samples",
         "the output holds 1 NaN and 2 infinite samples"},
    };
    for (const auto& c : cases) {
        const std::string described = host::describeLevels(c.channels, sampleRate);
        EXPECT_NE(described.find(c.described), std::string::npos) << described;
        EXPECT_EQ(host::measureLevels(c.channels).finite(), *c.fault == '\0') << described;
        EXPECT_EQ(host::renderFault(c.channels), c.fault) << described;
    }
}

// The command renders the whole file plus the tail, and a drawer the plug-in leaves empty
// is a failure, not a silent render.
TEST(Render, RenderMidiCommand)
{
    WENOLA_REQUIRE_BUNDLE_AND_BANK();
    const std::string folder = makeTempFolder();
    host::MidiTrack track;
    track.noteOn(0, 3, middleC, 100);
    track.noteOff(480, 3, middleC); // half a second at the default tempo
    const std::vector<uint8_t> file = host::midiFileBytes({0, 480, false}, {track});
    {
        std::FILE* out = std::fopen((folder + "note.mid").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    const std::string common = std::string("render-midi '") + WENOLA_PLUGIN_BUNDLE + "' '" + folder + "note.mid' '" +
                               folder + "out.wav' --block 100 --tail 0.25 ";
    const struct {
        std::string options;
        int exitCode;
        const char* printed;
    } cases[] = {
        {"--drawer '0=" + generalMidiBank + "|0|0'", 0, "36000 frames, 0.750 s at 48000 Hz, 2 channels, peak"},
        {"--drawer '0=" + generalMidiBank + "|5|0'", 1, "drawer 0 stayed empty"},
        {"--drawer '1=" + folder + "none.sf2|0|0'", 1, "drawer 1 stayed empty"},
        {"--bank '" + folder + "none.sf2'", 1, "none.sf2 was not added"},
        {"--drawer '0=" + generalMidiBank + "'", 2, "PATH|BANK|PROGRAM"},
        {"--settings 1 --settings-file x", 2, "not both"},
        {"--rate 100", 2, "--rate needs a number"},
        {"--instances 3 --drawer '0=" + generalMidiBank + "|0|0'", 0, "36000 frames, 0.750 s at 48000 Hz, 2 channels, peak"},
        {"--instances 65", 2, "--instances needs a number"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(common + c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.options << "\n" << run.output;
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << c.options << " printed:\n" << run.output;
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "out.wav"));
}

} // namespace
} // namespace wenola::test
