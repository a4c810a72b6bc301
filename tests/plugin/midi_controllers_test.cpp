// The MIDI controllers through the instance core, as a host hands them over: the pitch wheel
// and its range (RPN 0), channel volume and expression, pan, the vibrato of the modulation wheel
// and channel pressure, resetting them, and the two silencing controllers. Pitches are measured
// on a looped sine, levels as RMS in dB against the same note without the controllers.
#include "plugin/InstrumentCore.hpp"
#include "common/Numbers.hpp"
#include "support/CoreInternals.hpp"
#include "support/SignalMeasures.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kBlock = 256;
constexpr uint8_t kNoteOn = 0x90, kNoteOff = 0x80, kController = 0xB0, kWheel = 0xE0, kPressure = 0xD0;
constexpr uint32_t kChangeFrame = 4800;                     // 0.1 s into the note
constexpr uint32_t kWindowStart = 28800, kWindowEnd = 48000; // 0.6 .. 1.0 s: glides settled
constexpr double kCentsTolerance = 0.5;
constexpr double kDbTolerance = 0.05;

struct Message {
    uint32_t frame;
    uint8_t status, data1, data2;
    uint32_t size = 3;
};

Message wheel(int value, uint32_t frame = kChangeFrame)
{
    return {frame, uint8_t(kWheel | 3), uint8_t(value & 0x7F), uint8_t(value >> 7)};
}
Message cc(uint8_t number, uint8_t value, uint32_t frame = kChangeFrame)
{
    return {frame, uint8_t(kController | 5), number, value};
}
std::vector<Message> bendRange(int semitones, int cents = -1)
{
    std::vector<Message> m = {cc(101, 0), cc(100, 0), cc(6, uint8_t(semitones))};
    if (cents >= 0)
        m.push_back(cc(38, uint8_t(cents)));
    return m;
}
std::vector<Message> operator+(std::vector<Message> a, const std::vector<Message>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Output {
    std::vector<float> left, right;
};

// Renders frames in blocks, each message at its frame.
Output render(InstrumentCore& core, uint32_t frames, const std::vector<Message>& messages)
{
    Output out{std::vector<float>(frames), std::vector<float>(frames)};
    for (uint32_t start = 0; start < frames; start += kBlock) {
        const uint32_t n = std::min(kBlock, frames - start);
        std::vector<MidiInput> events;
        for (const Message& m : messages)
            if (m.frame >= start && m.frame < start + n)
                events.push_back(MidiInput{m.frame - start, m.size, {m.status, m.data1, m.data2, 0}, nullptr});
        core.run(out.left.data() + start, out.right.data() + start, n, events.data(), uint32_t(events.size()));
    }
    return out;
}

struct ControllersTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::unique_ptr<InstrumentCore> core;

    // A fresh instance with the looped sine (release 2 s) in drawer 0, the Aura off.
    void SetUp() override
    {
        test::Sf2Bank bank = test::sineWaveBank();
        bank.instruments[0].zones[0].generators.push_back(test::sf2Gen(sf2::releaseVolEnv, 1200));
        const std::string path = test::makeTempFolder() + "sine.sf2";
        test::writeFileBytes(path, test::writeSf2(bank));
        core = std::make_unique<InstrumentCore>(kRateHz);
        core->storeSetting(kAuraOn, 0.0f);
        // The design's controller laws, which these tables hold; the whole SoundFont model reads
        // the controllers through its modulators (tests/engine/sound_font_*_test.cpp).
        core->storeSetting(kSoundModel, 0.0f);
        ASSERT_TRUE(InstrumentCoreInternals::assign(*core, 0, InstrumentCoreInternals::addBank(*core, path), 0));
        core->activate(kRateHz);
    }

    // The root key held from frame 0 (velocity 64, far from the dynamics' thresholds) with the
    // messages, to the end of the measuring window.
    Output play(const std::vector<Message>& messages)
    {
        return render(*core, kWindowEnd, std::vector<Message>{{0, kNoteOn, test::kSineRootKey, 64}} + messages);
    }
};

double windowCents(const Output& out)
{
    return test::centsBetween(
        test::frequencyHz(out.left.data() + kWindowStart, kWindowEnd - kWindowStart, kRateHz), test::kSineRootHz);
}

double windowDb(const std::vector<float>& channel)
{
    return test::rmsDb(channel.data() + kWindowStart, kWindowEnd - kWindowStart);
}

