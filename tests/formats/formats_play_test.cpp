// The same instrument in every format: the demo piece rendered through the VST3, LV2 and CLAP
// builds sounds the same; the pedal and the two silencing controllers, which reach LV2 and CLAP
// as plain MIDI events, act at their frame as they do in VST3; and a project's state saved in one
// format and restored in another gives back the same three texts, volume and sound.
#include "FormatPlayers.hpp"
#include "MidiFile.hpp"
#include "MidiPieces.hpp"
#include "common/Numbers.hpp"
#include "plugin/StateText.hpp"
#include "support/SignalMeasures.hpp"
#include "support/Sf2Writer.hpp"
#include "support/SignalPathLatency.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace wenola::test {
namespace {

using host::TimedMidi;
using Channels = std::vector<std::vector<float>>;

const std::string generalMidiBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr Format kAllFormats[] = {Format::Vst3, Format::Lv2, Format::Clap};
constexpr uint8_t noteOn = 0x90, noteOff = 0x80, controller = 0xB0;
// The formats run the same code on the same numbers; what may differ is the order of float
// operations in the framework's buffers, far below this.
constexpr double floatRounding = 1e-6;

#define WENOLA_REQUIRE_FORMATS_AND_BANK()                                                                              \
    do {                                                                                                               \
        std::string reason;                                                                                            \
        for (const Format format : kAllFormats)                                                                        \
            if (!formatBuilt(format, reason))                                                                          \
                GTEST_SKIP() << reason;                                                                                \
        if (!std::filesystem::exists(generalMidiBank))                                                                 \
            GTEST_SKIP() << "no General MIDI bank at " << generalMidiBank << " (Debian package timgm6mb-soundfont)"; \
        useTemporaryDataFolder();                                                                                      \
    } while (false)

std::unique_ptr<FormatPlayer> player(Format format)
{
    std::string reason;
    auto opened = openPlayer(format, reason);
    EXPECT_TRUE(opened) << formatName(format) << ": " << reason;
    return opened;
}

// Piano on the whole keyboard, strings on the left half, the Aura with space, reverb and echo.
ProjectState demoState(double volume)
{
    float settings[kSettingCount];
    for (int i = 0; i < kSettingCount; ++i)
        settings[i] = settingInfo(i).defaultValue;
    settings[drawerSetting(1, kLeftHalf)] = 1.0f;
    settings[drawerSetting(1, kDrawerVolume)] = 0.55f;
    settings[kSharedReverb] = 0.35f;
    settings[kSpace] = 0.3f;
    settings[kEchoAmount] = 0.12f;
    settings[kOutputVolume] = float(volume / 100.0);
    ProjectState state;
    state.texts["banki"] = generalMidiBank + "\n";
    state.texts["szuflady"] = generalMidiBank + "|0|0\n" + generalMidiBank + "|0|48\n\n\n";
    state.texts["ustawienia"] = formatSettingsText(settings);
    state.volume = volume;
    return state;
}

Channels render(FormatPlayer& player, const std::vector<TimedMidi>& messages, int64_t frames, double tailSeconds = 0.0)
{
    Channels channels;
    std::string error;
    EXPECT_TRUE(player.render(messages, {kPlayerRateHz, kPlayerBlockFrames, frames, tailSeconds}, channels, error))
        << error;
    return channels;
}

double largestDifference(const Channels& a, const Channels& b)
{
    if (a.size() != b.size())
        return INFINITY;
    double largest = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return INFINITY;
        for (std::size_t i = 0; i < a[c].size(); ++i)
            largest = std::max(largest, std::fabs(double(a[c][i]) - double(b[c][i])));
    }
    return largest;
}

double peak(const Channels& channels)
{
    double largest = 0.0;
    for (const auto& channel : channels)
        for (const float v : channel)
            largest = std::max(largest, std::fabs(double(v)));
    return largest;
}

// The first frame at which two renders differ in any channel; -1 when they never do.
int64_t firstDifference(const Channels& a, const Channels& b)
{
    for (std::size_t i = 0; i < a[0].size(); ++i)
        for (std::size_t c = 0; c < a.size(); ++c)
            if (a[c][i] != b[c][i])
                return int64_t(i);
    return -1;
}

TEST(Formats, DemoPieceSoundsTheSameInEveryFormat)
{
    WENOLA_REQUIRE_FORMATS_AND_BANK();
    host::MidiSong song;
    std::string error;
    ASSERT_TRUE(host::readMidiFile(host::makeMidiPiece("demo"), song, error)) << error;
    const auto messages = host::timedMessages(song, kPlayerRateHz);
    const int64_t length = host::frameAtMicroseconds(song.lengthMicroseconds, kPlayerRateHz);
    constexpr double tailSeconds = 3.0;

    Channels reference;
    for (const Format format : kAllFormats) {
        SCOPED_TRACE(formatName(format));
        auto instance = player(format);
        ASSERT_TRUE(instance);
        ASSERT_TRUE(instance->restore(demoState(100.0), error)) << error;
        const Channels out = render(*instance, messages, length, tailSeconds);
        ASSERT_EQ(out.size(), 2u);
        if (format == Format::Vst3) {
            reference = out;
            ASSERT_GT(peak(reference), 0.05) << "the demo is silent";
            continue;
        }
        EXPECT_LE(largestDifference(out, reference), floatRounding);
    }
}

