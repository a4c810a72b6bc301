// The editor's behaviour without a window: synthetic pointer, wheel, keyboard and idle events
// in canvas units against a real instance core, checked in the plug-in's settings, drawers and
// command queue and in the view state the window paints.
#include "common/Files.hpp"
#include "editor/model/EditorModel.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/EditorTestSupport.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"
#include "support/VorbisEncoder.hpp"
#include "WenolaBuildInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wenola {
namespace {

using test::TestEditor;

constexpr double kRateHz = 48000.0;
constexpr uint32_t kShift = kModifierShift;

// Centres of controls the tests press.
constexpr float kVolumeKnobX = 1090.0f, kVolumeKnobY = 664.0f;
constexpr float kReverbKnobX = 1052.0f, kReverbKnobY = 188.0f;
constexpr float kBrightnessX = 198.0f, kKnobY = 180.0f;
constexpr float kInfoX = 1130.0f, kHeaderY = 28.0f;

std::string writeBank(const std::string& path, int presetCount)
{
    test::writeFileBytes(path, test::writeSf2(test::bankWithPrograms(presetCount)));
    return path;
}

// The commands waiting for the audio thread, oldest first.
std::vector<EngineCommand> pendingCommands(const InstrumentCore& core)
{
    std::vector<EngineCommand> commands;
    for (int32_t t = core.commandTail.load(); t != core.commandHead.load(); t = (t + 1) % kCommandSlots)
        commands.push_back(core.commandQueue[t]);
    return commands;
}

struct Note {
    int kind, key, holders;
    bool operator==(const Note& other) const
    {
        return kind == other.kind && key == other.key && holders == other.holders;
    }
};

std::vector<Note> pendingNotes(const InstrumentCore& core)
{
    std::vector<Note> notes;
    for (const EngineCommand& c : pendingCommands(core))
        if (c.kind == CmdNoteOn || c.kind == CmdNoteOff)
            notes.push_back({c.kind, c.index, c.holders});
    return notes;
}

struct EditorModelTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::string banks = test::makeTempFolder();
    InstrumentCore core{kRateHz};
    std::unique_ptr<TestEditor> editor = std::make_unique<TestEditor>(&core);

    // Adds banks through the editor's file dialog path.
    void addBanks(int count, int presetsEach)
    {
        for (int b = 0; b < count; ++b)
            editor->bankFileChosen(writeBank(banks + "bank" + std::to_string(b) + ".sf2", presetsEach).c_str());
    }
    void drain()
    {
        core.commandTail.store(core.commandHead.load());
    }
    float setting(int index) const { return core.settingValue(index); }
};

TEST_F(EditorModelTest, OpensOnMySetsWithoutBanksAndOnTheFirstBankWithThem)
{
    EXPECT_EQ(editor->selectedList, kSavedSetsList);
    EXPECT_EQ(editor->headerName(), "—");
    addBanks(2, 3);
    TestEditor reopened(&core);
    EXPECT_EQ(reopened.selectedList, 1);
    EXPECT_FALSE(reopened.headerName().empty());
    EXPECT_EQ(reopened.status, "Wczytaj bank SF2, przeciągnij barwę do szufladki i graj.");
}

// A value press records its click; a second press on the same target within 349 ms (unsigned,
// so a clock that went backwards never counts) resets the value.
TEST_F(EditorModelTest, DoubleClickResetsWithinExactly349Milliseconds)
{
    struct Case {
        uint32_t first, second;
        bool reset;
    } cases[] = {{1000, 1349, true}, {1000, 1350, false}, {1000, 999, false}, {0xFFFFFF00u, 0x4Du, true}};
    for (const Case& c : cases) {
        core.storeSetting(kSharedReverb, 0.9f);
        editor->lastClickTarget = -1;
        editor->click(kReverbKnobX, kReverbKnobY, c.first);
        editor->click(kReverbKnobX, kReverbKnobY, c.second);
        EXPECT_EQ(setting(kSharedReverb) == settingInfo(kSharedReverb).defaultValue, c.reset)
            << c.first << " " << c.second;
    }
    // Three fast clicks: a click, then two double-clicks.
    core.storeSetting(kSharedReverb, 0.9f);
    editor->lastClickTarget = -1;
    editor->click(kReverbKnobX, kReverbKnobY, 5000);
    editor->click(kReverbKnobX, kReverbKnobY, 5200);
    core.storeSetting(kSharedReverb, 0.9f);
    editor->click(kReverbKnobX, kReverbKnobY, 5400);
    EXPECT_EQ(setting(kSharedReverb), settingInfo(kSharedReverb).defaultValue);
}

TEST_F(EditorModelTest, KnobDragsOverTheWholeRangeIn150UnitsOr600WithShift)
{
    struct Case {
        uint32_t modifiers;
        float travel;
    } cases[] = {{0, 150.0f}, {kShift, 600.0f}};
    for (const Case& c : cases) {
        core.storeSetting(kOutputVolume, 0.0f);
        editor->lastClickTarget = -1;
        ASSERT_TRUE(editor->pressAt(kVolumeKnobX, kVolumeKnobY, 0, c.modifiers));
        EXPECT_EQ(editor->dragMode, kDragKnob);
        editor->moveTo(kVolumeKnobX, kVolumeKnobY - c.travel / 2.0f, c.modifiers);
        EXPECT_NEAR(setting(kOutputVolume), 0.5f, 1e-6f);
        editor->moveTo(kVolumeKnobX, kVolumeKnobY - c.travel - 40.0f, c.modifiers);
        EXPECT_EQ(setting(kOutputVolume), 1.0f);
        editor->releaseAt(kVolumeKnobX, 0.0f);
        EXPECT_EQ(editor->dragMode, kDragNone);
    }
    // The volume reaches the host as its parameter, 0..100; nothing else does.
    ASSERT_FALSE(editor->window.hostVolumes.empty());
    EXPECT_EQ(editor->window.hostVolumes.back(), 100.0f);
    const size_t told = editor->window.hostVolumes.size();
    editor->pressAt(kBrightnessX, kKnobY, 99999);
    editor->moveTo(kBrightnessX, kKnobY - 30.0f);
    EXPECT_EQ(editor->window.hostVolumes.size(), told);
    EXPECT_NE(editor->status, "");
}

