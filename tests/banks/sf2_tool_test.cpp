// The wenola-sf2 program: listing a real bank, the text of a refused bank, and a dump of a small
// generated bank compared with the checked-in expected text.
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#ifndef WENOLA_SF2_TOOL
#error "the build passes the path of the wenola-sf2 program"
#endif

namespace wenola {
namespace {

using test::sf2Gen;
using test::sf2Range;

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Output goes through two files in a temporary folder, so that standard output and standard error
// can be checked apart. The command goes in unquoted; the paths stand in single quotes and must
// not contain one.
ToolRun runTool(const std::string& command, const std::string& bankPath)
{
    const std::string folder = test::makeTempFolder();
    const std::string line = std::string("'") + WENOLA_SF2_TOOL + "' " + command + " '" + bankPath + "' >'" +
                             folder + "out' 2>'" + folder + "err'";
    const int status = std::system(line.c_str());
    ToolRun run;
    // std::system returns a wait status, not the exit code: on Linux exit code 1 arrives as 256. A
    // shell ended by a signal gives -1, which matches no expected code.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readText(folder + "out");
    run.err = readText(folder + "err");
    return run;
}

TEST(Sf2Tool, ListsARealBank)
{
    const char* path = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not installed (Debian package timgm6mb-soundfont)";
    const ToolRun run = runTool("list", path);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::string head = "TimGM6mb1.sf2\n0\t0\t33\tPiano 1\n0\t1\t27\tPiano 2\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 136);
}

TEST(Sf2Tool, RefusedBankGoesToStandardError)
{
    const std::string folder = test::makeTempFolder();
    test::writeFileBytes(folder + "pusty.sf2", test::riffFile({}));
    struct RefusedCase {
        std::string path, err;
    };
    // The first file is a RIFF container given no chunks, the second is never written. The
    // messages name only the file, not its folder, so they can be compared whole although the
    // temporary folder varies.
    const RefusedCase cases[] = {
        {folder + "pusty.sf2", "✖ pusty.sf2: w pliku brakuje spisu barw (pdta).\n"},
        {folder + "brak.sf2", "✖ brak.sf2: nie mogę otworzyć pliku.\n"},
    };
    for (const RefusedCase& c : cases) {
        const ToolRun run = runTool("list", c.path);
        EXPECT_EQ(run.exitCode, 1) << c.path;
        EXPECT_EQ(run.out, "") << c.path;
        EXPECT_EQ(run.err, c.err) << c.path;
    }
    // This bank alone would give exit code 1, as above; 2 shows that an unknown command is told
    // apart from a refused bank.
    EXPECT_EQ(runTool("lista", folder + "pusty.sf2").exitCode, 2);
}

// Two presets over two instruments, with global zones at both levels, ranges, offsets, tuning
// and velocity modulators, so every zone field has a value of its own.
test::Sf2Bank goldenBank()
{
    test::Sf2Bank bank;
    bank.name = "  Mały bank  ";
    bank.samples.push_back({"Sinus", std::vector<int16_t>(64, 100), 8, 56, 32000, 69, -12});
    bank.samples.push_back({"Szum", std::vector<int16_t>(30, -5), 0, 30, 0, 255, 50});
    test::Sf2Instrument organ{"Organy", {}};
    // Index -1 means the zone names no sample; standing first, it is the global zone, whose values
    // are defaults for the two zones after it.
    organ.zones.push_back({{sf2Gen(sf2::attackVolEnv, -2000), sf2Gen(sf2::sampleModes, 1)},
                           {{0x0502, 48, 960, 0, 0}, {0x0002, 8, -2400, 0, 0}},
                           -1});
    // Applied to the 64-frame sample 0, the offsets start playback at frame 2 and move the loop
    // end from 56 to 52.
    organ.zones.push_back({{sf2Range(sf2::keyRange, 0, 59), sf2Gen(sf2::startAddrsOffset, 2),
                            sf2Gen(sf2::endloopAddrsOffset, -4), sf2Gen(sf2::fineTune, 7)},
                           {{0x0a02, 48, 480, 0, 0}},
                           0});
    organ.zones.push_back({{sf2Range(sf2::keyRange, 60, 127), sf2Gen(sf2::overridingRootKey, 72),
                            sf2Gen(sf2::exclusiveClass, 3), sf2Gen(sf2::pan, -250)},
                           {},
                           1});
    test::Sf2Instrument drum{"Bęben", {}};
    drum.zones.push_back({{sf2Range(sf2::velRange, 64, 127), sf2Gen(sf2::initialFilterFc, 9000),
                           sf2Gen(sf2::initialFilterQ, 60), sf2Gen(sf2::scaleTuning, 0)},
                          {},
                          1});
    bank.instruments = {organ, drum};
    test::Sf2Preset organPreset{"Organy kościelne", 19, 0, {}};
    // Preset values add to the instrument's: -1 lowers the pitch by a semitone, and 1200 timecents
    // double the release time.
    organPreset.zones.push_back({{sf2Gen(sf2::coarseTune, -1), sf2Gen(sf2::releaseVolEnv, 1200)}, -1});
    // Keys 36 to 96 meet the organ's split at 60, which leaves 36 to 59 on sample 0 and 60 to 96
    // on sample 1.
    organPreset.zones.push_back({{sf2Range(sf2::keyRange, 36, 96), sf2Gen(sf2::initialAttenuation, 30)}, 0});
    test::Sf2Preset drumPreset{"Perkusja", 0, 128, {}};
    drumPreset.zones.push_back({{sf2Gen(sf2::sustainVolEnv, 100)}, 1});
    bank.presets = {drumPreset, organPreset};
    return bank;
}

TEST(Sf2Tool, DumpMatchesTheExpectedText)
{
    const std::string path = test::makeTempFolder() + "maly.sf2";
    test::writeFileBytes(path, test::writeSf2(goldenBank()));
    const ToolRun run = runTool("dump", path);
    // Fatal, so that a failed run stops before its output can overwrite the expected text.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string golden = std::string(WENOLA_TESTS_DIR) + "/banks/golden/small-bank.dump";
    // Any value, even an empty one, turns on rewriting. The test then skips, since comparing the
    // output with a file just made from it would prove nothing.
    if (std::getenv("WENOLA_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << run.out;
        GTEST_SKIP() << "rewrote " << golden;
    }
    EXPECT_EQ(run.out, readText(golden)) << "set WENOLA_UPDATE_GOLDEN=1 to rewrite " << golden;
}

} // namespace
} // namespace wenola
