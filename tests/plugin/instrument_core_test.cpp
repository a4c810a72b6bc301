// The instance core driven directly: the command queue, block processing with MIDI, the room
// hand-over, the state texts and the rules of the audio thread.
#include "platform/FloatingPointMode.hpp"
#include "plugin/InstrumentCore.hpp"
#include "common/Files.hpp"
#include "support/CoreInternals.hpp"
#include "plugin/StateText.hpp"
#include "support/AllocationCounter.hpp"
#include "support/Sf2Writer.hpp"
#include "support/SignalPathLatency.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kBlock = 256;

// A bank file with presetCount presets (bank 0, programs 0, 1, ...), each playing a looped
// square wave without DC.
std::string writeBank(const std::string& path, int presetCount)
{
    const test::Sf2Bank bank = test::squareWaveBank(presetCount);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::writeFileBytes(path, test::writeSf2(bank));
    return path;
}

MidiInput midi(uint32_t frame, uint8_t status, uint8_t d1, uint8_t d2 = 0, uint32_t size = 3)
{
    MidiInput event{};
    event.frame = frame;
    event.size = size;
    event.data[0] = status;
    event.data[1] = d1;
    event.data[2] = d2;
    return event;
}

struct Block {
    std::vector<float> left, right;
};

Block runBlock(InstrumentCore& core, uint32_t frames, const std::vector<MidiInput>& events = {})
{
    Block out{std::vector<float>(frames + 1, 0.0f), std::vector<float>(frames + 1, 0.0f)};
    core.run(out.left.data(), out.right.data(), frames, events.data(), uint32_t(events.size()));
    out.left.resize(frames);
    out.right.resize(frames);
    return out;
}

double rms(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += double(x) * x;
    return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
}

int firstNonZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return int(i);
    return -1;
}

int activeVoices(const InstrumentCore& core)
{
    int count = 0;
    for (const Voice& voice : core.engine->voices)
        count += voice.active ? 1 : 0;
    return count;
}

int pendingCommands(const InstrumentCore& core)
{
    return (core.commandHead.load() - core.commandTail.load() + kCommandSlots) % kCommandSlots;
}

int retiredRoomCount(const InstrumentCore& core)
{
    return (core.retiredHead.load() - core.retiredTail.load() + kRetiredRoomSlots) % kRetiredRoomSlots;
}

struct CoreTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::string banks = test::makeTempFolder();
    std::string bankPath = writeBank(banks + "one.sf2", 1);
    std::unique_ptr<InstrumentCore> core = std::make_unique<InstrumentCore>(kRateHz);

    // Puts the test bank's first preset into the given drawers and activates the instance.
    void fillDrawers(std::initializer_list<int> drawers)
    {
        BankEntry* entry = addBankEntry(*core, bankPath);
        ASSERT_NE(entry, nullptr);
        for (int d : drawers)
            ASSERT_TRUE(fillDrawer(*core, d, entry, 0));
        core->activate(kRateHz);
        runBlock(*core, kBlock);
    }
};

TEST_F(CoreTest, FreshInstanceAnswersDefaults)
{
    EXPECT_FLOAT_EQ(core->getParameterValue(0), 85.0f);
    EXPECT_EQ(core->getState("banki"), "");
    EXPECT_EQ(core->getState("szuflady"), "\n\n\n\n");
    EXPECT_EQ(core->getState("inne"), "");
    const std::string settingsBefore = core->getState("ustawienia");
    const std::string globals = "1 0 0 0 375 0.85 1 "; // a new instance plays the whole model
    EXPECT_EQ(settingsBefore.substr(settingsBefore.size() - globals.size()), globals);
    core->setState("inne", "1 2 3");
    core->setState("nieznany", nullptr);
    EXPECT_EQ(core->getState("ustawienia"), settingsBefore);

    core->setParameterValue(0, 40.0f);
    EXPECT_FLOAT_EQ(core->settings[kOutputVolume].load(), 0.4f);
    EXPECT_FLOAT_EQ(core->getParameterValue(0), 40.0f);
}

// Pairs of note-on and note-off fill the ring; applied out of order a key would stay pressed.
TEST_F(CoreTest, QueueHolds1023CommandsInOrder)
{
    constexpr int kCapacity = kCommandSlots - 1;
    {
        for (int j = 0; j < kCapacity; ++j) {
            EngineCommand command;
            command.kind = j % 2 == 0 ? CmdNoteOn : CmdNoteOff;
            command.index = (j / 2) % kKeyCount;
            command.holders = kHolderMouse;
            command.velocity = kEditorVelocity;
            ASSERT_TRUE(core->sendCommand(command)) << j;
        }
        EngineCommand lost;
        lost.kind = CmdNoteOn;
        lost.index = 0;
        lost.holders = kHolderMouse;
        EXPECT_FALSE(core->sendCommand(lost));
    }
    runBlock(*core, kBlock);
    // Command 1022 is the note-on of key (1022 / 2) % 128 = 127; every earlier pair is closed.
    for (int k = 0; k < kKeyCount; ++k)
        EXPECT_EQ(core->engine->keys[k].pressed, k == 127) << k;
    EXPECT_EQ(core->heldKeyMask[3].load(), 1u << 31);
    EXPECT_EQ(core->heldKeyMask[0].load(), 0u);
    EXPECT_EQ(pendingCommands(*core), 0);
}

TEST_F(CoreTest, UnknownKindsAndKeysOutsideTheKeyboardAreSkipped)
{
    {
        for (int kind : {7, -1}) {
            EngineCommand command;
            command.kind = kind;
            command.index = 60;
            ASSERT_TRUE(core->sendCommand(command));
        }
    }
    core->postNote(128, true, kEditorVelocity, kHolderMouse);
    core->postNote(-1, false, 0.0f, kHolderMouse);
    core->postNote(61, true, kEditorVelocity, kHolderMouse);
    runBlock(*core, kBlock);
    EXPECT_FALSE(core->engine->keys[60].pressed);
    EXPECT_TRUE(core->engine->keys[61].pressed);
    EXPECT_EQ(pendingCommands(*core), 0);
}