TEST_F(EditorModelTest, PressesReachTheirControls)
{
    struct Case {
        const char* what;
        float x, y;
        int setting;        // -1: none
        float before, after;
        const char* status; // "" : not checked
    } cases[] = {
        {"drawer colour switch", 100, 180, drawerSetting(0, kColourOn), 1, 0,
         "Szufladka 1 — barwa szufladki wyłączona (dźwięk jak z silnika)"},
        {"bass cut", 290, 338, drawerSetting(0, kBassCut), 0, 1, "Szufladka 1 — bez basu: tak — obcięte poniżej 80 Hz"},
        {"Aura switch", 930, 190, kAuraOn, 0, 1, "Panel (pogłos, przestrzeń, echo): włączony"},
        {"echo interval slider at its end", 1060, 456, kEchoIntervalMs, 375, 1000, ""},
    };
    for (const Case& c : cases) {
        core.storeSetting(c.setting, c.before);
        editor->lastClickTarget = -1;
        EXPECT_TRUE(editor->click(c.x, c.y, 100000)) << c.what;
        EXPECT_EQ(setting(c.setting), c.after) << c.what;
        if (*c.status) {
            EXPECT_EQ(editor->status, c.status) << c.what;
        }
    }
    struct DragCase {
        float x, y;
        int32_t mode, setting;
    } drags[] = {{106, 340, kDragEqSlider, drawerSetting(0, kEqBass)}, {244, 340, kDragEqSlider, drawerSetting(0, kEqShine)},
                 {1000, 300, kDragScreen, kSpace},   {1000, 400, kDragScreen, kEchoAmount},
                 {278, 180, kDragKnob, drawerSetting(0, kResonance)}, {1052, 188, kDragKnob, kSharedReverb}};
    for (const DragCase& c : drags) {
        editor->lastClickTarget = -1;
        editor->pressAt(c.x, c.y, 200000);
        EXPECT_EQ(editor->dragMode, c.mode) << c.x << "," << c.y;
        EXPECT_EQ(editor->dragSetting, c.setting) << c.x << "," << c.y;
        editor->releaseAt(c.x, c.y);
    }
}

// The sound model switch in the sampler unit: the lamp and its label turn the setting both ways,
// the status line says what the model now plays, and the pointer coming to rest on the switch
// says it once, with how to turn it. Just beside the switch nothing turns; on the information
// page the switch is out of reach.
TEST_F(EditorModelTest, TheSoundModelSwitchTurnsTheModelAndSaysWhatItDoes)
{
    const std::string whole = "Wierne SF2: barwy grają jak w banku";
    const std::string design = "Model projektu: barwy jak w starszych projektach";
    const std::string hint = " (kliknij, żeby zmienić)";
    core.storeSetting(kSoundModel, 0.0f);

    editor->moveTo(398, 152);
    EXPECT_EQ(editor->hoverTarget, kHoverSoundModel);
    EXPECT_EQ(editor->status, design + hint);
    editor->status = "inny tekst";
    editor->moveTo(520, 160);
    EXPECT_EQ(editor->status, "inny tekst") << "said once, when the pointer came";

    const struct {
        const char* what;
        float x, y;
        float after;
        const std::string& status;
    } turns[] = {
        {"the lamp", 398, 152, 1, whole},
        {"the label's end", 528, 152, 0, design},
        {"the label's top", 420, 141, 1, whole},
    };
    uint32_t timeMs = 1000;
    for (const auto& t : turns) {
        EXPECT_TRUE(editor->click(t.x, t.y, timeMs += 1000)) << t.what;
        EXPECT_EQ(setting(kSoundModel), t.after) << t.what;
        EXPECT_EQ(editor->status, t.status) << t.what;
    }
    editor->moveTo(600, 300);
    editor->moveTo(450, 150);
    EXPECT_EQ(editor->status, whole + hint) << "the hint follows the model";

    for (const auto& [x, y] : {std::pair{384.0f, 152.0f}, {450.0f, 166.0f}, {450.0f, 138.0f}, {534.0f, 152.0f}}) {
        editor->click(x, y, timeMs += 1000);
        EXPECT_EQ(setting(kSoundModel), 1.0f) << x << "," << y;
    }

    editor->moveTo(600, 300);
    ASSERT_TRUE(editor->click(kInfoX, kHeaderY, timeMs += 1000));
    editor->tickAfter(1.0);
    editor->moveTo(450, 152);
    EXPECT_NE(editor->hoverTarget, kHoverSoundModel);
    editor->click(450, 152, timeMs += 1000);
    EXPECT_EQ(setting(kSoundModel), 1.0f) << "the plate is turned";
}

TEST_F(EditorModelTest, RightButtonAndEmptyPlacesAreNotConsumed)
{
    EXPECT_FALSE(editor->mouseButton(3, true, {kVolumeKnobX, kVolumeKnobY, 0, 0}));
    EXPECT_EQ(editor->dragMode, kDragNone);
    EXPECT_FALSE(editor->mouseButton(2, false, {kVolumeKnobX, kVolumeKnobY, 0, 0}));
    EXPECT_FALSE(editor->pressAt(40, 110));
}

// While the page is turned or turning, the plate swallows clicks; the header and the
// keyboard stay live.
TEST_F(EditorModelTest, TurningThePageSwallowsPlateClicksButNotTheKeyboard)
{
    ASSERT_TRUE(editor->click(kInfoX, kHeaderY, 1));
    EXPECT_TRUE(editor->infoShown);
    EXPECT_EQ(editor->status, "Druga strona Wenoli SF2 — kliknij INFO, żeby wrócić.");
    editor->tickAfter(0.04);
    EXPECT_FLOAT_EQ(editor->flipPhase, 0.12f);

    const float volume = setting(kOutputVolume);
    EXPECT_TRUE(editor->pressAt(kVolumeKnobX, kVolumeKnobY, 5000));
    EXPECT_EQ(editor->dragMode, kDragNone) << "swallowed";
    EXPECT_TRUE(editor->pressAt(101, 800, 5001)); // key 36
    EXPECT_EQ(editor->mouseKey, 36);
    editor->releaseAt(101, 800);
    EXPECT_EQ((pendingNotes(core)), (std::vector<Note>{{CmdNoteOn, 36, kHolderMouse}, {CmdNoteOff, 36, kHolderMouse}}));

    editor->click(kInfoX, kHeaderY, 9000);
    EXPECT_EQ(editor->status, "Wenola SF2 — graj!");
    editor->pressAt(kVolumeKnobX, kVolumeKnobY, 9500);
    EXPECT_EQ(editor->dragMode, kDragNone) << "still turning back (phase 0.12)";
    editor->tickAfter(0.04);
    EXPECT_EQ(editor->flipPhase, 0.0f);
    editor->pressAt(kVolumeKnobX, kVolumeKnobY, 9600);
    EXPECT_EQ(editor->dragMode, kDragKnob);
    EXPECT_EQ(setting(kOutputVolume), volume);
}