// Controllers at frames that fall inside blocks, on channels other than the first.
struct ControllerCase {
    const char* name;
    TimedMidi event;
    int64_t firstHeardFrame; // where the controller first changes the sound (before the latency)
};
constexpr int64_t pedalDownFrame = 3001, releaseFrame = 4000;
const ControllerCase controllerCases[] = {
    // The pedal changes nothing until the keys are released under it.
    {"pedal (CC 64)", {pedalDownFrame, controller | 1, 64, 127}, releaseFrame},
    {"all notes off (CC 123)", {9001, controller | 9, 123, 0}, 9001},
    {"all sound off (CC 120)", {14333, controller, 120, 0}, 14333},
};

std::vector<TimedMidi> controllerPiece(const char* without = nullptr)
{
    std::vector<TimedMidi> piece = {{0, noteOn, 60, 100},       {0, noteOn | 1, 64, 90}, {releaseFrame, noteOff, 60, 0},
                                    {releaseFrame, noteOff | 1, 64, 0}, {12000, noteOn, 67, 100}};
    for (const ControllerCase& c : controllerCases)
        if (without == nullptr || std::string(c.name) != without)
            piece.push_back(c.event);
    piece.push_back({16000, controller, 64, 0});
    std::stable_sort(piece.begin(), piece.end(), [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    return piece;
}

TEST(Formats, ControllersActAtTheirFrameInEveryFormat)
{
    WENOLA_REQUIRE_FORMATS_AND_BANK();
    constexpr int64_t length = 20000;
    const int latency = kExpectedLatencies[1].frames;
    ASSERT_EQ(kExpectedLatencies[1].rateHz, kPlayerRateHz);
    Channels reference;
    for (const Format format : kAllFormats) {
        SCOPED_TRACE(formatName(format));
        auto instance = player(format);
        ASSERT_TRUE(instance);
        std::string error;
        ASSERT_TRUE(instance->restore(demoState(85.0), error)) << error;
        const Channels all = render(*instance, controllerPiece(), length);
        if (format == Format::Vst3)
            reference = all;
        else
            EXPECT_LE(largestDifference(all, reference), floatRounding);
        for (const ControllerCase& c : controllerCases) {
            const Channels without = render(*instance, controllerPiece(c.name), length);
            // A release moves the whole model's filter from the event's own sample on, its level
            // from the next one.
            const int64_t heard = firstDifference(all, without);
            EXPECT_GE(heard, c.firstHeardFrame + latency) << c.name;
            EXPECT_LE(heard, c.firstHeardFrame + latency + kFirstSoundingSampleOfANote) << c.name;
        }
    }
}

// A project moves between formats: the state one format saves, restored in another, is saved
// back unchanged and plays the same.
TEST(Formats, StateMovesBetweenFormats)
{
    WENOLA_REQUIRE_FORMATS_AND_BANK();
    const struct {
        Format from, to;
    } moves[] = {{Format::Vst3, Format::Lv2}, {Format::Lv2, Format::Clap}, {Format::Clap, Format::Vst3}};
    const std::vector<TimedMidi> phrase = {{0, noteOn, 48, 100}, {0, noteOn, 72, 100}, {6000, noteOff, 48, 0},
                                           {6000, noteOff, 72, 0}};
    constexpr int64_t phraseFrames = 12000;
    const ProjectState project = demoState(60.0);
    for (const auto& move : moves) {
        SCOPED_TRACE(std::string(formatName(move.from)) + " to " + formatName(move.to));
        auto from = player(move.from), to = player(move.to);
        ASSERT_TRUE(from && to);
        std::string error;
        ProjectState saved, moved;
        ASSERT_TRUE(from->restore(project, error)) << error;
        ASSERT_TRUE(from->save(saved, error)) << error;
        EXPECT_EQ(saved.texts, project.texts);
        EXPECT_FLOAT_EQ(float(saved.volume), float(project.volume));
        ASSERT_TRUE(to->restore(saved, error)) << error;
        ASSERT_TRUE(to->save(moved, error)) << error;
        EXPECT_EQ(moved.texts, saved.texts);
        EXPECT_FLOAT_EQ(float(moved.volume), float(saved.volume));
        const Channels before = render(*from, phrase, phraseFrames), after = render(*to, phrase, phraseFrames);
        EXPECT_GT(peak(before), 0.01);
        EXPECT_LE(largestDifference(after, before), floatRounding);
    }
}

// The controllers a musician's keyboard and a DAW's recorded curves send, in every format (VST3
// through the hidden parameters the mapping names, LV2 and CLAP as MIDI): a held note of a looped
// sine, its pitch and level measured once the glides have settled.
TEST(Formats, PitchWheelAndControllersPlayInEveryFormat)
{
    std::string reason;
    for (const Format format : kAllFormats)
        if (!formatBuilt(format, reason))
            GTEST_SKIP() << reason;
    useTemporaryDataFolder();
    const std::string bank = makeTempFolder() + "sine.sf2";
    writeFileBytes(bank, writeSf2(sineWaveBank()));
    float settings[kSettingCount];
    for (int i = 0; i < kSettingCount; ++i)
        settings[i] = settingInfo(i).defaultValue;
    settings[kAuraOn] = 0.0f;
    ProjectState project;
    project.texts["banki"] = bank + "\n";
    project.texts["szuflady"] = bank + "|0|0\n\n\n\n";
    project.texts["ustawienia"] = formatSettingsText(settings);
    project.volume = 85.0;

    constexpr int64_t change = 4800, from = 28800, length = 48000;
    const auto rpn = [](uint8_t semitones) {
        return std::vector<TimedMidi>{{change, controller | 2, 101, 0}, {change, controller | 2, 100, 0},
                                      {change, controller | 2, 6, semitones}};
    };
    const auto with = [](std::vector<TimedMidi> a, const std::vector<TimedMidi>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    constexpr uint8_t wheel = 0xE0, pressure = 0xD0;
    const struct {
        const char* name;
        std::vector<TimedMidi> messages;
        double cents, leftDb, balanceDb, swingCents;
    } cases[] = {
        {"at rest", {}, 0.0, 0.0, 0.0, 0.0},
        {"bend +8191 at range 2", {{change, wheel | 1, 0x7F, 0x7F}}, 200.0 * 8191 / 8192, 0.0, 0.0, 0.0},
        {"bend down at range 12", with(rpn(12), {{change, wheel, 0, 0}}), -1200.0, 0.0, 0.0, 0.0},
        {"volume 64", {{change, controller, 7, 64}}, 0.0, 40.0 * std::log10(64.0 / 100.0), 0.0, 0.0},
        {"expression 64", {{change, controller, 11, 64}}, 0.0, 40.0 * std::log10(64.0 / 127.0), 0.0, 0.0},
        {"pan 32", {{change, controller, 10, 32}}, 0.0, 20.0 * std::log10(std::cos(kPi / 8.0) / std::cos(kPi / 4.0)),
         20.0 * std::log10(std::tan(kPi / 8.0)), 0.0},
        {"modulation 127", {{change, controller, 1, 127}}, 0.0, 0.0, 0.0, 50.0},
        {"pressure 127", {{change, pressure, 127, 0}}, 0.0, 0.0, 0.0, 50.0},
        {"reset all controllers",
         {{change, wheel, 0, 0}, {change, controller, 7, 10}, {change, controller, 1, 90}, {change + 1, controller, 121, 0}},
         0.0, 0.0, 0.0, 0.0},
    };
    const uint8_t root = kSineRootKey;
    for (const Format format : kAllFormats) {
        SCOPED_TRACE(formatName(format));
        auto instance = player(format);
        ASSERT_TRUE(instance);
        std::string error;
        double restLeftDb = 0.0, restRightDb = 0.0;
        for (const auto& c : cases) {
            ASSERT_TRUE(instance->restore(project, error)) << error;
            std::vector<TimedMidi> messages = with({{0, noteOn, root, 64}}, c.messages);
            messages.push_back({length - 1, noteOff, root, 0});
            const Channels out = render(*instance, messages, length);
            ASSERT_EQ(out.size(), 2u);
            const float* left = out[0].data() + from;
            const size_t count = size_t(length - 1 - from);
            const double leftDb = rmsDb(left, count), rightDb = rmsDb(out[1].data() + from, count);
            if (std::string(c.name) == "at rest") {
                restLeftDb = leftDb;
                restRightDb = rightDb;
            }
            const PitchSwing swing = pitchSwing(left, count, kPlayerRateHz, kSineRootHz);
            if (c.swingCents == 0.0)
                EXPECT_NEAR(centsBetween(frequencyHz(left, count, kPlayerRateHz), kSineRootHz), c.cents, 1.0) << c.name;
            // The whole model's vibrato LFO is a triangle, whose sharp peaks the pitch measure's
            // windows round off by up to 2 cents.
            EXPECT_NEAR(swing.highestCents, c.cents + c.swingCents, 2.5) << c.name;
            EXPECT_NEAR(leftDb - restLeftDb, c.leftDb, 0.1) << c.name;
            EXPECT_NEAR((rightDb - restRightDb) - (leftDb - restLeftDb), c.balanceDb, 0.1) << c.name;
        }
    }
}

} // namespace
} // namespace wenola::test
