// "banki.txt" and "moje-barwy.txt" shared by several instances and processes: what one writes is
// never lost by another's write, paths a project cannot carry are refused, and long files stay
// fast enough to use.
#include "banks/BankLibrary.hpp"
#include "banks/SavedSets.hpp"
#include "common/Files.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/CoreInternals.hpp"
#include "support/EditorTestSupport.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr const char* kStoredPrefix = "✉ Zapisano ";

std::string writeBank(const std::string& path)
{
    test::writeFileBytes(path, test::writeSf2(test::simpleSf2Bank()));
    return path;
}

void writeText(const std::string& path, const std::string& text)
{
    test::writeFileBytes(path, test::Bytes(text.begin(), text.end()));
}

// The non-empty lines of a list file's text.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(text))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

struct SharedFilesTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::string banks = test::makeTempFolder();
    std::string listPath = dataPath + kBankListFileName;

    void SetUp() override { dataFolder(); }
};

// One instance as a host runs it for a track, with its editor open.
struct Instance {
    InstrumentCore core{kRateHz};
    test::TestEditor editor{&core};

    // Stores the current drawers under name ("" for the default name); true when stored.
    bool store(const std::string& name)
    {
        editor.typedName = name;
        editor.storeCurrentSet();
        return editor.status.rfind(kStoredPrefix, 0) == 0;
    }
};

// Two processes, as two hosts (or a host's sandboxed instances), each add a bank of their own
// in every round and store a set in every other one, half of the sets under the default name,
// at the same moments. Afterwards the list holds every bank and the collection every set, all
// under distinct names. (Every store reads the whole collection, so sets are stored in every
// other round only, to keep the test within seconds.)
TEST_F(SharedFilesTest, TwoProcessesAddingBanksAndStoringSetsAtOnceLoseNothing)
{
    constexpr int kRounds = 1000;
    constexpr int kSetEvery = 2;
    constexpr int kProcesses = 2;
    const std::string model = writeBank(banks + "model.sf2");
    std::vector<std::string> paths[kProcesses];
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kRounds; ++i) {
            paths[p].push_back(banks + "p" + std::to_string(p) + "-" + std::to_string(i) + ".sf2");
            std::filesystem::create_hard_link(model, paths[p].back());
        }

    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            // The child reports through its exit status only and never returns into the test.
            close(start[1]);
            Instance instance;
            char go = 0;
            if (read(start[0], &go, 1) != 0)
                _exit(2);
            if (!fillDrawer(instance.core, 0, addBankEntry(instance.core, model), 0))
                _exit(3);
            for (int i = 0; i < kRounds; ++i) {
                std::string failure;
                if (instance.core.addBank(paths[p][i], &failure) < 0 || !failure.empty())
                    _exit(4);
                if (i % kSetEvery != 0)
                    continue;
                const bool named = i % (2 * kSetEvery) == 0;
                if (!instance.store(named ? "p" + std::to_string(p) + "-" + std::to_string(i) : ""))
                    _exit(5);
            }
            _exit(0);
        }
    }
    close(start[0]);
    close(start[1]); // both children start reading the end of the pipe at once
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

    const std::vector<std::string> listed = linesOf(readWholeFile(listPath));
    const std::set<std::string> distinctListed(listed.begin(), listed.end());
    EXPECT_EQ(listed.size(), distinctListed.size()) << "no bank is listed twice";
    for (int p = 0; p < kProcesses; ++p)
        for (const std::string& path : paths[p])
            EXPECT_EQ(distinctListed.count(path), 1u) << path;

    const std::vector<SavedSet> sets = readSavedSetsFile();
    std::set<std::string> names;
    for (const SavedSet& set : sets)
        names.insert(set.name);
    EXPECT_EQ(sets.size(), size_t(kProcesses * kRounds / kSetEvery));
    EXPECT_EQ(names.size(), sets.size()) << "every set under a name of its own";
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kRounds; i += 2 * kSetEvery)
            EXPECT_EQ(names.count("p" + std::to_string(p) + "-" + std::to_string(i)), 1u) << p << "-" << i;
    for (const auto& item : std::filesystem::directory_iterator(dataPath))
        EXPECT_NE(item.path().extension(), ".tmp") << "no writer's temporary file is left: " << item.path();
}