TEST_F(EditorModelTest, HeaderButtonsOpenTheDialogAndThePages)
{
    editor->click(790, 28, 1);
    editor->click(900, 28, 2);
    editor->click(1030, 28, 3);
    EXPECT_EQ(editor->window.dialogFolders.size(), 1u);
    EXPECT_EQ(editor->window.pages, (std::vector<std::string>{std::string(WENOLA_WEB_HOST) + "/wenola-midi/sampler-midi.html",
                                                              std::string(WENOLA_WEB_HOST) + "/wenola-midi/banki/"}));
    editor->moveTo(1000, 20);
    EXPECT_EQ(editor->hoverTarget, kHoverHeaderButton + 2);
    editor->moveTo(700, 20);
    EXPECT_EQ(editor->hoverTarget, kHoverRightArrow);
}

// The bank dialog opens in the home folder the first time, then in the folder of the last bank
// that loaded, in this and every later editor; a file that fails to load moves nothing.
TEST_F(EditorModelTest, TheBankDialogOpensWhereTheLastBankCameFrom)
{
    const std::string home = test::makeTempFolder();
    const char* const homeBefore = std::getenv("HOME");
    const std::string oldHome = homeBefore != nullptr ? homeBefore : "";
    setenv("HOME", home.c_str(), 1);
    editor->click(790, 28, 1);
    setenv("HOME", oldHome.c_str(), 1);
    ASSERT_EQ(editor->window.dialogFolders.size(), 1u);
    EXPECT_EQ(editor->window.dialogFolders[0], home);

    std::filesystem::create_directories(banks + "Moje banki");
    editor->bankFileChosen(writeBank(banks + "Moje banki/Duży.SF2", 2).c_str());
    editor->bankFileChosen((banks + "nic.sf2").c_str()); // fails: the folder stays
    EXPECT_EQ(readWholeFile(dataPath + kLastBankFolderFile), banks + "Moje banki/\n");
    editor->click(790, 28, 1000);
    TestEditor another(&core);
    another.click(790, 28, 1);
    EXPECT_EQ(editor->window.dialogFolders.back(), banks + "Moje banki/");
    EXPECT_EQ(another.window.dialogFolders.back(), banks + "Moje banki/");
}

TEST_F(EditorModelTest, WheelSteps)
{
    addBanks(1, 40);
    struct Case {
        float x, y, delta;
        int setting;
        float before, after;
    } cases[] = {{kReverbKnobX, kReverbKnobY, 1, kSharedReverb, 0.5f, 0.53f},
                 {kVolumeKnobX, kVolumeKnobY, -3, kOutputVolume, 0.5f, 0.47f},
                 {kBrightnessX, kKnobY, 1, drawerSetting(0, kBrightness), 0.99f, 1.0f},
                 {152, 340, -1, drawerSetting(0, kEqMiddle), 0.5f, 0.5f - 1.0f / 48.0f},
                 {1000, 400, 1, kEchoAmount, 0.1f, 0.14f}};
    for (const Case& c : cases) {
        core.storeSetting(c.setting, c.before);
        EXPECT_TRUE(editor->scroll({c.x, c.y, 0, 0}, c.delta));
        EXPECT_NEAR(setting(c.setting), c.after, 1e-6f) << c.setting;
    }
    editor->scroll({700, 300, 0, 0}, -1.0f);
    EXPECT_EQ(editor->itemScroll, 2) << "the sound list moves two rows a notch";
    editor->scroll({500, 300, 0, 0}, -1.0f);
    EXPECT_EQ(editor->bankScroll, 1);
    EXPECT_FALSE(editor->scroll({40, 110, 0, 0}, 1.0f));
    editor->infoShown = true;
    EXPECT_FALSE(editor->scroll({kReverbKnobX, kReverbKnobY, 0, 0}, 1.0f));
}

TEST_F(EditorModelTest, IdleTickMovesTheClockAndTheMeters)
{
    // A -0.5 dB peak, then silence: the meter falls 60 dB a second, 2.4 dB in 0.04 s.
    core.peakLeft.store(std::pow(10.0f, -0.5f / 20.0f));
    editor->tickAfter(0.04);
    EXPECT_NEAR(editor->meterLeft, -0.5f, 1e-4f);
    EXPECT_LT(editor->meterRight, -99.0f);
    EXPECT_TRUE(ControlsModel::meterRowLit(0, editor->meterLeft));
    editor->tickAfter(0.04);
    EXPECT_FALSE(ControlsModel::meterRowLit(0, editor->meterLeft)) << "-2.9 dB";
    EXPECT_TRUE(ControlsModel::meterRowLit(1, editor->meterLeft));
    editor->tickAfter(0.04);
    EXPECT_FALSE(ControlsModel::meterRowLit(1, editor->meterLeft)) << "-5.3 dB";
    EXPECT_NEAR(editor->clock, 0.12f, 1e-6f);

    const struct {
        float levelDb;
        int lit;
    } rows[] = {{-4.0f, 5}, {-1.0f, 6}, {0.0f, 6}, {-32.5f, 0}, {-32.0f, 1}};
    for (const auto& r : rows) {
        int lit = 0;
        for (int row = 0; row < kMeterRows; ++row)
            lit += ControlsModel::meterRowLit(row, r.levelDb) ? 1 : 0;
        EXPECT_EQ(lit, r.lit) << r.levelDb;
    }
}

