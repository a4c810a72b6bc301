// What a hostile user or a broken machine hands the instance: absurd volumes, files that are not
// files, states of gigabytes, data folders that are missing, read-only or full, paths a project
// cannot carry and banks on an unplugged drive.
#include "banks/BankLibrary.hpp"
#include "banks/SavedSets.hpp"
#include "common/Files.hpp"
#include "platform/Platform.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/CoreInternals.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kBlock = 256;

std::string writeBank(const std::string& path, int presetCount = 1)
{
    test::writeFileBytes(path, test::writeSf2(test::squareWaveBank(presetCount)));
    return path;
}

float peakOfNote(InstrumentCore& core)
{
    MidiInput on{};
    on.size = 3;
    on.data[0] = 0x90;
    on.data[1] = 60;
    on.data[2] = 127;
    std::vector<float> left(kBlock), right(kBlock);
    float peak = 0.0f;
    for (int block = 0; block < 40; ++block) {
        core.run(left.data(), right.data(), kBlock, &on, block == 0 ? 1 : 0);
        for (uint32_t i = 0; i < kBlock; ++i)
            peak = std::isfinite(left[i]) && std::isfinite(peak) ? std::max(peak, std::fabs(left[i])) : NAN;
    }
    return peak;
}

struct HostileTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::string banks = test::makeTempFolder();
    std::string bankPath = writeBank(banks + "one.sf2");
    std::unique_ptr<InstrumentCore> core = std::make_unique<InstrumentCore>(kRateHz);
    std::string listPath() const { return dataPath + kBankListFileName; }
};

// The host parameter, a saved state's settings and the editor's settings all clamp to the range
// and turn a value that is not a number into the default: the output stays finite and at most
// the loudest the volume control allows.
TEST_F(HostileTest, VolumeFromEveryWayInIsClampedAndNeverDrivesTheOutputAbove0dB)
{
    ASSERT_GE(core->addBank(bankPath, nullptr), 0);
    ASSERT_TRUE(core->assignDrawer(0, 0, 0, nullptr));
    core->activate(kRateHz);
    core->storeSetting(kOutputVolume, 1.0f);
    const float fullScale = peakOfNote(*core);
    const float inf = std::numeric_limits<float>::infinity();
    const float defaultVolume = settingInfo(kOutputVolume).defaultValue;
    struct Case {
        float setting; // as the setting would read: the host parameter is 100 times it
        float stored;
    };
    const Case cases[] = {{NAN, defaultVolume}, {inf, defaultVolume}, {-inf, defaultVolume}, {1e30f, 1.0f},
                          {-1e30f, 0.0f},       {10.0f, 1.0f},         {-0.5f, 0.0f},          {0.5f, 0.5f}};
    enum Way { HostParameter, StateText, Editor };
    for (const Way way : {HostParameter, StateText, Editor})
        for (const Case& c : cases) {
            core->storeSetting(kOutputVolume, defaultVolume);
            if (way == HostParameter) {
                core->setParameterValue(0, c.setting * 100.0f);
            } else if (way == StateText) {
                float values[kSettingCount];
                for (int i = 0; i < kSettingCount; ++i)
                    values[i] = core->settingValue(i);
                std::string text;
                for (int i = 0; i < kSettingCount; ++i)
                    text += i == kOutputVolume ? std::to_string(c.setting) + " " : std::to_string(values[i]) + " ";
                core->setState(kStateSettings, text.c_str());
            } else {
                core->storeSetting(kOutputVolume, c.setting);
            }
            EXPECT_EQ(core->settingValue(kOutputVolume), c.stored) << way << " " << c.setting;
            const float peak = peakOfNote(*core);
            EXPECT_TRUE(std::isfinite(peak)) << way << " " << c.setting;
            EXPECT_LE(peak, fullScale * 1.05f) << way << " " << c.setting;
        }
}

// A bank path naming a FIFO would block the open until a writer came, at start (listed in
// "banki.txt") or when a project is restored; a device, a socket or a folder is no bank either.
TEST_F(HostileTest, PathsThatAreNotRegularFilesAreRefusedAtOnce)
{
    const std::string fifo = banks + "fifo.sf2";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string socketPath = banks + "socket.sf2";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directories(banks + "folder.sf2");

    const std::string listText = fifo + "\n" + bankPath + "\n/dev/zero\n" + socketPath + "\n" + banks + "folder.sf2\n";
    test::writeFileBytes(listPath(), test::Bytes(listText.begin(), listText.end()));
    InstrumentCore restored(kRateHz);
    EXPECT_EQ(restored.getState(kStateBanks), bankPath + "\n");

    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), socketPath,
                                    banks + "folder.sf2"}) {
        EXPECT_EQ(platform::openFile(path, "rb", true), nullptr) << path;
        std::string failure;
        EXPECT_EQ(restored.addBank(path, &failure), -1) << path;
        EXPECT_FALSE(failure.empty()) << path;
        restored.setState(kStateDrawers, (path + "|0|0\n").c_str());
        EXPECT_FALSE(restored.drawerContents(0).holdsPreset()) << path;
    }
    // Taking the bank off leaves the other lines: the instance never read them, so they are
    // not its to drop.
    restored.removeBank(0, nullptr);
    EXPECT_EQ(readWholeFile(listPath()),
              fifo + "\n/dev/zero\n" + socketPath + "\n" + banks + "folder.sf2\n");
    ::close(listening);
}