TEST_F(CoreTest, ClearingADrawerSilencesOnlyThatDrawer)
{
    core->settings[drawerSetting(1, kDrawerPan)] = -1.0f; // drawer 1 on the left only
    core->settings[drawerSetting(2, kDrawerPan)] = 1.0f;  // drawer 2 on the right only
    fillDrawers({1, 2});
    core->postNote(60, true, kEditorVelocity, kHolderMouse);
    runBlock(*core, 4800);
    const Block before = runBlock(*core, 4800);
    ASSERT_GT(rms(before.left), 1e-3);
    ASSERT_GT(rms(before.right), 1e-3);

    core->clearDrawer(2);
    runBlock(*core, 4800);
    const Block after = runBlock(*core, 4800);
    constexpr double kSilentRatio = 1e-3; // a fast fade leaves nothing audible after 0.1 s
    EXPECT_LT(rms(after.right), kSilentRatio * rms(before.right));
    EXPECT_GT(rms(after.left), 0.5 * rms(before.left));
    EXPECT_EQ(core->getState("szuflady"), "\n" + bankPath + "|0|0\n\n\n");
}

TEST_F(CoreTest, RoomIsRebuiltOnlyForMovesAboveTwoTenthsOfASecond)
{
    struct Case {
        float space;
        bool rebuilds;
        double roomSeconds; // the engine's room time afterwards
    };
    // Room times 1.2 + 8.8 * space; each case starts from the previous one.
    const Case cases[] = {
        {0.0f, false, 1.2}, {0.02f, false, 1.2}, {0.03f, true, 1.2 + 8.8 * double(0.03f)},
        {0.5f, true, 1.2 + 8.8 * 0.5}, {0.49f, false, 1.2 + 8.8 * 0.5}, {0.0f, true, 1.2},
    };
    for (const Case& c : cases) {
        core->settings[kSpace] = c.space;
        core->refreshRoom();
        EXPECT_EQ(core->pendingRoom.load() != nullptr, c.rebuilds) << c.space;
        runBlock(*core, kBlock);
        EXPECT_DOUBLE_EQ(core->engine->roomTime(), c.roomSeconds) << c.space;
    }
}

TEST_F(CoreTest, ActivationRebuildsTheRoomTheSpaceAsksFor)
{
    core->activate(kRateHz);
    EXPECT_EQ(core->pendingRoom.load(), nullptr) << "space 0 keeps the prepared 1.2 s room";

    core->settings[kSpace] = 0.5f;
    for (int round = 0; round < 2; ++round) {
        core->activate(kRateHz);
        ASSERT_NE(core->pendingRoom.load(), nullptr) << round;
        EXPECT_DOUBLE_EQ(core->pendingRoom.load()->roomSeconds, 5.6);
        runBlock(*core, kBlock);
        EXPECT_DOUBLE_EQ(core->engine->roomTime(), 5.6);
    }

    // A room asked for before the activation is for a space the setting may since have left
    // (here without a refresh): the activation drops it and asks for the one the space wants.
    core->refreshRoom();
    core->settings[kSpace] = 1.0f;
    core->refreshRoom();
    core->settings[kSpace] = 0.0f;
    core->activate(kRateHz);
    EXPECT_EQ(core->pendingRoom.load(), nullptr);
    runBlock(*core, kBlock);
    EXPECT_DOUBLE_EQ(core->engine->roomTime(), 1.2);
}

// The audio thread hands every room it takes out of service back and frees none; the next post
// or refresh frees them off the audio thread.
TEST_F(CoreTest, RetiredRoomsWaitForANonAudioThreadToFreeThem)
{
    core->settings[kSpace] = 0.5f;
    core->refreshRoom();
    runBlock(*core, kBlock);
    ASSERT_EQ(retiredRoomCount(*core), 1);
    ASSERT_NE(core->retiredRooms[core->retiredTail.load()].load()->room, nullptr) << "the first room, handed back";

    RoomResponse* installed = core->engine->aura.room.load();
    core->settings[kSpace] = 0.1f;
    core->refreshRoom(); // frees the first room
    EXPECT_EQ(retiredRoomCount(*core), 0);
    std::vector<float> left(kBlock), right(kBlock);
    {
        test::CountAllocations counter;
        core->run(left.data(), right.data(), kBlock, nullptr, 0);
        EXPECT_EQ(counter.frees(), 0);
    }
    ASSERT_EQ(retiredRoomCount(*core), 1);
    EXPECT_EQ(core->retiredRooms[core->retiredTail.load()].load()->room.get(), installed);
    test::CountAllocations counter;
    core->refreshRoom();
    EXPECT_GT(counter.frees(), 0);
    EXPECT_EQ(retiredRoomCount(*core), 0);
}