// Hosts recording automation in touch mode need the begin and end of every volume gesture:
// a drag from press to release, a double-click reset, a run of wheel notches that ends when
// the wheel rests. Other knobs never open one.
TEST_F(EditorModelTest, VolumeGesturesAreOpenedAndClosedForTheHost)
{
    std::vector<bool>& gestures = editor->window.gestures;
    editor->pressAt(kVolumeKnobX, kVolumeKnobY, 1000);
    editor->moveTo(kVolumeKnobX, kVolumeKnobY - 30.0f);
    EXPECT_EQ(gestures, std::vector<bool>{true});
    editor->releaseAt(kVolumeKnobX, kVolumeKnobY - 30.0f);
    EXPECT_EQ(gestures, (std::vector<bool>{true, false}));

    gestures.clear();
    editor->click(kVolumeKnobX, kVolumeKnobY, 5000);
    editor->click(kVolumeKnobX, kVolumeKnobY, 5100); // a reset to the default
    EXPECT_EQ(setting(kOutputVolume), settingInfo(kOutputVolume).defaultValue);
    EXPECT_EQ(gestures, (std::vector<bool>{true, false, true, false}));

    gestures.clear();
    const size_t told = editor->window.hostVolumes.size();
    for (int notch = 0; notch < 3; ++notch) {
        editor->scroll({kVolumeKnobX, kVolumeKnobY, 0, 0}, -1.0f);
        editor->idleTick();
    }
    EXPECT_EQ(editor->window.hostVolumes.size(), told + 3);
    EXPECT_EQ(gestures, std::vector<bool>{true}) << "notches close together make one gesture";
    for (int tick = 2; tick < kWheelGestureTicks; ++tick) // one tick already followed the last notch
        editor->idleTick();
    EXPECT_EQ(gestures, std::vector<bool>{true});
    editor->idleTick();
    EXPECT_EQ(gestures, (std::vector<bool>{true, false})) << "the wheel rested";

    // A gesture still open when the window closes is ended.
    gestures.clear();
    editor->scroll({kVolumeKnobX, kVolumeKnobY, 0, 0}, 1.0f);
    editor->controls.endVolumeGesture();
    EXPECT_EQ(gestures, (std::vector<bool>{true, false}));

    gestures.clear();
    editor->pressAt(kReverbKnobX, kReverbKnobY, 90000);
    editor->moveTo(kReverbKnobX, kReverbKnobY - 30.0f);
    editor->releaseAt(kReverbKnobX, kReverbKnobY - 30.0f);
    editor->scroll({kReverbKnobX, kReverbKnobY, 0, 0}, 1.0f);
    EXPECT_TRUE(gestures.empty());
}

// Animations run on the wall clock: the host's tick rate (VST3 and CLAP 62.5 a second, jalv
// 30, a slow frame now and then) changes neither the fan's turn, the Aura screens, the page turn
// nor the meter's fall.
TEST_F(EditorModelTest, AnimationsFollowTheWallClockAtAnyTickRate)
{
    for (const double tickSeconds : {0.016, 1.0 / 30.0, 0.25}) {
        TestEditor other(&core);
        other.click(kInfoX, kHeaderY, 1);
        core.peakLeft.store(1.0f); // 0 dB
        other.tickAfter(0.0);
        const int ticks = int(std::lround(5.0 / tickSeconds));
        bool turnedAt = false;
        for (int i = 1; i <= ticks; ++i) {
            other.tickAfter(tickSeconds);
            if (!turnedAt && other.flipPhase == 1.0f) {
                turnedAt = true;
                EXPECT_LE(double(i) * tickSeconds, 1.0 / 3.0 + tickSeconds) << tickSeconds;
                EXPECT_GE(double(i) * tickSeconds, 1.0 / 3.0 - 1e-9) << tickSeconds;
            }
        }
        EXPECT_NEAR(other.clock, float(ticks * tickSeconds), 1e-3f) << "the fan's time is the wall clock's, ticks of " << tickSeconds << " s";
        EXPECT_NEAR(other.meterLeft, -180.0f, 1e-3f) << "the meter fell to its floor";
        EXPECT_LE(other.screenClock, 1.0f / 6.0f + float(tickSeconds)) << "the Aura screens stop once the page hides them";
    }
    TestEditor a(&core), b(&core);
    core.peakLeft.store(1.0f);
    a.tickAfter(0.0);
    core.peakLeft.store(1.0f);
    b.tickAfter(0.0);
    for (int i = 0; i < 25; ++i)
        a.tickAfter(0.016);
    for (int i = 0; i < 12; ++i)
        b.tickAfter(1.0 / 30.0);
    b.tickAfter(0.4 - 12.0 / 30.0);
    EXPECT_NEAR(a.meterLeft, -24.0f, 1e-3f) << "60 dB a second";
    EXPECT_NEAR(b.meterLeft, -24.0f, 1e-3f);
    EXPECT_NEAR(a.screenClock, 0.4f, 1e-4f);
    EXPECT_NEAR(b.screenClock, 0.4f, 1e-4f);
}

// Frames only when the picture changes: none for an editor left alone with nothing moving, up to
// 60 a second for changes, up to 30 for the ambient animations alone.
TEST_F(EditorModelTest, PaintsOnlyWhatChangesAtBoundedRates)
{
    const auto framesInOneSecond = [&](TestEditor& e, double tickSeconds, const std::function<void(int)>& each) {
        int frames = 0;
        const int ticks = int(std::lround(1.0 / tickSeconds));
        for (int i = 0; i < ticks; ++i) {
            each(i);
            frames += e.tickAfter(tickSeconds) ? 1 : 0;
        }
        return frames;
    };
    const auto nothing = [](int) {};
    for (const double tickSeconds : {0.016, 1.0 / 30.0}) {
        SCOPED_TRACE(tickSeconds);
        TestEditor e(&core);
        e.tickAfter(0.0);
        const int ambient = framesInOneSecond(e, tickSeconds, nothing);
        EXPECT_GE(ambient, 29) << "the Aura screens run";
        EXPECT_LE(ambient, 31);

        core.storeSetting(kAuraOn, 0.0f);
        EXPECT_TRUE(e.tickAfter(tickSeconds)) << "the switch's new look";
        EXPECT_EQ(framesInOneSecond(e, tickSeconds, nothing), 0) << "the Aura off: the screens stand still";

        const int changing = framesInOneSecond(e, tickSeconds, [&](int i) { core.storeSetting(kOutputVolume, 0.01f * float(i % 50)); });
        EXPECT_GE(changing, tickSeconds < 0.02 ? 58 : 29) << "a knob turned every tick";
        EXPECT_LE(changing, 61);

        e.moveTo(1000, 20);
        EXPECT_TRUE(e.tickAfter(tickSeconds)) << "hover is shown in the next frame";
        EXPECT_EQ(framesInOneSecond(e, tickSeconds, [&](int i) { e.moveTo(1000 + float(i % 3), 20); }), 0)
            << "moving over the same button changes nothing";
        core.storeSetting(kAuraOn, 1.0f);
    }
}