TEST_F(ControllersTest, PitchWheelBendsByItsRange)
{
    constexpr double top = 8191.0 / 8192.0; // the wheel's highest value
    const struct {
        const char* name;
        std::vector<Message> messages;
        double cents;
    } cases[] = {
        {"at rest", {}, 0.0},
        {"centre", {wheel(8192)}, 0.0},
        {"up, default range", {wheel(16383)}, 200.0 * top},
        {"down, default range", {wheel(0)}, -200.0},
        {"a quarter down", {wheel(4096)}, -100.0},
        {"12 semitones", bendRange(12) + std::vector<Message>{wheel(16383)}, 1200.0 * top},
        {"half a semitone", bendRange(0, 50) + std::vector<Message>{wheel(0)}, -50.0},
        {"30 semitones held at 24", bendRange(30) + std::vector<Message>{wheel(16383)}, 2400.0 * top},
        {"no parameter selected",
         std::vector<Message>{cc(101, 127), cc(100, 127), cc(6, 12), wheel(16383)}, 200.0 * top},
        {"another parameter selected", std::vector<Message>{cc(101, 0), cc(100, 1), cc(6, 12), wheel(16383)},
         200.0 * top},
        {"a non-registered parameter selected after it",
         bendRange(2) + std::vector<Message>{cc(99, 0), cc(98, 0), cc(6, 12), wheel(16383)}, 200.0 * top},
        {"two-byte wheel message", {{kChangeFrame, kWheel, 0, 0, 2}}, -200.0},
        {"reset all controllers", bendRange(12) + std::vector<Message>{wheel(0), cc(121, 0, kChangeFrame + 1)}, 0.0},
        {"range reset too", bendRange(12) + std::vector<Message>{cc(121, 0), wheel(16383, kChangeFrame + 1)},
         200.0 * top},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_NEAR(windowCents(play(c.messages)), c.cents, kCentsTolerance) << c.name;
    }
}

