// The bank library: adding, restoring from and rewriting "banki.txt", removal, sample loading.
#include "banks/BankLibrary.hpp"
#include "common/Files.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace wenola {
namespace {

// A bank file with the given number of presets (programs 0, 1, ...) and INAM name.
std::string writeBank(const std::string& path, int presetCount, const std::string& name = "Test bank")
{
    // A presetCount of 2 gives programs 0 and 1. Writing to a path that exists replaces the file,
    // which is how a later test changes a bank behind the library's back.
    test::Sf2Bank bank = test::bankWithPrograms(presetCount);
    bank.name = name;
    test::writeFileBytes(path, test::writeSf2(bank));
    return path;
}

// Follows the order of bankList, which the tests compare with the order of the lines in the list
// file. Banks that were removed do not show up here even though allBanks still holds them.
std::vector<std::string> listedPaths(const BankLibrary& library)
{
    std::vector<std::string> paths;
    for (const auto& entry : library.bankList)
        paths.push_back(entry->path);
    return paths;
}

// googletest builds a new fixture for each test, so folders, list file and mutex are not shared
// between tests. Members are initialised in the order they are declared: listPath is made from
// dataPath and has to stay below it.
struct LibraryTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::string banks = test::makeTempFolder();
    std::string listPath = dataPath + "banki.txt";
    std::mutex pluginMutex;

    void writeList(const std::string& text)
    {
        // The returned path is dropped; the call is made for its effect on the data folder before
        // a file is written into it.
        dataFolder();
        test::writeFileBytes(listPath, test::Bytes(text.begin(), text.end()));
    }
    std::string listText() const { return readWholeFile(listPath); }
};

// A line end closes a line rather than separating two, so "a\n" is one line, the empty text none
// and "\n" one empty line. One carriage return before the line feed belongs to the line end; a
// second one stays in the text, as "a\r\r\n" shows.
TEST(BankLibraryText, SplitLines)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"\n", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitLines(c.text), c.lines) << "text: " << c.text;
}

// Both slash and backslash end a folder name, whatever the platform. A bank's INAM name wins over
// the file name; without it the ending is cut when spelled ".sf2" or ".SF2", while "Mixed.Sf2"
// stays whole. A file called just ".sf2" keeps its name, since cutting would leave nothing to
// show.
TEST(BankLibraryText, FileAndDisplayNames)
{
    struct Case {
        std::string path;
        std::string inam;
        std::string fileName;
        std::string displayName;
    };
    const Case cases[] = {
        {"C:\\Banks\\Piano.SF2", "", "Piano.SF2", "Piano"},
        {"/home/u/strings.sf2", "", "strings.sf2", "strings"},
        {"D:\\x/Mixed.Sf2", "", "Mixed.Sf2", "Mixed.Sf2"},
        {"C:\\b\\.sf2", "", ".sf2", ".sf2"},
        {"a.sf2", "", "a.sf2", "a"},
        {"plain", "", "plain", "plain"},
        {"/x/named.sf2", "Grand Piano", "named.sf2", "Grand Piano"},
        {"dir\\", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileNameOf(c.path), c.fileName) << c.path;
        // Takes the expected file name from the table, not the result of fileNameOf, so a mistake
        // in one function does not show up as a failure of the other.
        EXPECT_EQ(displayNameOf(c.inam, c.fileName), c.displayName) << c.path;
    }
}

TEST_F(LibraryTest, AddBankReadsTheStructureAndAppendsToTheList)
{
    BankLibrary library(pluginMutex);
    // The empty INAM name makes the library fall back to the file name, hence "First" below.
    const std::string first = writeBank(banks + "First.SF2", 2, "");
    const std::string second = writeBank(banks + "second.sf2", 1, "Second bank");

    BankEntry* a = library.addBank(first, true, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->fileName, "First.SF2");
    EXPECT_EQ(a->displayName, "First");
    EXPECT_EQ(a->bank->presets.size(), 2u);
    EXPECT_FALSE(a->samplesLoaded);
    // Adding reads presets and zones alone; the sample data stays null until loadBankSamples is
    // called for the entry.
    EXPECT_EQ(a->bank->samples, nullptr);
    EXPECT_EQ(listText(), first + "\n");

    BankEntry* b = library.addBank(second, false, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->displayName, "Second bank");
    EXPECT_EQ(listText(), first + "\n") << "save = false leaves the list file alone";
    EXPECT_EQ(listedPaths(library), (std::vector<std::string>{first, second}));
    EXPECT_EQ(library.allBanks.size(), 2u);
}