// The picture depends on the instance's values read every paint: a state restored while the
// editor is open shows at the next tick, with no event in the editor.
TEST_F(EditorModelTest, ValuesChangedOutsideTheEditorAreShownAtTheNextTick)
{
    core.storeSetting(kAuraOn, 0.0f);
    editor->tickAfter(0.016);
    EXPECT_FALSE(editor->tickAfter(0.016));
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a setting", [&] { core.storeSetting(drawerSetting(2, kDrawerPan), 0.5f); }},
        {"a key held by MIDI", [&] { core.heldKeyMask[60 / 32].store(1u << (60 % 32)); }},
        {"a meter lamp", [&] { core.peakLeft.store(0.5f); }},
        {"a bank added", [&] { core.addBank(writeBank(banks + "outside.sf2", 3), nullptr); }},
        {"a drawer given a preset", [&] { core.assignDrawer(1, 0, 2, nullptr); }},
        {"a second preset of the same name", [&] { core.assignDrawer(1, 0, 1, nullptr); }},
        {"the bank taken off the list", [&] { core.removeBank(0, nullptr); }},
        {"the pitch wheel bent by MIDI", [&] { core.pitchWheelReadout.store(12000); }},
        {"the modulation wheel moved by MIDI", [&] { core.modulationReadout.store(90); }},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_TRUE(editor->tickAfter(0.016)) << c.what;
        EXPECT_FALSE(editor->tickAfter(0.001)) << c.what << ": once";
    }
}

TEST_F(EditorModelTest, AddingBanksTellsThePresetCountInPolish)
{
    const struct {
        int count;
        const char* word;
    } cases[] = {{1, " barwa."}, {2, " barwy."}, {5, " barw."}, {12, " barw."}, {22, " barwy."}, {112, " barw."}};
    for (const auto& c : cases)
        EXPECT_STREQ(presetCountWord(c.count), c.word) << c.count;

    editor->bankFileChosen(writeBank(banks + "Trzy.sf2", 3).c_str());
    EXPECT_EQ(editor->selectedList, 1);
    EXPECT_NE(editor->status.find(": 3 barwy."), std::string::npos) << editor->status;
    EXPECT_EQ(readWholeFile(dataPath + "banki.txt"), banks + "Trzy.sf2\n");
    editor->bankFileChosen((banks + "brak.sf2").c_str());
    EXPECT_EQ(editor->status.rfind("✖ brak.sf2: ", 0), 0u) << editor->status;
    EXPECT_EQ(editor->selectedList, 1);
    editor->bankFileChosen(nullptr);
    editor->bankFileChosen("");
    EXPECT_EQ(core.bankCount(), 1);
}

TEST_F(EditorModelTest, BankListScrollsAndRemovesRows)
{
    addBanks(25, 1);
    EXPECT_EQ(BrowserModel::clampedScroll(40, editor->browser.bankRows()), 15);
    float top = 0, height = 0;
    BrowserModel::scrollThumb(15, 26, top, height);
    EXPECT_FLOAT_EQ(height, 2310.0f / 26.0f);
    EXPECT_FLOAT_EQ(top, 212.0f + 210.0f - height);

    // Removing a bank above the selected one: the selection keeps its row, the next bank.
    editor->click(450, 212 + 19 * 3 + 5, 1); // row 3
    EXPECT_EQ(editor->selectedList, 3);
    const std::string fourth = editor->browser.bankName(4);
    editor->click(580, 212 + 19 * 1 + 5, 2); // remove mark of row 1
    EXPECT_EQ(editor->selectedList, 3);
    EXPECT_EQ(editor->browser.bankName(3), fourth);
    EXPECT_EQ(core.bankCount(), 24);
    // Removing the selected bank goes back to "Moje barwy".
    const std::string name = editor->browser.bankName(3);
    editor->click(580, 212 + 19 * 3 + 5, 3);
    EXPECT_EQ(editor->selectedList, kSavedSetsList);
    EXPECT_EQ(editor->status, "Bank " + name + " zniknął z listy.");
}

// A bank of 189 presets: the sound list's thumb stays 24 units long, follows the pointer over
// the whole list, and a press beside it moves one screen; the list keys move the selection only
// with the pointer over a list.
TEST_F(EditorModelTest, LongListsScrollByTheirThumbsAndKeys)
{
    addBanks(1, 189);
    float top = 0, height = 0;
    BrowserModel::scrollThumb(0, 189, top, height);
    EXPECT_EQ(height, kThumbMinHeight);
    constexpr float kThumbX = 801.0f;
    const float lastScroll = 189 - kListFullRows;

    ASSERT_TRUE(editor->pressAt(kThumbX, top + 10.0f));
    EXPECT_EQ(editor->dragMode, kDragListThumb);
    editor->moveTo(kThumbX, top + 10.0f + (kListHeight - height) / 2.0f);
    EXPECT_NEAR(editor->itemScroll, lastScroll / 2.0f, 1.0f);
    editor->moveTo(kThumbX, 2000.0f);
    EXPECT_EQ(editor->itemScroll, lastScroll) << "the thumb reaches the last preset";
    editor->releaseAt(kThumbX, 2000.0f);
    EXPECT_EQ(editor->selectedItem, 0) << "dragging the thumb selects nothing";

    editor->click(kThumbX, kListTop + 5.0f, 10000); // above the thumb: one screen up
    EXPECT_EQ(editor->itemScroll, lastScroll - kListFullRows);
    BrowserModel::scrollThumb(editor->itemScroll, 189, top, height);
    editor->click(kThumbX, top + height + 2.0f, 20000); // below it: one screen down
    EXPECT_EQ(editor->itemScroll, lastScroll);

    const struct {
        uint32_t key;
        int selected, firstRow;
    } keys[] = {{kKeyCodeHome, 0, 0},           {kKeyCodeDown, 1, 0},     {kKeyCodePageDown, 12, 2},
                {kKeyCodeEnd, 188, 178},        {kKeyCodeUp, 187, 178},   {kKeyCodePageUp, 176, 176},
                {kKeyCodeHome, 0, 0},           {kKeyCodeUp, 0, 0}};
    editor->moveTo(700.0f, 300.0f);
    for (const auto& k : keys) {
        EXPECT_TRUE(editor->keyboard(true, k.key, 0));
        EXPECT_TRUE(editor->keyboard(false, k.key, 0));
        EXPECT_EQ(editor->selectedItem, k.selected) << std::hex << k.key;
        EXPECT_EQ(editor->itemScroll, k.firstRow) << std::hex << k.key;
    }
    EXPECT_FALSE(pendingCommands(core).empty()) << "a bank's preset is auditioned";

    // Over the bank list the keys choose the bank; elsewhere they are not taken.
    editor->moveTo(450.0f, 300.0f);
    EXPECT_TRUE(editor->keyboard(true, kKeyCodeUp, 0));
    EXPECT_EQ(editor->selectedList, kSavedSetsList);
    editor->moveTo(200.0f, 600.0f);
    EXPECT_FALSE(editor->keyboard(true, kKeyCodeDown, 0));
    EXPECT_EQ(editor->selectedList, kSavedSetsList);
}