// A state text above kMostStateBytes is refused whole: banks, drawers and settings stay as they
// were. One just below is read in one pass.
TEST_F(HostileTest, StatesAboveTheLimitLeaveTheStateAsItWas)
{
    core->setState(kStateBanks, bankPath.c_str());
    core->setState(kStateDrawers, (bankPath + "|0|0\n").c_str());
    core->storeSetting(kSpace, 0.25f);
    std::string before[3];
    const char* keys[] = {kStateBanks, kStateDrawers, kStateSettings};
    for (int k = 0; k < 3; ++k)
        before[k] = core->getState(keys[k]);

    const std::string second = writeBank(banks + "two.sf2", 2);
    std::string huge(kMostStateBytes + 1 - second.size() - 1, '\n');
    huge += second + "\n";
    for (int k = 0; k < 3; ++k) {
        core->setState(keys[k], (k == 2 ? std::string(kMostStateBytes + 1, ' ') + "1" : huge).c_str());
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(core->getState(keys[j]), before[j]) << keys[k];
    }

    huge.erase(0, 1); // exactly the limit
    core->setState(kStateBanks, huge.c_str());
    EXPECT_EQ(core->getState(kStateBanks), bankPath + "\n" + second + "\n");
}

// A fresh account may have no $XDG_DATA_HOME yet: every level of the data folder is made.
TEST_F(HostileTest, DataFolderIsMadeWithEveryMissingLevel)
{
    const std::string base = test::makeTempFolder() + "not/there/yet";
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    std::string failure;
    EXPECT_EQ(core->addBank(bankPath, &failure), 0);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(readWholeFile(base + "/Wenola SF2/" + kBankListFileName), bankPath + "\n");
    EXPECT_EQ(wenola::savedSetsPath(), base + "/Wenola SF2/" + kSavedSetsFileName);
}