// Rooms do not wait in the command queue: a full queue holds back no room, and a ring of
// retired rooms that no thread emptied keeps the new room pending rather than lose the old.
TEST_F(CoreTest, RoomsPassFullQueuesAndWaitForSpaceToHandBack)
{
    {
        EngineCommand filler;
        filler.kind = CmdNoteOff;
        filler.index = 60;
        while (core->sendCommand(filler)) {
        }
    }
    core->settings[kSpace] = 0.5f;
    core->refreshRoom();
    runBlock(*core, kBlock);
    EXPECT_DOUBLE_EQ(core->engine->roomTime(), 5.6);
    EXPECT_EQ(pendingCommands(*core), 0);

    // The audio thread alone fills the ring here: rooms are handed in behind the back of the
    // posting code, which would have emptied it.
    const int freeSlots = kRetiredRoomSlots - 1 - retiredRoomCount(*core);
    for (int slot = 0; slot <= freeSlots; ++slot) {
        const double seconds = 2.0 + slot;
        auto handOver = std::make_unique<RoomHandOver>();
        handOver->room = core->engine->buildRoom(seconds);
        handOver->roomSeconds = seconds;
        ASSERT_EQ(core->pendingRoom.exchange(handOver.release()), nullptr);
        runBlock(*core, kBlock);
        EXPECT_EQ(core->engine->roomTime(), slot < freeSlots ? seconds : seconds - 1.0) << slot;
    }
    EXPECT_NE(core->pendingRoom.load(), nullptr) << "the newest room waits";
    core->refreshRoom(); // empties the ring
    runBlock(*core, kBlock);
    EXPECT_DOUBLE_EQ(core->engine->roomTime(), 2.0 + freeSlots);
}

// A room posted but never installed belongs to no one but the instance: a whole lifetime with
// such a room leaves as many allocations behind as one without it.
TEST_F(CoreTest, DestructionFreesARoomStillPending)
{
    // The process keeps the responses it made for the instances that come later: made once
    // before counting, they are not counted.
    {
        auto earlier = std::make_unique<InstrumentCore>(kRateHz);
        earlier->settings[kSpace] = 0.5f;
        earlier->refreshRoom();
    }
    long leftBehind[2] = {};
    for (int withRoom = 0; withRoom < 2; ++withRoom) {
        test::CountAllocations counter;
        auto instance = std::make_unique<InstrumentCore>(kRateHz);
        if (withRoom == 1) {
            instance->settings[kSpace] = 0.5f;
            instance->refreshRoom();
            ASSERT_NE(instance->pendingRoom.load(), nullptr);
        }
        instance.reset();
        leftBehind[withRoom] = counter.allocations() - counter.frees();
    }
    EXPECT_EQ(leftBehind[1], leftBehind[0]);
}

// A host that restores states without processing in between (preset browsing, undo) has a room
// built for each state whose space differs. Only the newest can ever be played: the ones the
// audio thread never took are freed at once, so a thousand restores hold a room or two, not a
// thousand, and the first block plays the last state's room.
TEST_F(CoreTest, RestoresWithoutProcessingHoldAFewRoomsAtMost)
{
    constexpr int kRestores = 1000;
    const float spaces[] = {0.0f, 0.05f}; // rooms of 1.2 s and 1.64 s: each restore rebuilds
    constexpr double kLowRateHz = 8000.0; // smaller rooms, built faster, held all the same
    core->activate(kLowRateHz);
    // A room's spectra live in large-buffer memory beside the heap; its heap part (the
    // transform's tables, the same size for every room here) stands for it, so heap bytes count
    // rooms.
    long roomBytes = 0, buildBytes = 0;
    {
        test::CountAllocations counter;
        const std::unique_ptr<RoomResponse> room = core->engine->buildRoom(roomSecondsForSpace(spaces[1]));
        roomBytes = counter.bytesHeld();
        buildBytes = counter.mostBytesHeld(); // with the build's passing buffers
    }
    ASSERT_GT(roomBytes, 0);
    // A room being built beside the one pending, and half a room to spare for the texts and
    // records around them.
    const long mostBytes = buildBytes + roomBytes + roomBytes / 2;
    float values[kSettingCount];
    for (int i = 0; i < kSettingCount; ++i)
        values[i] = settingInfo(i).defaultValue;
    test::CountAllocations counter;
    for (int restore = 1; restore <= kRestores; ++restore) {
        values[kSpace] = spaces[restore % 2];
        core->setState("ustawienia", formatSettingsText(values).c_str());
        ASSERT_LE(counter.mostBytesHeld(), mostBytes) << "after " << restore << " restores";
    }
    runBlock(*core, kBlock);
    EXPECT_DOUBLE_EQ(core->engine->roomTime(), roomSecondsForSpace(values[kSpace]));
}

TEST_F(CoreTest, DrawerLinesRestoreDrawers)
{
    const std::string barPath = writeBank(banks + "x|y/bank.sf2", 6);
    struct Case {
        std::string text;
        std::string expected; // getState("szuflady") afterwards
    };
    const Case cases[] = {
        {barPath + "|0|5\n", barPath + "|0|5\n\n\n\n"},
        {bankPath + "|0|0\n" + barPath + "|0|3", bankPath + "|0|0\n" + barPath + "|0|3\n\n\n"},
        {"\r\n" + barPath + "|0|2\r\n", "\n" + barPath + "|0|2\n\n\n"},
        {bankPath + "|0\n|0|0\n" + bankPath + "|0|9\n" + bankPath + "|1|0\n", "\n\n\n\n"},
        {banks + "missing.sf2|0|0\n\n\n" + barPath + "|0| 4", "\n\n\n" + barPath + "|0|4\n"},
        {"", "\n\n\n\n"},
    };
    for (const Case& c : cases) {
        core->setState("szuflady", c.text.c_str());
        EXPECT_EQ(core->getState("szuflady"), c.expected) << c.text;
    }
    // Every named bank that could be read joined the library once, and "banki.txt" with it.
    EXPECT_EQ(core->getState("banki"), barPath + "\n" + bankPath + "\n");
    EXPECT_EQ(readWholeFile(dataPath + "banki.txt"), barPath + "\n" + bankPath + "\n");
}