// "banki.txt" that cannot be rewritten (a folder stands where its lock file belongs):
// the bank is added or taken off for this session, the old list stays whole, and the status line
// says the list was not saved.
TEST_F(EditorModelTest, ABankListThatCannotBeSavedIsSaidOnAddingAndRemoving)
{
    addBanks(2, 1);
    const std::string list = dataPath + kBankListFileName;
    const std::string before = readWholeFile(list);
    const std::string notSaved = std::string(" — ⚠ ") + kBankListNotSaved + ".";
    std::filesystem::remove(list + ".lock");
    std::filesystem::create_directories(list + ".lock");

    editor->bankFileChosen(writeBank(banks + "Trzy.sf2", 3).c_str());
    EXPECT_EQ(core.bankCount(), 3);
    EXPECT_EQ(editor->status, editor->browser.bankName(3) + ": 3 barwy." + notSaved);
    const std::string first = editor->browser.bankName(1);
    editor->click(580, 212 + 19 * 1 + 5, 1); // remove mark of row 1
    EXPECT_EQ(core.bankCount(), 2);
    EXPECT_EQ(editor->status, "Bank " + first + " zniknął z listy" + notSaved);
    EXPECT_EQ(readWholeFile(list), before);

    std::filesystem::remove_all(list + ".lock");
    editor->click(580, 212 + 19 * 1 + 5, 1000);
    EXPECT_EQ(editor->status.find("⚠"), std::string::npos) << editor->status;
    EXPECT_EQ(readWholeFile(list), banks + "Trzy.sf2\n");
}

TEST_F(EditorModelTest, SoundListAuditionsDragsAndFillsTheFirstFreeDrawer)
{
    addBanks(1, 20);
    drain();
    editor->pressAt(650, 212 + 19 * 2 + 5, 1000);
    EXPECT_EQ(editor->selectedItem, 2);
    EXPECT_EQ(editor->dragMode, kDragSound);
    ASSERT_EQ(pendingCommands(core).size(), 1u);
    EXPECT_EQ(pendingCommands(core)[0].kind, CmdAudition);

    // Dropped on each card, and on the gap between cards 0 and 1.
    const struct {
        float x;
        int drawer;
    } drops[] = {{100, 0}, {310, -1}, {320, 1}, {600, 2}, {1000, 3}};
    for (const auto& d : drops) {
        for (int k = 0; k < kDrawerCount; ++k)
            core.clearDrawer(k);
        core.storeSetting(drawerSetting(d.drawer < 0 ? 0 : d.drawer, kDrawerOn), 0.0f);
        editor->pressAt(650, 212 + 19 * 2 + 5, 10000 + uint32_t(d.x) * 1000);
        editor->moveTo(d.x, 650);
        editor->releaseAt(d.x, 650);
        for (int k = 0; k < kDrawerCount; ++k)
            EXPECT_EQ(core.drawerContents(k).holdsPreset(), k == d.drawer) << d.x << " drawer " << k;
        if (d.drawer >= 0) {
            EXPECT_EQ(setting(drawerSetting(d.drawer, kDrawerOn)), 1.0f) << "a drop switches the drawer on";
            EXPECT_EQ(editor->selectedDrawer, d.drawer);
            EXPECT_EQ(editor->status, "Szufladka " + std::to_string(d.drawer + 1) + ": " + core.presetName(0, 2));
        }
    }

    // Double-clicks fill drawers in order; with all four full only the status line changes.
    for (int k = 0; k < kDrawerCount; ++k)
        core.clearDrawer(k);
    for (int n = 0; n < kDrawerCount; ++n) {
        editor->click(650, 212 + 5, 500000 + 1000 * uint32_t(n));
        editor->click(650, 212 + 5, 500000 + 1000 * uint32_t(n) + 200);
        EXPECT_TRUE(core.drawerContents(n).holdsPreset()) << n;
    }
    editor->click(650, 212 + 19 + 5, 600000);
    editor->click(650, 212 + 19 + 5, 600100);
    EXPECT_EQ(editor->status, "Wszystkie szufladki są zajęte — opróżnij jedną (✕) albo przeciągnij barwę na zajętą.");
    for (int k = 0; k < kDrawerCount; ++k)
        EXPECT_EQ(core.drawerContents(k).presetIndex, 0);
}

// A sound of a compressed bank whose sample does not decode: the drawer it is dropped on keeps
// its preset, and the status line gives the bank's file and the reason, as for other bank failures.
TEST_F(EditorModelTest, ASoundWhoseSamplesDoNotDecodeLeavesTheDrawerAndSaysWhy)
{
    addBanks(1, 2);
    editor->click(650, 212 + 5, 1000);
    editor->click(650, 212 + 5, 1200);
    ASSERT_EQ(core.drawerContents(0).bankPosition, 0);

    test::Sf2Bank broken = test::compressedCopy(test::simpleSf2Bank());
    test::Bytes& stream = *broken.samples[0].stream;
    for (size_t i = stream.size() / 2; i < stream.size() / 2 + 64 && i < stream.size(); ++i)
        stream[i] ^= 0xA5;
    test::writeFileBytes(banks + "zepsuty.sf3", test::writeSf2(broken));
    editor->bankFileChosen((banks + "zepsuty.sf3").c_str());
    ASSERT_EQ(core.bankCount(), 2);
    drain();
    editor->pressAt(650, 212 + 5, 10000);
    editor->moveTo(100, 650);
    editor->releaseAt(100, 650);
    EXPECT_EQ(editor->status, "✖ zepsuty.sf3: nagranie „Sample” jest uszkodzone.");
    EXPECT_EQ(core.drawerContents(0).bankPosition, 0);
    EXPECT_EQ(core.drawerContents(0).presetIndex, 0);
}