TEST_F(LibraryTest, AddingAListedPathReturnsTheEntryWithoutReadingOrWriting)
{
    BankLibrary library(pluginMutex);
    const std::string path = writeBank(banks + "bank.sf2", 1);
    BankEntry* entry = library.addBank(path, true, nullptr);
    ASSERT_NE(entry, nullptr);

    std::filesystem::remove(path); // a second reading would fail
    writeList("marker\n");         // a rewrite would replace this
    // The repeated add succeeds without clearing the message, so a caller must judge by the
    // returned entry and not by the text.
    std::string message = "untouched";
    EXPECT_EQ(library.addBank(path, true, &message), entry);
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(listText(), "marker\n");
    EXPECT_EQ(library.bankList.size(), 1u);
    EXPECT_EQ(library.allBanks.size(), 1u);
}

// A failed add has to leave the memory and the list file as they were, even when saving was asked
// for; the null result comes with a reason in the message.
TEST_F(LibraryTest, AnUnreadableBankIsNotAdded)
{
    BankLibrary library(pluginMutex);
    writeList("old\n");
    std::string message;
    EXPECT_EQ(library.addBank(banks + "missing.sf2", true, &message), nullptr);
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(library.bankList.empty());
    EXPECT_TRUE(library.allBanks.empty());
    EXPECT_EQ(listText(), "old\n");
}

TEST_F(LibraryTest, RestoreAcceptsCrLfAndBlankLinesAndTheNextRewriteCleansThem)
{
    const std::string a = writeBank(banks + "a.sf2", 1);
    const std::string b = writeBank(banks + "b.sf2", 1);
    const std::string c = writeBank(banks + "c.sf2", 1);
    const std::string missing = banks + "gone.sf2";
    struct Case {
        std::string list;
        std::string rewritten; // after c is added
    };
    const Case cases[] = {
        {a + "\n" + b + "\n", a + "\n" + b + "\n" + c + "\n"},
        // A bank whose file is missing now (an unplugged drive) keeps its line where it was.
        {a + "\r\n\r\n" + missing + "\r\n\n" + b + "\r\n", a + "\n" + missing + "\n" + b + "\n" + c + "\n"},
        {"\n" + a + "\n\n" + b, a + "\n" + b + "\n" + c + "\n"}, // no final line end
        {a + "\n" + b + "\n" + a + "\n", a + "\n" + b + "\n" + c + "\n"}, // a path listed twice
    };
    for (const Case& item : cases) {
        writeList(item.list);
        // Each case needs its own library, because entries restored in one round would otherwise
        // count as already listed in the next.
        BankLibrary library(pluginMutex);
        library.restoreFromListFile();
        // The missing file has no entry here, yet its line comes back in the rewritten text, so
        // the library must remember such lines and their places apart from bankList.
        EXPECT_EQ(listedPaths(library), (std::vector<std::string>{a, b})) << item.list;
        EXPECT_EQ(listText(), item.list) << "restoring does not rewrite the list";

        library.addBank(c, true, nullptr);
        EXPECT_EQ(listText(), item.rewritten);
    }
}

TEST_F(LibraryTest, NoListFileGivesAnEmptyLibrary)
{
    BankLibrary library(pluginMutex);
    library.restoreFromListFile();
    EXPECT_TRUE(library.bankList.empty());
    EXPECT_FALSE(std::filesystem::exists(listPath));
}

// Removal moves the entry to removedEntries instead of destroying it, so pointers to the entry and
// its bank that are held elsewhere stay usable.
TEST_F(LibraryTest, RemovalKeepsTheEntryAliveAndRewritesTheList)
{
    BankLibrary library(pluginMutex);
    const std::string a = writeBank(banks + "a.sf2", 1);
    const std::string b = writeBank(banks + "b.sf2", 3);
    const std::string c = writeBank(banks + "c.sf2", 1);
    for (const std::string& path : {a, b, c})
        library.addBank(path, true, nullptr);
    const Bank* bankOfB = library.bankList[1]->bank;

    // Positions count from 1: with three banks listed, 0, -1 and 4 are refused and 2 means
    // bankList[1], which is b.
    for (int outOfRange : {0, -1, 4})
        EXPECT_EQ(library.removeBank(outOfRange), nullptr) << outOfRange;
    EXPECT_EQ(library.bankList.size(), 3u);

    BankEntry* removed = library.removeBank(2);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->path, b);
    EXPECT_EQ(removed->bank, bankOfB);
    EXPECT_EQ(removed->bank->presets.size(), 3u);
    ASSERT_EQ(library.removedEntries.size(), 1u);
    EXPECT_EQ(library.removedEntries[0].get(), removed);
    EXPECT_EQ(listedPaths(library), (std::vector<std::string>{a, c}));
    EXPECT_EQ(listText(), a + "\n" + c + "\n");

    // Added again by the same path: a new entry and a new bank; the old ones stay valid.
    BankEntry* again = library.addBank(b, true, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, removed);
    EXPECT_NE(again->bank, bankOfB);
    // Three banks plus the newly read b make four: allBanks still holds the bank of the removed
    // entry.
    EXPECT_EQ(library.allBanks.size(), 4u);
    EXPECT_EQ(removed->path, b);
    EXPECT_EQ(listText(), a + "\n" + c + "\n" + b + "\n");
}