TEST_F(CoreTest, BankListStateAddsBanksAndNeverRemoves)
{
    const std::string second = writeBank(banks + "two.sf2", 2);
    core->setState("banki", (bankPath + "\r\n\n" + banks + "none.sf2\n").c_str());
    core->setState("banki", (second + "\n" + bankPath).c_str());
    EXPECT_EQ(core->getState("banki"), bankPath + "\n" + second + "\n");
    EXPECT_EQ(InstrumentCoreInternals::banksRead(*core), 2u);
}

TEST_F(CoreTest, ListFileWithCrLfAndBlankLinesIsRestoredWithoutRewriting)
{
    const std::string second = writeBank(banks + "two.sf2", 2);
    const std::string listText = "\r\n" + bankPath + "\r\n\r\n" + banks + "none.sf2\r\n" + second;
    test::writeFileBytes(dataFolder() + "banki.txt", test::Bytes(listText.begin(), listText.end()));
    InstrumentCore restored(0.0);
    EXPECT_EQ(restored.getState("banki"), bankPath + "\n" + second + "\n");
    EXPECT_EQ(readWholeFile(dataPath + "banki.txt"), listText);
    EXPECT_DOUBLE_EQ(restored.engine->sampleRate, kFallbackSampleRateHz);
}

TEST_F(CoreTest, SettingsTextRestoresWhatItCanRead)
{
    const std::string defaults = core->getState("ustawienia");
    core->setState("ustawienia", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 0.25");
    for (int i = 0; i < kSettingCount; ++i)
        EXPECT_EQ(core->settings[i].load(), i < 10            ? float(i + 1) / 10.0f - (i == 9 ? 0.75f : 0.0f)
                                            : i == kSoundModel ? kSoundModelOfOlderStates // a text of an older version
                                                               : settingInfo(i).defaultValue)
            << i;

    core->setState("ustawienia", defaults.c_str());
    core->setState("ustawienia", "0 -0.5 x 0");
    EXPECT_EQ(core->settings[0].load(), 0.0f);
    EXPECT_EQ(core->settings[1].load(), -0.5f);
    EXPECT_EQ(core->settings[2].load(), 1.0f);
    EXPECT_EQ(core->settings[3].load(), 0.0f);

    core->settings[7] = 0.123456789f;
    const std::string saved = core->getState("ustawienia");
    EXPECT_NE(saved.find(" 0.123457 "), std::string::npos);
    core->setState("ustawienia", saved.c_str());
    EXPECT_EQ(core->settings[7].load(), 0.123457f);
    EXPECT_EQ(core->getState("ustawienia"), saved);
}

// The sound model: a text of 71 numbers restores it; one that ends before (every state saved
// before the setting existed) plays the design's model, whatever the instance played before.
TEST_F(CoreTest, SettingsTextsWithoutTheSoundModelRestoreTheDesignsModel)
{
    float values[kSettingCount];
    for (int i = 0; i < kSettingCount; ++i)
        values[i] = settingInfo(i).defaultValue;
    values[kSoundModel] = 1.0f;
    const std::string whole = formatSettingsText(values);
    const std::string older = whole.substr(0, whole.rfind(' ', whole.size() - 2) + 1); // 70 numbers
    core->setState("ustawienia", whole.c_str());
    EXPECT_EQ(core->settings[kSoundModel].load(), 1.0f);
    core->setState("ustawienia", older.c_str());
    EXPECT_EQ(core->settings[kSoundModel].load(), 0.0f);
    core->setState("ustawienia", whole.c_str());
    core->setState("ustawienia", "0.5 0.5");
    EXPECT_EQ(core->settings[kSoundModel].load(), 0.0f);
}

// Restored values outside their ranges are clamped, so a project can never ask the engine for
// a room of a billion seconds or an echo longer than its line.
TEST_F(CoreTest, RestoredSettingsAreKeptInRange)
{
    struct Case {
        int index;
        const char* token;
        float stored;
    };
    const Case cases[] = {
        {kSpace, "1e9", 1.0f},        {kEchoIntervalMs, "5000", 1000.0f},
        {kEchoIntervalMs, "1", 60.0f}, {drawerSetting(0, kDrawerPan), "-3", -1.0f},
        {drawerSetting(3, kOctaveShift), "7", 2.0f}, {kOutputVolume, "0.3", 0.3f},
        {kSpace, "-0", -0.0f},
    };
    for (const Case& c : cases) {
        std::string text;
        for (int i = 0; i < kSettingCount; ++i)
            text += i == c.index ? std::string(c.token) + " " : "0.5 ";
        core->setState("ustawienia", text.c_str());
        EXPECT_EQ(core->settings[c.index].load(), c.stored) << c.index << " " << c.token;
        if (c.index == kSpace && c.stored == 1.0f) {
            runBlock(*core, kBlock);
            EXPECT_NEAR(core->engine->roomTime(), 10.0, 1e-9) << "the longest room, not 8.8e9 s";
        }
    }
}

TEST_F(CoreTest, ReplacedBankFileFailsTheAssignment)
{
    fillDrawers({0});
    BankEntry* entry = addBankEntry(*core, writeBank(banks + "changing.sf2", 1));
    ASSERT_NE(entry, nullptr);
    writeBank(entry->path, 3);
    std::string failure;
    EXPECT_FALSE(fillDrawer(*core, 0, entry, 0, &failure));
    EXPECT_EQ(failure, "plik banku się zmienił");
    EXPECT_EQ(core->getState("szuflady"), bankPath + "|0|0\n\n\n\n");
    EXPECT_FALSE(fillDrawer(*core, 1, entry, 0));
    EXPECT_EQ(drawerSlot(*core, 1).entry, nullptr);
    EXPECT_FALSE(fillDrawer(*core, 1, drawerSlot(*core, 0).entry, 1)) << "preset index out of range";
    EXPECT_FALSE(fillDrawer(*core, 4, drawerSlot(*core, 0).entry, 0)) << "drawer out of range";

    core->postAudition(InstrumentCoreInternals::positionOf(*core, entry), 0);
    EXPECT_EQ(pendingCommands(*core), 0) << "nothing is auditioned from a changed file";
    core->postAudition(InstrumentCoreInternals::positionOf(*core, drawerSlot(*core, 0).entry), 0);
    runBlock(*core, kBlock);
    EXPECT_TRUE(core->engine->auditionPlaying());
    EXPECT_EQ(core->playing.load(), 1);
}

// The editor's questions answer copies taken under the lock; positions and indices outside the
// lists answer empty values and change nothing.
TEST_F(CoreTest, EditorApiAnswersCopiesAndRefusesWhatIsNotThere)
{
    std::string failure;
    EXPECT_EQ(core->addBank(banks + "missing.sf2", &failure), -1);
    EXPECT_FALSE(failure.empty());
    const std::string threePath = writeBank(banks + "Three.sf2", 3);
    ASSERT_EQ(core->addBank(bankPath, nullptr), 0);
    ASSERT_EQ(core->addBank(threePath, nullptr), 1);
    EXPECT_EQ(core->addBank(bankPath, nullptr), 0) << "a listed path answers its entry";
    EXPECT_EQ(core->bankCount(), 2);
    EXPECT_EQ(readWholeFile(dataPath + "banki.txt"), bankPath + "\n" + threePath + "\n");

    const BankRow row = core->bankRow(1);
    EXPECT_EQ(row.fileName, "Three.sf2");
    EXPECT_EQ(row.presetCount, 3);
    EXPECT_FALSE(row.displayName.empty());
    for (int position : {-1, 2})
        EXPECT_EQ(core->bankRow(position).presetCount, 0) << position;
    EXPECT_FALSE(core->presetName(1, 2).empty());
    EXPECT_EQ(core->presetName(1, 3), "");

    const struct {
        const char* fileName;
        int program, position, preset;
    } finds[] = {{"Three.sf2", 2, 1, 2}, {"Three.sf2", 7, 1, -1}, {"three.sf2", 2, -1, -1}};
    for (const auto& c : finds) {
        const PresetLocation at = core->findPreset(c.fileName, 0, c.program);
        EXPECT_EQ(at.bankPosition, c.position) << c.fileName << " " << c.program;
        EXPECT_EQ(at.presetIndex, c.preset) << c.fileName << " " << c.program;
    }

    EXPECT_FALSE(core->assignDrawer(0, 2, 0, &failure)) << "no bank at position 2";
    EXPECT_FALSE(core->assignDrawer(4, 1, 0, &failure)) << "no drawer 4";
    ASSERT_TRUE(core->assignDrawer(3, 1, 2, &failure));
    DrawerContents held = core->drawerContents(3);
    EXPECT_EQ(held.bankPosition, 1);
    EXPECT_EQ(held.bankFileName, "Three.sf2");
    EXPECT_EQ(held.programNumber, 2);
    EXPECT_FALSE(core->drawerContents(0).holdsPreset());

    std::string removedName;
    EXPECT_FALSE(core->removeBank(2, &removedName));
    ASSERT_TRUE(core->removeBank(1, &removedName));
    EXPECT_EQ(removedName, row.displayName);
    held = core->drawerContents(3);
    EXPECT_TRUE(held.holdsPreset()) << "the drawer keeps a removed bank's preset";
    EXPECT_EQ(held.bankPosition, -1);
    EXPECT_EQ(readWholeFile(dataPath + "banki.txt"), bankPath + "\n");

    core->storeSetting(kSpace, 7.0f);
    EXPECT_EQ(core->settingValue(kSpace), 1.0f) << "clamped to the range";
    core->storeSetting(kOutputVolume, std::nanf(""));
    EXPECT_EQ(core->settingValue(kOutputVolume), settingInfo(kOutputVolume).defaultValue);
}

// The drawer chain delays by a fixed look-ahead, so the onset is compared with a note at frame 0.
TEST_F(CoreTest, NoteStartsExactlyAtItsFrame)
{
    constexpr uint32_t kLongBlock = 4096;
    fillDrawers({0});
    const Block atStart = runBlock(*core, kLongBlock, {midi(0, 0x90, 60, 100)});
    const int onset = firstNonZero(atStart.left);
    ASSERT_GE(onset, 0);
    ASSERT_LT(onset, int(kLongBlock) - 100);

    InstrumentCore later(kRateHz);
    fillDrawer(later, 0, addBankEntry(later, bankPath), 0);
    later.activate(kRateHz);
    runBlock(later, kBlock);
    const Block delayed = runBlock(later, kLongBlock, {midi(100, 0x90, 60, 100)});
    EXPECT_EQ(firstNonZero(delayed.left), 100 + onset);
    EXPECT_EQ(firstNonZero(delayed.right), 100 + onset);
}

// The host is told the signal path's delay, so a note played at frame 0 must be heard exactly
// that much later at every rate.
TEST_F(CoreTest, NoteIsHeardExactlyAfterTheReportedLatency)
{
    using test::kFirstSoundingSampleOfANote;
    for (const auto& c : test::kExpectedLatencies) {
        InstrumentCore instance(c.rateHz);
        instance.setState(kStateDrawers, formatDrawerLine(bankPath, 0, 0).c_str());
        instance.activate(c.rateHz);
        const int latency = SoundEngine::latencyFrames(c.rateHz);
        EXPECT_EQ(latency, c.frames) << c.rateHz << " Hz";
        const Block sound = runBlock(instance, uint32_t(latency + 64), {midi(0, 0x90, 60, 100)});
        EXPECT_EQ(firstNonZero(sound.left), latency + kFirstSoundingSampleOfANote) << c.rateHz << " Hz";
        EXPECT_EQ(firstNonZero(sound.right), latency + kFirstSoundingSampleOfANote) << c.rateHz << " Hz";
    }
}

// Each sequence of events runs on a fresh instance; the final state of key 60 and the pedal are
// compared.
TEST_F(CoreTest, MidiMessagesActOnKeysAndPedal)
{
    struct Case {
        const char* name;
        std::vector<MidiInput> events;
        bool pressed, sounding, pedal;
    };
    const Case cases[] = {
        {"note on", {midi(0, 0x90, 60, 64)}, true, true, false},
        {"note on, channel 10", {midi(0, 0x99, 60, 64)}, true, true, false},
        {"key above 127 ignored, not wrapped", {midi(0, 0x9F, 60 | 0x80, 64)}, false, false, false},
        {"velocity above 127 ignored", {midi(0, 0x90, 60, 0xC0)}, false, false, false},
        {"pedal value above 127 ignored", {midi(0, 0xB0, 64, 0xFF)}, false, false, false},
        {"velocity 0 is off", {midi(0, 0x90, 60, 64), midi(1, 0x90, 60, 0)}, false, false, false},
        {"two-byte note on is off", {midi(0, 0x90, 60, 64), midi(1, 0x90, 60, 0, 2)}, false, false, false},
        {"note off any velocity", {midi(0, 0x90, 60, 64), midi(1, 0x8A, 60, 127)}, false, false, false},
        {"one byte ignored", {midi(0, 0x90, 60, 64, 1)}, false, false, false},
        {"pedal at 64", {midi(0, 0xB0, 64, 64)}, false, false, true},
        {"pedal at 63", {midi(0, 0xB0, 64, 127), midi(1, 0xB0, 64, 63)}, false, false, false},
        {"two-byte pedal is up", {midi(0, 0xB0, 64, 127), midi(1, 0xB0, 64, 127, 2)}, false, false, false},
        {"pedal holds released key",
         {midi(0, 0xB5, 64, 100), midi(1, 0x90, 60, 64), midi(2, 0x80, 60, 0)}, false, true, true},
        {"controller 120", {midi(0, 0x90, 60, 64), midi(1, 0xB0, 120, 0)}, false, false, false},
        {"other controller", {midi(0, 0x90, 60, 64), midi(1, 0xB0, 7, 0)}, true, true, false},
        {"program change", {midi(0, 0x90, 60, 64), midi(1, 0xC0, 1, 0, 2)}, true, true, false},
        {"beyond the block", {midi(kBlock + 1, 0x90, 60, 64)}, false, false, false},
        {"at the block's end", {midi(kBlock, 0x90, 60, 64)}, true, true, false},
        {"out of order", {midi(50, 0x90, 60, 64), midi(10, 0x80, 60, 0)}, false, false, false},
    };
    for (const Case& c : cases) {
        InstrumentCore fresh(kRateHz);
        runBlock(fresh, kBlock, c.events);
        EXPECT_EQ(fresh.engine->keys[60].pressed, c.pressed) << c.name;
        EXPECT_EQ(fresh.engine->keys[60].sounding, c.sounding) << c.name;
        EXPECT_EQ(fresh.engine->sustainDown, c.pedal) << c.name;
        EXPECT_EQ(fresh.heldKeyMask[1].load(), c.pressed ? 1u << 28 : 0u) << c.name;
        EXPECT_EQ(fresh.playing.load(), c.sounding ? 1 : 0) << c.name;
    }
}

TEST_F(CoreTest, LongMessagesComeFromExternalData)
{
    const uint8_t noteOn[6] = {0x90, 60, 90, 0, 0, 0};
    MidiInput external = midi(0, 0, 0, 0, sizeof noteOn);
    external.dataExt = noteOn;
    MidiInput missing = midi(0, 0x90, 61, 90, 5); // inline bytes are not used for 5 or more
    runBlock(*core, kBlock, {external, missing});
    EXPECT_TRUE(core->engine->keys[60].pressed);
    EXPECT_FALSE(core->engine->keys[61].pressed);
}

TEST_F(CoreTest, ChannelTenSoundsLikeChannelOne)
{
    std::vector<float> outputs[2];
    const uint8_t channels[2] = {0x00, 0x09};
    for (int i = 0; i < 2; ++i) {
        InstrumentCore instance(kRateHz);
        fillDrawer(instance, 0, addBankEntry(instance, bankPath), 0);
        instance.activate(kRateHz);
        const uint8_t ch = channels[i];
        const Block a = runBlock(instance, 2048,
                                 {midi(3, 0x90 | ch, 60, 90), midi(40, 0x90 | ch, 67, 20),
                                  midi(41, 0xB0 | ch, 64, 127), midi(90, 0x80 | ch, 60, 0)});
        const Block b = runBlock(instance, 2048, {midi(7, 0xB0 | ch, 64, 0), midi(9, 0x90 | ch, 72, 127)});
        outputs[i] = a.left;
        outputs[i].insert(outputs[i].end(), b.right.begin(), b.right.end());
    }
    ASSERT_GT(rms(outputs[0]), 0.0);
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST_F(CoreTest, ZeroFrameBlockAppliesCommandsButNotEvents)
{
    runBlock(*core, kBlock, {midi(0, 0x90, 60, 100)});
    core->postNote(62, true, kEditorVelocity, kHolderComputerKeyboard);
    core->peakLeft = 0.5f;
    runBlock(*core, 0, {midi(0, 0x80, 60, 0)});
    EXPECT_TRUE(core->engine->keys[60].pressed);
    EXPECT_TRUE(core->engine->keys[62].pressed);
    EXPECT_EQ(core->heldKeyMask[1].load(), (1u << 28) | (1u << 30));
    EXPECT_EQ(core->peakLeft.load(), 0.5f);
}

TEST_F(CoreTest, AllNotesOffWithThePedalDownKeepsThePedal)
{
    fillDrawers({0});
    runBlock(*core, kBlock, {midi(0, 0x90, 60, 100), midi(1, 0xB0, 64, 127), midi(2, 0x80, 60, 0)});
    ASSERT_TRUE(core->engine->keys[60].sounding);
    runBlock(*core, kBlock, {midi(0, 0xB0, 123, 0)});
    EXPECT_FALSE(core->engine->keys[60].sounding);
    EXPECT_TRUE(core->engine->sustainDown);
    runBlock(*core, 9600);
    EXPECT_EQ(activeVoices(*core), 0) << "all voices faded";
    runBlock(*core, kBlock, {midi(0, 0x90, 62, 100), midi(10, 0x80, 62, 0)});
    EXPECT_TRUE(core->engine->keys[62].sounding) << "held by the pedal again";
    EXPECT_FALSE(core->engine->keys[62].pressed);
}

TEST_F(CoreTest, EditorAndMidiShareAKey)
{
    fillDrawers({0});
    core->postNote(60, true, kEditorVelocity, kHolderMouse);
    runBlock(*core, kBlock);
    const int voices = activeVoices(*core);
    ASSERT_GT(voices, 0);
    runBlock(*core, kBlock, {midi(0, 0x90, 60, 127)});
    EXPECT_EQ(activeVoices(*core), voices) << "a second holder starts nothing";
    runBlock(*core, kBlock, {midi(0, 0x80, 60, 0)});
    EXPECT_TRUE(core->engine->keys[60].sounding) << "the mouse still holds the key";
    core->postNote(60, false, 0.0f, kHolderMouse);
    runBlock(*core, kBlock);
    EXPECT_FALSE(core->engine->keys[60].sounding);
    EXPECT_EQ(core->heldKeyMask[1].load(), 0u);
}

// An editor note posted between blocks sounds from sample 0 of the next block, like a MIDI note
// at frame 0, and ahead of that block's MIDI events.
TEST_F(CoreTest, CommandsComeBeforeTheBlocksEvents)
{
    constexpr uint32_t kLongBlock = 4096;
    fillDrawers({0});
    core->postNote(60, true, kEditorVelocity, kHolderMouse);
    const Block editor = runBlock(*core, kLongBlock, {midi(0, 0x80, 60, 0)});
    EXPECT_TRUE(core->engine->keys[60].pressed) << "MIDI release does not free the mouse's key";

    InstrumentCore reference(kRateHz);
    fillDrawer(reference, 0, addBankEntry(reference, bankPath), 0);
    reference.activate(kRateHz);
    runBlock(reference, kBlock);
    const Block viaMidi = runBlock(reference, kLongBlock, {midi(0, 0x90, 60, 100)});
    ASSERT_GE(firstNonZero(viaMidi.left), 0);
    EXPECT_EQ(firstNonZero(editor.left), firstNonZero(viaMidi.left));
}

TEST_F(CoreTest, PeaksGrowOnlyWithLouderBlocks)
{
    fillDrawers({0});
    runBlock(*core, 4800, {midi(0, 0x90, 60, 127)});
    const Block loud = runBlock(*core, kBlock);
    float expected = 0.0f;
    for (float x : loud.left)
        expected = std::max(expected, std::fabs(x));
    ASSERT_GT(expected, 0.0f);
    core->peakLeft = 0.0f;
    runBlock(*core, kBlock);
    const float peak = core->peakLeft.exchange(0.0f);
    EXPECT_GT(peak, 0.5f * expected);
    core->peakRight = 10.0f;
    runBlock(*core, kBlock);
    EXPECT_EQ(core->peakRight.load(), 10.0f);
    EXPECT_GT(core->peakLeft.load(), 0.0f);
}

// A real General MIDI bank restored through the state plays its piano from MIDI.
TEST_F(CoreTest, RealBankRestoredFromStatePlays)
{
    const std::string realBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(realBank))
        GTEST_SKIP() << realBank << " is not installed (Debian package timgm6mb-soundfont)";
    core->setState("szuflady", ("\n" + realBank + "|0|0\n").c_str());
    ASSERT_EQ(core->getState("szuflady"), "\n" + realBank + "|0|0\n\n\n");
    EXPECT_TRUE(drawerSlot(*core, 1).entry->samplesLoaded);
    runBlock(*core, kBlock, {midi(0, 0x90, 60, 100)});
    const Block sound = runBlock(*core, 4800);
    EXPECT_GT(rms(sound.left), 1e-3);
    EXPECT_GT(core->peakLeft.load(), 0.0f);
    EXPECT_EQ(core->playing.load(), 1);
}

// Names of the filter, delay-line and dynamics states of the engine that hold a subnormal
// number. A float is classified as a float: widened to double it would look normal.
class SubnormalScan {
public:
    explicit SubnormalScan(const SoundEngine& e)
    {
        for (int v = 0; v < kVoiceCount; ++v) {
            const Voice& voice = e.voices[v];
            const std::string name = "voice " + std::to_string(v);
            for (double x : {voice.x1, voice.x2, voice.y1, voice.y2})
                value(name + " filter", x);
            for (double x : {voice.decayDistance, voice.releaseLevel, voice.currentLevel})
                value(name + " envelope", x);
        }
        for (int b = 0; b < kBusCount; ++b) {
            const DrawerBus& bus = e.buses[b];
            const std::string name = "bus " + std::to_string(b);
            dynamics(name + " stage 1", bus.stage1);
            dynamics(name + " stage 2", bus.stage2);
            biquad(name + " low-pass", bus.lowPass);
            for (const Biquad& band : bus.eq)
                biquad(name + " equaliser", band);
            biquad(name + " high-pass", bus.highPass);
            values(name + " vibrato", bus.vibratoLeft.buffer);
            values(name + " vibrato", bus.vibratoRight.buffer);
        }
        const Aura& aura = e.aura;
        values("reflection line", aura.reflectionLine.buffer);
        for (const ReflectionTap& tap : aura.taps)
            biquad("reflection low-pass", tap.lowPass);
        biquad("room input low-pass", aura.roomInputLowPass);
        biquad("echo low-pass", aura.echoLowPass);
        values("echo line A", aura.echoLineA.buffer);
        values("echo line B", aura.echoLineB.buffer);
        values("width line", aura.widthLine.buffer);
        dynamics("output stage", aura.output);
    }

    std::vector<std::string> found;

private:
    void value(const std::string& what, double x)
    {
        if (std::fpclassify(x) == FP_SUBNORMAL)
            found.push_back(what);
    }
    void values(const std::string& what, const std::vector<float>& v)
    {
        for (float x : v)
            if (std::fpclassify(x) == FP_SUBNORMAL) {
                found.push_back(what);
                return;
            }
    }
    void biquad(const std::string& what, const Biquad& f)
    {
        for (const BiquadHistory& h : {f.left, f.right})
            for (double x : {h.x1, h.x2, h.y1, h.y2})
                value(what, x);
    }
    void dynamics(const std::string& what, const Dynamics& d)
    {
        value(what + " gain", d.gain);
        values(what + " peak", {d.runningPeak});
        values(what + " peak window", d.peakWindow);
        values(what + " look-ahead", d.lookAheadLeft);
        values(what + " look-ahead", d.lookAheadRight);
    }
};

// A phrase and then silence until every bus has fallen asleep and the shared reverb's tail has
// ended: the filter and dynamics tails that rang out under run stop at zero instead of
// crawling through subnormal numbers, the slow path of the processor.
TEST_F(CoreTest, TailsAfterAPhraseHoldNoSubnormalNumbers)
{
    fillDrawers({0, 1});
    core->settings[kSharedReverb] = 0.6f;
    core->settings[drawerSetting(1, kResonance)] = 0.8f;
    core->settings[drawerSetting(1, kBassCut)] = 1.0f;
    constexpr uint32_t kPhraseBlocks = 200;  // about 1 s at 256 frames
    constexpr uint32_t kSilenceBlocks = 1200; // 6.4 s: buses sleep after 3 s, the reverb after 4 s
    const uint8_t keys[] = {48, 55, 60, 64, 67, 72};
    for (uint32_t block = 0; block < kPhraseBlocks; ++block) {
        std::vector<MidiInput> events;
        const uint8_t key = keys[(block / 20) % std::size(keys)];
        if (block % 20 == 0)
            events.push_back(midi(block % 7, 0x90, key, uint8_t(40 + block % 80)));
        if (block % 20 == 15)
            events.push_back(midi(3, 0x80, key, 0));
        runBlock(*core, kBlock, events);
    }
    runBlock(*core, kBlock, {midi(0, 0xB0, 123, 0)});
    for (uint32_t block = 0; block < kSilenceBlocks; ++block)
        runBlock(*core, kBlock);

    EXPECT_TRUE(core->engine->buses[0].asleep());
    EXPECT_TRUE(core->engine->buses[1].asleep());
    EXPECT_FALSE(platform::ScopedFlushDenormals::active()) << "run gives the caller's mode back";
    const SubnormalScan scan(*core->engine);
    EXPECT_TRUE(scan.found.empty()) << scan.found.size() << " subnormal states, the first in " << scan.found.front();
}

// The audio thread's whole path — commands, notes, pedal, a room swap, rendering — while
// another thread holds pluginMutex (a lock attempt would never return) and with every heap
// allocation and free on the audio thread counted.
TEST_F(CoreTest, AudioThreadNeitherAllocatesNorLocks)
{
    fillDrawers({0, 1});
    core->settings[kSpace] = 0.5f;
    core->refreshRoom();
    core->postNote(64, true, kEditorVelocity, kHolderComputerKeyboard);
    core->postAudition(InstrumentCoreInternals::positionOf(*core, drawerSlot(*core, 0).entry), 0);
    core->clearDrawer(1);
    fillDrawer(*core, 2, drawerSlot(*core, 0).entry, 0);
    ASSERT_EQ(pendingCommands(*core), 4);
    ASSERT_NE(core->pendingRoom.load(), nullptr);

    std::vector<float> left(kBlock), right(kBlock);
    const std::vector<MidiInput> events = {midi(0, 0x90, 60, 100), midi(17, 0xB0, 64, 127),
                                           midi(100, 0x80, 60, 0), midi(130, 0x99, 72, 1),
                                           midi(140, 0xE0, 0, 0x50), midi(150, 0xB0, 1, 90),
                                           midi(160, 0xB0, 7, 64), midi(170, 0xB0, 10, 20),
                                           midi(180, 0xD0, 50, 0, 2), midi(200, 0xB0, 123, 0),
                                           midi(210, 0xB0, 120, 0), midi(220, 0xB0, 121, 0),
                                           midi(250, 0xB0, 64, 0)};
    long allocations = -1, frees = -1;
    const auto heldElsewhere = InstrumentCoreInternals::lock(*core);
    std::thread audio([&] {
        test::CountAllocations counter;
        for (int block = 0; block < 8; ++block)
            core->run(left.data(), right.data(), kBlock, events.data(), uint32_t(events.size()));
        allocations = counter.allocations();
        frees = counter.frees();
    });
    audio.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
    EXPECT_DOUBLE_EQ(core->engine->roomTime(), 5.6);
    EXPECT_EQ(retiredRoomCount(*core), 1) << "the old room is handed back";
}

} // namespace
} // namespace wenola