TEST_F(EditorModelTest, HeaderArrowsStepAndWrap)
{
    addBanks(1, 15);
    editor->click(700, 28, 1); // forward from 0
    EXPECT_EQ(editor->selectedItem, 1);
    editor->click(670, 28, 2000);
    editor->click(670, 28, 4000);
    EXPECT_EQ(editor->selectedItem, 14) << "backward wraps to the last";
    EXPECT_EQ(editor->itemScroll, 4);
    editor->click(700, 28, 6000);
    EXPECT_EQ(editor->selectedItem, 0) << "forward from the last wraps to the first";
    EXPECT_EQ(editor->itemScroll, 0);
    EXPECT_EQ(editor->headerName(), core.presetName(0, 0));
}

TEST_F(EditorModelTest, DrawerCardControls)
{
    addBanks(1, 2);
    core.assignDrawer(1, 0, 1, nullptr);
    const float c = 235.0f; // card 1
    // Octave: a third "▲" at +2 stays +2.
    for (int i = 0; i < 3; ++i)
        editor->click(90 + c, 582, 1000 * uint32_t(i + 1));
    EXPECT_EQ(setting(drawerSetting(1, kOctaveShift)), 2.0f);
    EXPECT_EQ(editor->selectedDrawer, 1);
    EXPECT_EQ(DrawersModel::octaveText(2.0f), "+2");
    EXPECT_EQ(DrawersModel::octaveText(-1.0f), "-1");
    EXPECT_EQ(DrawersModel::octaveText(0.0f), "0");

    // The volume slider dragged past either end gives exactly 0 and 1.
    editor->pressAt(200 + c, 642, 10000);
    EXPECT_EQ(editor->dragMode, kDragDrawerSlider);
    editor->moveTo(c - 100, 642);
    EXPECT_EQ(setting(drawerSetting(1, kDrawerVolume)), 0.0f);
    editor->moveTo(c + 900, 642);
    EXPECT_EQ(setting(drawerSetting(1, kDrawerVolume)), 1.0f);
    editor->releaseAt(c + 900, 642);
    editor->pressAt(180 + c + 71 * 0.25f, 672, 20000); // pan at a quarter: -0.5
    EXPECT_NEAR(setting(drawerSetting(1, kDrawerPan)), -0.5f, 1e-6f);
    editor->releaseAt(0, 0);

    const struct {
        float value;
        const char* pan;
    } pans[] = {{-0.5f, "L25"}, {0.0f, "Ś"}, {0.3f, "P15"}, {-0.005f, "Ś"}};
    for (const auto& p : pans)
        EXPECT_EQ(DrawersModel::panText(p.value), p.pan) << p.value;
    EXPECT_EQ(DrawersModel::volumeText(0.855f), "86");

    // Split buttons.
    editor->click(130 + c, 700, 30000);
    EXPECT_EQ(editor->status, "Szufladka 2: lewa strona (poniżej c¹)");
    editor->click(250 + c, 700, 31000);
    EXPECT_EQ(editor->status, "Szufladka 2: cała klawiatura");
    // Lamp, then the clear mark; an empty drawer's lamp does nothing.
    editor->click(289 + c, 564, 40000);
    EXPECT_EQ(setting(drawerSetting(1, kDrawerOn)), 0.0f);
    editor->click(288 + c, 585, 41000);
    EXPECT_FALSE(core.drawerContents(1).holdsPreset());
    EXPECT_EQ(editor->status, "Szufladka 2 — pusta.");
    editor->click(289 + c, 564, 42000);
    EXPECT_EQ(setting(drawerSetting(1, kDrawerOn)), 0.0f);
}

TEST_F(EditorModelTest, OnScreenKeyboardHitsAndGlides)
{
    const struct {
        float x, y;
        int key;
    } keys[] = {{87, 800, 36}, {115, 800, 37}, {115, 850, 36}, {85, 800, -1}, {1183, 850, 96}, {1184, 850, -1}, {600, 866, -1}};
    for (const auto& k : keys)
        EXPECT_EQ(editor->keyboardPanel.keyAt(k.x, k.y), k.key) << k.x << "," << k.y;

    editor->pressAt(87, 850, 1);
    editor->moveTo(120, 850); // 38
    editor->moveTo(120, 700); // off the keyboard
    editor->moveTo(87, 850);  // back on 36
    editor->releaseAt(87, 850);
    EXPECT_EQ((pendingNotes(core)),
              (std::vector<Note>{{CmdNoteOn, 36, 1}, {CmdNoteOff, 36, 1}, {CmdNoteOn, 38, 1}, {CmdNoteOff, 38, 1},
                                 {CmdNoteOn, 36, 1}, {CmdNoteOff, 36, 1}}));
}

// The MIDI messages waiting for the audio thread, as status, data1, data2.
std::vector<std::array<int, 3>> pendingMidi(const InstrumentCore& core)
{
    std::vector<std::array<int, 3>> messages;
    for (const EngineCommand& c : pendingCommands(core))
        if (c.kind == CmdMidi)
            messages.push_back({c.index & 0xFF, (c.index >> 8) & 0xFF, (c.index >> 16) & 0xFF});
    return messages;
}