TEST_F(LibraryTest, SamplesAreLoadedOnceAndKeptWhenTheFileGoesAway)
{
    BankLibrary library(pluginMutex);
    const std::string path = writeBank(banks + "bank.sf2", 2);
    BankEntry* entry = library.addBank(path, false, nullptr);
    ASSERT_NE(entry, nullptr);
    // Loading must fill the existing bank in place. Replacing its preset vector would leave
    // pointers such as this one dangling.
    const Preset* firstPreset = &entry->bank->presets[0];

    // loadBankSamples is called with the plug-in's mutex already held by the caller, whereas
    // addBank above is called without it.
    std::lock_guard<std::mutex> lock(pluginMutex);
    std::string message;
    ASSERT_TRUE(library.loadBankSamples(*entry, &message)) << message;
    EXPECT_TRUE(entry->samplesLoaded);
    ASSERT_NE(entry->bank->samples, nullptr);
    EXPECT_GT(entry->bank->sampleCount, 0);
    EXPECT_EQ(&entry->bank->presets[0], firstPreset) << "presets stay where the audio thread saw them";

    std::filesystem::remove(path);
    // Succeeds although the file is gone, so an entry whose samples are loaded is not read again.
    EXPECT_TRUE(library.loadBankSamples(*entry, &message));
}

TEST_F(LibraryTest, AChangedBankFileIsRefusedUntilItMatchesAgain)
{
    BankLibrary library(pluginMutex);
    const std::string path = writeBank(banks + "bank.sf2", 2);
    BankEntry* entry = library.addBank(path, false, nullptr);
    ASSERT_NE(entry, nullptr);

    std::lock_guard<std::mutex> lock(pluginMutex);
    // Three presets now stand where the listed structure has two. Samples from this file would not
    // fit the zones already in memory, so loading is refused and the bank left as it was.
    writeBank(path, 3);
    std::string message;
    EXPECT_FALSE(library.loadBankSamples(*entry, &message));
    EXPECT_EQ(message, "plik banku się zmienił");
    EXPECT_FALSE(entry->samplesLoaded);
    EXPECT_EQ(entry->bank->samples, nullptr);
    EXPECT_EQ(entry->bank->presets.size(), 2u);
    EXPECT_FALSE(library.loadBankSamples(*entry, nullptr)) << "no message target is fine";

    std::filesystem::remove(path);
    message.clear();
    EXPECT_FALSE(library.loadBankSamples(*entry, &message));
    EXPECT_FALSE(message.empty()) << "the reader's reason";

    // A refusal is not remembered: the file is checked anew on each attempt, and the matching bank
    // loads.
    writeBank(path, 2);
    EXPECT_TRUE(library.loadBankSamples(*entry, &message)) << message;
    EXPECT_TRUE(entry->samplesLoaded);
}

TEST_F(LibraryTest, TheListFileIsReplacedWholeOrNotAtAll)
{
    BankLibrary library(pluginMutex);
    const std::string a = writeBank(banks + "a.sf2", 1);
    const std::string b = writeBank(banks + "b.sf2", 1);
    library.addBank(a, true, nullptr);
    EXPECT_EQ(listText(), a + "\n");
    for (const auto& file : std::filesystem::directory_iterator(dataPath))
        EXPECT_TRUE(file.path().filename() == "banki.txt" || file.path().filename() == "banki.txt.lock")
            << "nothing but the list and its lock file is left in the data folder: " << file.path();

    // When the new list cannot be written (here the lock file cannot be made), the old one
    // stays exactly as it was, and the change is written with the next write that works.
    std::filesystem::remove(listPath + ".lock");
    // A directory under the lock file's name makes creating that file fail.
    std::filesystem::create_directory(listPath + ".lock");
    std::string message;
    // A failed save does not undo the add: the entry is returned and the message alone tells that
    // the list was not stored.
    ASSERT_NE(library.addBank(b, true, &message), nullptr) << "the library itself still grows";
    EXPECT_EQ(message, kBankListNotSaved);
    EXPECT_EQ(listText(), a + "\n");
    {
        // The inner scope releases the mutex before it is taken again below; std::mutex must not
        // be locked twice by one thread.
        std::lock_guard<std::mutex> lock(pluginMutex);
        EXPECT_FALSE(library.saveBankList());
    }
    std::filesystem::remove(listPath + ".lock");
    std::lock_guard<std::mutex> lock(pluginMutex);
    EXPECT_TRUE(library.saveBankList());
    EXPECT_EQ(listText(), a + "\n" + b + "\n");
}

} // namespace
} // namespace wenola