// Two instances of one host: each change goes into the file as it is now, so one instance's
// bank or set survives the other's next write, and a removal takes out only what was removed.
TEST_F(SharedFilesTest, InstancesMergeTheirChangesIntoTheFiles)
{
    const std::string a = writeBank(banks + "a.sf2");
    const std::string b = writeBank(banks + "b.sf2");
    const std::string c = writeBank(banks + "c.sf2");
    Instance first;
    Instance second;
    ASSERT_EQ(first.core.addBank(a, nullptr), 0);
    ASSERT_EQ(second.core.addBank(b, nullptr), 0);
    EXPECT_EQ(readWholeFile(listPath), a + "\n" + b + "\n");
    ASSERT_EQ(second.core.addBank(c, nullptr), 1);
    EXPECT_EQ(readWholeFile(listPath), a + "\n" + b + "\n" + c + "\n");

    // The first instance knows only a: taking it off leaves the other instance's banks listed.
    ASSERT_TRUE(first.core.removeBank(0, nullptr));
    EXPECT_EQ(readWholeFile(listPath), b + "\n" + c + "\n");
    EXPECT_EQ(first.core.getState(kStateBanks), "") << "this instance's own list is its own";
    EXPECT_EQ(second.core.getState(kStateBanks), b + "\n" + c + "\n");

    // Sets: each instance's editor read the collection when it opened; neither write drops the
    // other's set, and default names never collide.
    for (Instance* instance : {&first, &second})
        ASSERT_TRUE(fillDrawer(instance->core, 0, addBankEntry(instance->core, b), 0));
    ASSERT_TRUE(first.store("Pierwsza"));
    ASSERT_TRUE(second.store(""));
    ASSERT_TRUE(first.store(""));
    std::vector<std::string> names;
    for (const SavedSet& set : readSavedSetsFile())
        names.push_back(set.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Pierwsza", "Moja barwa 2", "Moja barwa 3"}));
    EXPECT_EQ(first.editor.savedSets.size(), 3u) << "the editor's list is the file as written";

    second.editor.deleteSavedSet(0, "Pierwsza");
    names.clear();
    for (const SavedSet& set : readSavedSetsFile())
        names.push_back(set.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Moja barwa 2", "Moja barwa 3"}));
}

// A project's state is text cut at NUL and at line ends, and the framework separates its texts
// with 0xFF: a bank path holding any of these bytes could not come back from a project, so it is
// refused with a reason, from the editor, a project or the list file.
TEST_F(SharedFilesTest, PathsAProjectCannotCarryAreRefused)
{
    const std::string good = writeBank(banks + "good.sf2");
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"line feed in the file name", writeBank(banks + "two\nlines.sf2")},
        {"carriage return in the file name", writeBank(banks + "odd\rname.sf2")},
        {"byte 0xFF in the file name", writeBank(banks + "zl\xFFy.sf2")},
        {"NUL after a bank's path", good + std::string(1, '\0') + "tail"},
    };
    for (const Case& c : cases) {
        Instance instance;
        ASSERT_EQ(instance.core.addBank(good, nullptr), 0);
        const std::string listBefore = readWholeFile(listPath);
        std::string failure;
        EXPECT_EQ(instance.core.addBank(c.path, &failure), -1) << c.what;
        EXPECT_EQ(failure, kPathNotStorable) << c.what;
        EXPECT_EQ(instance.core.getState(kStateBanks), good + "\n") << c.what;
        EXPECT_EQ(readWholeFile(listPath), listBefore) << c.what;
    }
}

// What the list file may hold besides plain paths: a byte-order mark that Windows editors put
// first, a path with NUL in it, CR LF line ends. Readable banks are listed, nothing else is
// taken into a project, and a later write keeps every line the user had.
TEST_F(SharedFilesTest, ListFileWithMarksAndOddLines)
{
    const std::string a = writeBank(banks + "a.sf2");
    const std::string b = writeBank(banks + "b.sf2");
    const std::string c = writeBank(banks + "c.sf2");
    const std::string withNul = a + std::string(1, '\0') + "x";
    struct Case {
        const char* what;
        std::string list;
        std::string state;     // "banki" of the restored instance
        std::string afterAdd; // the list file after c is added
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + a + "\n" + b + "\n", a + "\n" + b + "\n", a + "\n" + b + "\n" + c + "\n"},
        {"byte-order mark and CR LF", "\xEF\xBB\xBF" + a + "\r\n" + b + "\r\n", a + "\n" + b + "\n",
         a + "\n" + b + "\n" + c + "\n"},
        {"NUL inside a path", withNul + "\n" + b + "\n", b + "\n", withNul + "\n" + b + "\n" + c + "\n"},
    };
    for (const Case& item : cases) {
        writeText(listPath, item.list);
        Instance instance;
        EXPECT_EQ(instance.core.getState(kStateBanks), item.state) << item.what;
        ASSERT_GE(instance.core.addBank(c, nullptr), 0) << item.what;
        EXPECT_EQ(readWholeFile(listPath), item.afterAdd) << item.what;
    }
}

// 100 000 lines naming banks on an unplugged drive: the instance starts with none of them listed
// and the next write keeps every line; 100 000 sets: storing under the default name takes the
// first free number and keeps every set. (How fast: data_files_bench.)
TEST_F(SharedFilesTest, HundredThousandLinesKeepEveryLine)
{
    constexpr int kLines = 100000;
    std::string list;
    std::vector<SavedSet> sets(kLines);
    for (int i = 0; i < kLines; ++i) {
        list += "/media/unplugged/bank-" + std::to_string(i) + ".sf2\n";
        sets[size_t(i)].name = "Moja barwa " + std::to_string(kLines + 1 + i);
    }
    sets[size_t(kLines / 2)].name = "Moja barwa " + std::to_string(3 * kLines); // a gap to fill
    writeText(listPath, list);
    writeText(savedSetsPath(), formatSavedSets(sets));

    Instance instance;
    EXPECT_EQ(instance.core.bankCount(), 0);
    const std::string bank = writeBank(banks + "bank.sf2");
    ASSERT_EQ(instance.core.addBank(bank, nullptr), 0);
    EXPECT_EQ(readWholeFile(listPath), list + bank + "\n");

    ASSERT_TRUE(fillDrawer(instance.core, 0, addBankEntry(instance.core, bank), 0));
    ASSERT_TRUE(instance.store(""));
    const std::vector<SavedSet> after = readSavedSetsFile();
    ASSERT_EQ(after.size(), size_t(kLines + 1));
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(after[size_t(i)].name, sets[size_t(i)].name) << i;
    EXPECT_EQ(after.back().name, "Moja barwa " + std::to_string(kLines + 1 + kLines / 2));
}

} // namespace
} // namespace wenola
