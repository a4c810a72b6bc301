// Three threads on one instance, as a host and an open editor drive it: the audio thread runs
// blocks with MIDI; an editor-like thread posts notes, fills and empties drawers, auditions and
// moves the space so rooms are rebuilt, adds and removes banks; a host-like thread saves and
// restores the state and moves settings to absurd values. Built with ThreadSanitizer, which
// reports any unsynchronised access; its allocator hooks count every allocation and free the
// audio thread makes inside run(), and there must be none. The work is bounded by counts.
#include "plugin/InstrumentCore.hpp"
#include "support/CoreInternals.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"
#include "support/VorbisEncoder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kFrames = 256;
constexpr int kEditorRounds = 400;
constexpr int kHostRounds = 40;
constexpr int kRoomEvery = 100;       // editor rounds between space moves (each builds a room)
constexpr int kMaxAudioBlocks = 40000; // the audio thread stops here even if the others lag

// The sanitizer runtime's hook registration (its header is not installed with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

thread_local bool insideRun = false;
std::atomic<long> audioAllocations{0};
std::atomic<long> audioFrees{0};

void onAllocation(const volatile void*, size_t)
{
    if (insideRun)
        audioAllocations.fetch_add(1);
}

void onFree(const volatile void*)
{
    if (insideRun)
        audioFrees.fetch_add(1);
}

std::string writeBank(const std::string& path, int presetCount)
{
    test::writeFileBytes(path, test::writeSf2(test::bankWithPrograms(presetCount)));
    return path;
}

MidiInput midi(uint32_t frame, uint8_t status, uint8_t d1, uint8_t d2)
{
    MidiInput event{};
    event.frame = frame;
    event.size = 3;
    event.data[0] = status;
    event.data[1] = d1;
    event.data[2] = d2;
    return event;
}

TEST(InstrumentCoreStress, EditorHostAndAudioThreadsTogether)
{
    test::useTemporaryDataFolder();
    const std::string folder = test::makeTempFolder();
    const std::string first = writeBank(folder + "a.sf2", 3);
    const std::string second = writeBank(folder + "b.sf2", 2);

    __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
    InstrumentCore core(kRateHz);
    core.activate(kRateHz);
    BankEntry* entries[2] = {addBankEntry(core, first),
                             addBankEntry(core, second)};
    ASSERT_NE(entries[0], nullptr);
    ASSERT_NE(entries[1], nullptr);

    std::atomic<int> othersDone{0};
    std::atomic<int> audioBlocks{0};

    std::thread audio([&] {
        std::vector<float> left(kFrames), right(kFrames);
        for (int block = 0; block < kMaxAudioBlocks && othersDone.load() < 2; ++block) {
            const uint8_t key = uint8_t(48 + block % 24);
            const MidiInput events[] = {midi(0, 0x90, key, 90), midi(64, 0xB0, 64, block % 2 ? 127 : 0),
                                        midi(128, 0x80, uint8_t(key - 1), 0),
                                        midi(200, 0xB0, block % 50 == 0 ? 123 : 7, 0)};
            insideRun = true;
            core.run(left.data(), right.data(), kFrames, events, 4);
            insideRun = false;
            audioBlocks.fetch_add(1);
        }
    });

    std::thread editor([&] {
        for (int i = 0; i < kEditorRounds; ++i) {
            const int key = 36 + i % 48;
            core.postNote(key, i % 3 != 2, kEditorVelocity, i % 2 ? kHolderMouse : kHolderComputerKeyboard);
            if (i % 10 == 0)
                fillDrawer(core, i / 10 % kDrawerCount, entries[i / 10 % 2], i / 20 % 2);
            if (i % 25 == 0)
                core.clearDrawer(i / 25 % kDrawerCount);
            if (i % 30 == 0)
                core.postAudition(i / 30 % 2, 0);
            if (i % kRoomEvery == 0) {
                core.settings[kSpace].store(i / kRoomEvery % 2 ? 0.05f : 0.0f);
                core.refreshRoom();
            }
            core.settings[drawerSetting(i % kDrawerCount, kDrawerPan)].store(float(i % 3) - 1.0f);
            core.peakLeft.exchange(0.0f);
            core.peakRight.exchange(0.0f);
            (void)core.heldKeyMask[i % kHeldKeyWords].load();
            (void)core.playing.load();
            (void)core.bankRow(i % 3);
            (void)core.drawerContents(i % kDrawerCount);
            if (i % 40 == 20) {
                const std::string path = folder + "extra" + std::to_string(i) + ".sf2";
                writeBank(path, 1);
                const int position = core.addBank(path, nullptr);
                if (position >= 0 && core.assignDrawer(i % kDrawerCount, position, 0, nullptr) && i % 80 == 20)
                    core.removeBank(position, nullptr);
            }
        }
        othersDone.fetch_add(1);
    });

    std::thread host([&] {
        for (int i = 0; i < kHostRounds; ++i) {
            const std::string banks = core.getState("banki");
            const std::string drawers = core.getState("szuflady");
            std::string settings = core.getState("ustawienia");
            core.setState("banki", banks.c_str());
            core.setState("szuflady", i % 2 ? drawers.c_str() : (second + "|0|1\n\n" + first + "|0|2\n").c_str());
            core.setState("ustawienia", settings.c_str());
            core.setParameterValue(0, i % 7 == 3 ? 1e30f : float(i % 100));
            core.storeSetting(i % kSettingCount, i % 5 == 1 ? -1e30f : 0.5f);
            (void)core.getParameterValue(0);
        }
        othersDone.fetch_add(1);
    });

    editor.join();
    host.join();
    audio.join();
    EXPECT_GT(audioBlocks.load(), 0);
    EXPECT_EQ(audioAllocations.load(), 0);
    EXPECT_EQ(audioFrees.load(), 0) << "retired rooms are freed by the other threads";
    EXPECT_EQ(core.getState("banki").rfind(first + "\n" + second + "\n", 0), 0u);
}