// A file that cannot be written (the data folder refusing new files, or the disk full) leaves
// the old list and the old saved sets whole, and the user is told.
TEST_F(HostileTest, AListThatCannotBeWrittenStaysWholeAndTheUserIsTold)
{
    ASSERT_EQ(core->addBank(bankPath, nullptr), 0);
    SavedSet set;
    set.name = "Pierwszy";
    ASSERT_TRUE(writeSavedSetsFile({set}));
    const std::string listBefore = readWholeFile(listPath());
    const std::string setsBefore = readWholeFile(savedSetsPath());
    const std::string second = writeBank(banks + "two-with-a-long-name-past-the-size-limit.sf2", 2);
    set.name = "Drugi z długą nazwą, dłuższą niż granica rozmiaru pliku";

    enum Fault { FolderRefusesNewFiles, DiskFull };
    for (const Fault fault : {FolderRefusesNewFiles, DiskFull}) {
        core = std::make_unique<InstrumentCore>(kRateHz);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (fault == FolderRefusesNewFiles) {
            // Root writes into read-only folders: a folder where the lock file must go stands in.
            std::filesystem::remove(listPath() + ".lock");
            std::filesystem::remove(savedSetsPath() + ".lock");
            std::filesystem::create_directories(listPath() + ".lock");
            std::filesystem::create_directories(savedSetsPath() + ".lock");
        } else {
            // Every file write past the old files' sizes fails as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limited = saved;
            limited.rlim_cur = listBefore.size() + 1; // both new texts are longer
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        std::string failure, removeFailure;
        const int position = core->addBank(second, &failure);
        const bool setsWritten = writeSavedSetsFile({set, set});
        const bool removed = core->removeBank(0, nullptr, &removeFailure); // leaves the longer path
        if (fault == DiskFull)
            setrlimit(RLIMIT_FSIZE, &saved);
        std::filesystem::remove_all(listPath() + ".lock");
        std::filesystem::remove_all(savedSetsPath() + ".lock");

        EXPECT_EQ(position, 1) << fault << ": the bank is added for this session";
        EXPECT_EQ(failure, kBankListNotSaved) << fault;
        EXPECT_TRUE(removed) << fault;
        EXPECT_EQ(removeFailure, kBankListNotSaved) << fault;
        EXPECT_FALSE(setsWritten) << fault;
        EXPECT_EQ(readWholeFile(listPath()), listBefore) << fault;
        EXPECT_EQ(readWholeFile(savedSetsPath()), setsBefore) << fault;
    }
}

// The framework separates a state's texts with the byte 0xFF: a path holding it would come back
// split, so it is refused when the bank is added, from the editor, a project or the list file.
// Its line stays in the list file: the instance does not take it, and loses nothing either.
TEST_F(HostileTest, PathWithByteFFIsRefusedWhenTheBankIsAdded)
{
    const std::string odd = writeBank(banks + "zl\xFFy.sf2");
    const std::string listText = odd + "\n" + bankPath + "\n";
    test::writeFileBytes(listPath(), test::Bytes(listText.begin(), listText.end()));
    InstrumentCore restored(kRateHz);
    EXPECT_EQ(restored.getState(kStateBanks), bankPath + "\n");

    std::string failure;
    EXPECT_EQ(restored.addBank(odd, &failure), -1);
    EXPECT_EQ(failure, kPathNotStorable);
    restored.setState(kStateDrawers, (odd + "|0|0\n").c_str());
    EXPECT_EQ(restored.getState(kStateBanks), bankPath + "\n");
    EXPECT_FALSE(restored.drawerContents(0).holdsPreset());
    restored.addBank(writeBank(banks + "two.sf2"), nullptr);
    EXPECT_EQ(readWholeFile(listPath()), listText + banks + "two.sf2\n");
}

// Banks on an unplugged drive keep their lines in "banki.txt" and come back with the drive; so
// does a line whose file is no bank now (it may be one again, or be another instance's), while
// a line listed twice is written once.
TEST_F(HostileTest, MissingBanksKeepTheirLinesInTheListFile)
{
    const std::string drive = test::makeTempFolder();
    const std::string away = writeBank(drive + "usb.sf2");
    const std::string notBank = banks + "notes.txt";
    test::writeFileBytes(notBank, test::Bytes{'n', 'o'});
    const std::string listText = away + "\n" + notBank + "\n" + bankPath + "\n" + away + "\n";
    test::writeFileBytes(listPath(), test::Bytes(listText.begin(), listText.end()));
    std::filesystem::rename(drive, drive.substr(0, drive.size() - 1) + "-unplugged");

    auto unplugged = std::make_unique<InstrumentCore>(kRateHz);
    EXPECT_EQ(unplugged->getState(kStateBanks), bankPath + "\n");
    const std::string second = writeBank(banks + "two.sf2");
    ASSERT_EQ(unplugged->addBank(second, nullptr), 1);
    EXPECT_EQ(readWholeFile(listPath()), away + "\n" + notBank + "\n" + bankPath + "\n" + second + "\n");
    unplugged.reset();

    std::filesystem::rename(drive.substr(0, drive.size() - 1) + "-unplugged", drive);
    InstrumentCore pluggedIn(kRateHz);
    EXPECT_EQ(pluggedIn.getState(kStateBanks), away + "\n" + bankPath + "\n" + second + "\n");
    pluggedIn.removeBank(1, nullptr);
    EXPECT_EQ(readWholeFile(listPath()), away + "\n" + notBank + "\n" + second + "\n");
}

// "moje-barwy.txt" with binary junk, a line of megabytes and 100 000 sets: storing one more
// set keeps every set the user had, in order.
TEST_F(HostileTest, SavedSetsFileWithJunkAndManyLinesKeepsEverySet)
{
    SavedSet model;
    model.drawers[0].bankFileName = "one.sf2";
    model.drawers[0].bankNumber = 0;
    model.drawers[0].programNumber = 0;
    std::string text;
    std::vector<std::string> names;
    for (int i = 0; i < 100000; ++i) {
        model.name = "Zestaw " + std::to_string(i);
        if (i == 5)
            model.name = std::string(3 << 20, 'x');
        names.push_back(model.name);
        text += formatSavedSetLine(model);
        if (i % 10000 == 0) {
            text += std::string("\0\xFF\x01junk\r\x80\xFE", 11) + "\n";
            text += std::string(1 << 16, '\t') + "\n";
        }
    }
    test::writeFileBytes(savedSetsPath(), test::Bytes(text.begin(), text.end()));

    std::vector<SavedSet> sets = readSavedSetsFile();
    model.name = "Nowy";
    sets.push_back(model);
    names.push_back(model.name);
    ASSERT_TRUE(writeSavedSetsFile(sets));
    const std::vector<SavedSet> again = readSavedSetsFile();
    ASSERT_GE(again.size(), names.size());
    size_t found = 0;
    for (const SavedSet& set : again)
        if (found < names.size() && set.name == names[found])
            ++found;
    EXPECT_EQ(found, names.size());
}

} // namespace
} // namespace wenola