TEST_F(EditorModelTest, WheelsSendControllersAndShowTheInstancesValues)
{
    const struct {
        float x, y;
        int wheel;
    } hits[] = {{36, 822, 0}, {25, 792, 0}, {66, 861, 1}, {24, 822, -1}, {47, 822, -1}, {66, 791, -1}, {66, 862, -1}};
    for (const auto& h : hits)
        EXPECT_EQ(KeyboardModel::wheelAt(h.x, h.y), h.wheel) << h.x << "," << h.y;
    const auto block = [&] {
        std::vector<float> left(64), right(64);
        core.run(left.data(), right.data(), 64, nullptr, 0);
    };
    const auto marker = [&](int wheel) { return editor->keyboardPanel.wheelMarkerTop(wheel); };
    EXPECT_FLOAT_EQ(marker(kPitchWheelIndex), 822.0f);
    EXPECT_FLOAT_EQ(marker(kModulationWheelIndex), 848.0f);

    // The pitch wheel: half its travel up is a semitone at the default range, all of it the top;
    // the marker follows the instance, and letting go springs it back.
    editor->pressAt(36, 827, 1000);
    editor->moveTo(36, 814);
    EXPECT_EQ(editor->status, "Koło wysokości: +1,0 półtonu");
    editor->moveTo(36, 700);
    EXPECT_EQ(editor->status, "Koło wysokości: +2,0 półtonu");
    EXPECT_EQ(pendingMidi(core), (std::vector<std::array<int, 3>>{{0xE0, 0, 96}, {0xE0, 0x7F, 0x7F}}));
    EXPECT_FLOAT_EQ(marker(kPitchWheelIndex), 822.0f) << "the instance has not played the message yet";
    block();
    EXPECT_NEAR(marker(kPitchWheelIndex), 796.0f, 0.01f);
    editor->releaseAt(36, 700);
    EXPECT_EQ(pendingMidi(core).back(), (std::array<int, 3>{0xE0, 0, 64}));
    block();
    EXPECT_FLOAT_EQ(marker(kPitchWheelIndex), 822.0f);
    EXPECT_EQ(editor->status, "Koło wysokości: środek (zakres ±2,0 półtonu)");

    // The modulation wheel stays where it is let go; a double-click puts it to 0.
    editor->pressAt(66, 853, 2000);
    editor->moveTo(66, 827);
    editor->releaseAt(66, 827);
    EXPECT_EQ(editor->status, "Modulacja: 64 — wibrato ±25,2 centa");
    EXPECT_EQ(pendingMidi(core).back(), (std::array<int, 3>{0xB0, 1, 64}));
    block();
    EXPECT_EQ(core.modulationValue(), 64);
    EXPECT_NEAR(marker(kModulationWheelIndex), 848.0f - 52.0f * 64.0f / 127.0f, 0.01f);
    editor->click(66, 830, 3000);
    editor->click(66, 830, 3200);
    EXPECT_EQ(pendingMidi(core).back(), (std::array<int, 3>{0xB0, 1, 0}));
    EXPECT_EQ(editor->status, "Modulacja: 0 — bez wibrata");
    block();
    EXPECT_FLOAT_EQ(marker(kModulationWheelIndex), 848.0f);

    // A wheel moved by MIDI shows there too; without a plug-in the wheels rest and send nothing.
    const MidiInput bend{0, 3, {0xE3, 0, 0}, nullptr};
    std::vector<float> left(64), right(64);
    core.run(left.data(), right.data(), 64, &bend, 1);
    EXPECT_FLOAT_EQ(marker(kPitchWheelIndex), 848.0f);
    TestEditor alone(nullptr);
    alone.pressAt(36, 827, 0);
    alone.moveTo(36, 700);
    EXPECT_EQ(alone.status, "Koło wysokości: +2,0 półtonu");
    EXPECT_FLOAT_EQ(alone.keyboardPanel.wheelMarkerTop(kPitchWheelIndex), 822.0f);
}

TEST_F(EditorModelTest, ComputerKeyboardPlaysTwoRows)
{
    EXPECT_TRUE(editor->keyboard(true, ',', 0));
    EXPECT_TRUE(editor->keyboard(true, 'q', 0)); // the same key 60: played once
    EXPECT_TRUE(editor->keyboard(true, ',', 0)); // auto-repeat
    EXPECT_TRUE(editor->keyboard(false, 'q', 0));
    EXPECT_FALSE(editor->keyboard(true, 'z', kModifierControl));
    EXPECT_FALSE(editor->keyboard(true, '4', 0));
    EXPECT_FALSE(editor->keyboard(true, 'p', 0));
    EXPECT_TRUE(editor->keyboard(true, 'Z', kModifierShift));
    EXPECT_EQ((pendingNotes(core)), (std::vector<Note>{{CmdNoteOn, 60, 2}, {CmdNoteOff, 60, 2}, {CmdNoteOn, 48, 2}}));
    EXPECT_EQ(KeyboardModel::keyForCharacter('i'), 72);
    EXPECT_EQ(KeyboardModel::keyForCharacter('s'), 49);
}

TEST_F(EditorModelTest, KeysStillHeldAreReleasedWhenTheEditorCloses)
{
    editor->keyboard(true, 'x', 0);
    editor->pressAt(87, 850, 1); // 36 with the mouse, never released
    drain();
    editor.reset();
    EXPECT_EQ((pendingNotes(core)), (std::vector<Note>{{CmdNoteOff, 36, 1}, {CmdNoteOff, 50, 2}}));
}

TEST_F(EditorModelTest, TypingASetName)
{
    editor->click(700, 460, 1);
    EXPECT_TRUE(editor->typing);
    EXPECT_TRUE(editor->characterInput());
    EXPECT_EQ(editor->window.focusRequests, 1);
    for (char c : std::string("ab-"))
        editor->keyboard(true, uint32_t(c), 0);
    editor->keyboard(true, '-', kShift);
    editor->keyboard(true, 'C', 0);
    editor->keyboard(true, 'd', kShift);
    editor->keyboard(true, 's', kModifierControl | kModifierAlt);
    editor->keyboard(true, 'l', kModifierControl | kModifierAlt | kShift);
    editor->keyboard(true, 'q', kModifierControl | kModifierAlt); // no Polish letter
    editor->keyboard(true, 'v', kModifierControl);
    EXPECT_TRUE(editor->keyboard(false, 'x', 0)) << "releases are taken while typing";
    EXPECT_EQ(editor->typedName, "ab-_cDśŁ");
    editor->keyboard(true, kKeyBackspace, 0);
    editor->keyboard(true, kKeyBackspace, 0);
    EXPECT_EQ(editor->typedName, "ab-_cD");
    EXPECT_TRUE(pendingNotes(core).empty()) << "typing plays nothing";

    // Taken while the name is at most 40 bytes: 41 ASCII at most; a Polish letter at 40 gives 42.
    editor->typedName = std::string(40, 'a');
    editor->keyboard(true, 'b', 0);
    editor->keyboard(true, 'c', 0);
    EXPECT_EQ(editor->typedName.size(), 41u);
    editor->typedName = std::string(40, 'a');
    editor->keyboard(true, 'z', kModifierControl | kModifierAlt);
    EXPECT_EQ(editor->typedName.size(), 42u);

    editor->keyboard(true, kKeyEscape, 0);
    EXPECT_FALSE(editor->typing);
    editor->click(700, 460, 2000);
    editor->click(300, 120, 3000); // elsewhere: typing ends
    EXPECT_FALSE(editor->typing);
}

} // namespace
} // namespace wenola