// Instances of one process that share banks, as the tracks of a project: each plays on its own
// audio thread while its own editor-like thread puts presets of one plain and one compressed
// bank into its drawers, and short-lived instances load the same banks and end beside them. The
// loads meet in the process's shared sample pools; no audio thread allocates or frees, so none
// ever lets a pool go.
TEST(InstrumentCoreStress, InstancesSharingBanksOnTheirOwnThreads)
{
    constexpr int kPlaying = 2, kRounds = 40, kVisitors = 6;
    test::useTemporaryDataFolder();
    const std::string folder = test::makeTempFolder();
    // A sample long enough (a million values) that loads of the two instances overlap in time.
    test::Sf2Bank bank = test::bankWithPrograms(3);
    bank.samples[0].data.resize(size_t(1) << 20, 1000);
    const std::string paths[2] = {folder + "shared.sf2", folder + "shared.sf3"};
    test::writeFileBytes(paths[0], test::writeSf2(bank));
    test::writeFileBytes(paths[1], test::writeSf2(test::compressedCopy(bank)));

    __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
    const long allocationsBefore = audioAllocations.load(), freesBefore = audioFrees.load();
    std::unique_ptr<InstrumentCore> cores[kPlaying];
    for (auto& core : cores) {
        core = std::make_unique<InstrumentCore>(kRateHz);
        core->activate(kRateHz);
    }
    std::atomic<int> othersDone{0};
    std::atomic<int> loadersReady{0}; // the instances' first loads start together
    std::vector<std::thread> threads;
    for (auto& owned : cores) {
        InstrumentCore* core = owned.get();
        threads.emplace_back([&, core] {
            std::vector<float> left(kFrames), right(kFrames);
            for (int block = 0; block < kMaxAudioBlocks && othersDone.load() < kPlaying + 1; ++block) {
                const MidiInput events[] = {midi(0, 0x90, uint8_t(48 + block % 24), 90),
                                            midi(100, 0x80, uint8_t(47 + block % 24), 0)};
                insideRun = true;
                core->run(left.data(), right.data(), kFrames, events, 2);
                insideRun = false;
            }
        });
        threads.emplace_back([&, core] {
            BankEntry* entries[2] = {addBankEntry(*core, paths[0]), addBankEntry(*core, paths[1])};
            loadersReady.fetch_add(1);
            while (loadersReady.load() < kPlaying)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                fillDrawer(*core, i % kDrawerCount, entries[i % 2], i / 2 % 3);
                if (i % 7 == 6)
                    core->clearDrawer(i % kDrawerCount);
            }
            othersDone.fetch_add(1);
        });
    }
    threads.emplace_back([&] {
        for (int v = 0; v < kVisitors; ++v) {
            InstrumentCore visitor(kRateHz);
            fillDrawer(visitor, 0, addBankEntry(visitor, paths[v % 2]), v % 3);
        }
        othersDone.fetch_add(1);
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(audioAllocations.load(), allocationsBefore);
    EXPECT_EQ(audioFrees.load(), freesBefore);
    for (int d = 0; d < kDrawerCount; ++d) {
        const DrawerSlot a = drawerSlot(*cores[0], d), b = drawerSlot(*cores[1], d);
        if (a.entry != nullptr && b.entry != nullptr && a.entry->path == b.entry->path && a.presetIndex == b.presetIndex) {
            const Bank& bankA = *a.entry->bank;
            const Bank& bankB = *b.entry->bank;
            const Zone& zone = bankA.presets[size_t(a.presetIndex)].zones[0];
            EXPECT_EQ(bankA.samplesOf(zone).data, bankB.samplesOf(zone).data) << d;
        }
    }
}

} // namespace
} // namespace wenola