TEST_F(ControllersTest, VolumeExpressionAndPanFollowTheDefaultModulators)
{
    const double restLeft = windowDb(play({}).left);
    SetUp();
    const double restRight = windowDb(play({}).right);
    // The concave curve of 960 cB: 40 log10(value / 127) dB, channel volume counted from 100.
    const auto curve = [](double value, double from) { return 40.0 * std::log10(value / from); };
    const auto balance = [](double panSteps) { return 20.0 * std::log10(std::tan((0.002 * panSteps + 1.0) * kPi / 4.0)); };
    const struct {
        const char* name;
        std::vector<Message> messages;
        double leftDb, balanceDb; // against the note at rest; right minus left
    } cases[] = {
        {"volume at its default", {cc(7, 100)}, 0.0, 0.0},
        {"volume 64", {cc(7, 64)}, curve(64, 100), 0.0},
        {"volume 127", {cc(7, 127)}, curve(127, 100), 0.0},
        {"expression 64", {cc(11, 64)}, curve(64, 127), 0.0},
        {"expression 32", {cc(11, 32)}, curve(32, 127), 0.0},
        {"volume and expression 64", {cc(7, 64), cc(11, 64)}, curve(64, 100) + curve(64, 127), 0.0},
        {"pan 32", {cc(10, 32)}, 20.0 * std::log10(std::cos(kPi / 8.0) / std::cos(kPi / 4.0)), balance(-250.0)},
        {"pan 96", {cc(10, 96)}, 20.0 * std::log10(std::cos(kPi / 4.0 + kPi / 4.0 * 32.0 / 63.0) / std::cos(kPi / 4.0)),
         balance(500.0 * 32.0 / 63.0)},
        {"reset all controllers", {cc(7, 20), cc(11, 20), cc(10, 0), cc(121, 0, kChangeFrame + 1)}, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SetUp();
        const Output out = play(c.messages);
        EXPECT_NEAR(windowDb(out.left) - restLeft, c.leftDb, kDbTolerance) << c.name;
        EXPECT_NEAR((windowDb(out.right) - restRight) - (windowDb(out.left) - restLeft), c.balanceDb, kDbTolerance)
            << c.name;
    }
    // Fully to one side, the other side falls silent.
    for (const uint8_t side : {uint8_t(0), uint8_t(127)}) {
        SetUp();
        const Output out = play({cc(10, side)});
        const double silentDb = windowDb(side == 0 ? out.right : out.left);
        const double heardDb = windowDb(side == 0 ? out.left : out.right);
        EXPECT_LT(silentDb - heardDb, -80.0) << "pan " << int(side);
    }
}

TEST_F(ControllersTest, ModulationWheelAndPressureDeepenTheVibrato)
{
    const struct {
        const char* name;
        std::vector<Message> messages;
        double swingCents; // the highest pitch reached
    } cases[] = {
        {"at rest", {}, 0.0},
        {"modulation 127", {cc(1, 127)}, 50.0},
        {"modulation 64", {cc(1, 64)}, 50.0 * 64.0 / 127.0},
        {"pressure 127", {{kChangeFrame, kPressure, 127, 0, 2}}, 50.0},
        {"modulation and pressure", {cc(1, 127), {kChangeFrame, kPressure, 127, 0, 2}}, 100.0},
        {"reset all controllers", {cc(1, 127), cc(121, 0, kChangeFrame + 1)}, 0.0},
    };
    for (const auto& c : cases) {
        SetUp();
        const Output out = play(c.messages);
        const test::PitchSwing swing =
            test::pitchSwing(out.left.data() + kWindowStart, kWindowEnd - kWindowStart, kRateHz, test::kSineRootHz);
        EXPECT_NEAR(swing.highestCents, c.swingCents, 1.0) << c.name;
        // The delay's swing moves the speed by as much down as up: a little more in cents.
        EXPECT_NEAR(swing.lowestCents, 1200.0 * std::log2(2.0 - std::exp2(c.swingCents / 1200.0)), 1.0) << c.name;
    }
}

// The silencing controllers after the key let go: all sound off ends the release at once, all
// notes off leaves it ringing.
TEST_F(ControllersTest, AllSoundOffEndsReleasesAllNotesOffKeepsThem)
{
    constexpr uint32_t releaseFrame = 9600, silenceFrame = 14400, heardFrom = 19200, length = 24000;
    const auto tailDb = [&](uint8_t number) {
        SetUp();
        const Output out =
            render(*core, length, {{0, kNoteOn, test::kSineRootKey, 100}, {releaseFrame, kNoteOff, test::kSineRootKey, 0},
                                   cc(number, 0, silenceFrame)});
        return test::rmsDb(out.left.data() + heardFrom, length - heardFrom);
    };
    EXPECT_LT(tailDb(120), -100.0);
    EXPECT_GT(tailDb(123), -40.0);
}

// Every controller sent at its default value changes no sample.
TEST_F(ControllersTest, ControllersAtTheirDefaultsChangeNothing)
{
    const Output rest = play({});
    SetUp();
    const Output sent = play(bendRange(2) + std::vector<Message>{wheel(8192), cc(1, 0), cc(7, 100), cc(10, 64),
                                                                 cc(11, 127), {kChangeFrame, kPressure, 0, 0, 2},
                                                                 cc(121, 0), cc(101, 127), cc(100, 127)});
    EXPECT_EQ(rest.left, sent.left);
    EXPECT_EQ(rest.right, sent.right);
}

// The editor's way in is the host's: a message posted plays from the next block, and the wheel
// readouts follow whatever moved them. A restored project and an activation start from the
// defaults.
TEST_F(ControllersTest, PostedMessagesReadoutsAndRestartsShareTheControllers)
{
    EXPECT_EQ(core->pitchWheelValue(), kPitchWheelCentre);
    core->postMidi(kWheel, 0x7F, 0x7F);
    core->postMidi(kController, kCcModulation, 90);
    EXPECT_NEAR(windowCents(play({})), 200.0 * 8191.0 / 8192.0, 1.0 + 50.0 * 90.0 / 127.0);
    EXPECT_EQ(core->pitchWheelValue(), kPitchWheelMax);
    EXPECT_EQ(core->modulationValue(), 90);

    render(*core, kBlock, {wheel(0, 0)});
    EXPECT_EQ(core->pitchWheelValue(), 0);
    core->setState(kStateSettings, core->getState(kStateSettings).c_str());
    render(*core, kBlock, {});
    EXPECT_EQ(core->pitchWheelValue(), kPitchWheelCentre);
    EXPECT_EQ(core->modulationValue(), 0);

    render(*core, kBlock, {wheel(100, 0), cc(7, 3, 0)});
    core->activate(kRateHz);
    EXPECT_TRUE(core->engine->controllers.atDefaults());
}

} // namespace
} // namespace wenola
