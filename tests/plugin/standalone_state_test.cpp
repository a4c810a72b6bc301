// The standalone app's state file: an instance's banks, drawers and settings come back in the
// next instance; a broken file restores nothing, is kept beside and reported; the file is written
// only when the state changed, at most about once a second from the idle ticks.
#include "common/Files.hpp"
#include "plugin/StandaloneState.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
// Entry k names the state kept in texts[k] of StandaloneStateTexts, so the order here has to stay
// the order of that array: banks, drawers, settings.
const char* const kKeys[kStandaloneStateKeyCount] = {kStateBanks, kStateDrawers, kStateSettings};

StandaloneStateTexts statesOf(const InstrumentCore& core)
{
    StandaloneStateTexts state;
    for (int k = 0; k < kStandaloneStateKeyCount; ++k)
        state.texts[k] = core.getState(kKeys[k]);
    return state;
}

class StandaloneStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::useTemporaryDataFolder();
        // A folder name with Polish letters and a "|": the drawer line's path is cut at the last
        // two separators only.
        std::filesystem::create_directories(folder + "Banki ł|ó/");
        bankPath = folder + "Banki ł|ó/fala.sf2";
        test::writeFileBytes(bankPath, test::writeSf2(test::squareWaveBank(3)));
    }

    // Has to stay above file, whose initialiser reads it.
    std::string folder = test::makeTempFolder();
    std::string file = folder + kStandaloneStateFile;
    std::string bankPath;
};

TEST_F(StandaloneStateTest, TheNextInstanceGetsTheBanksDrawersAndSettingsBack)
{
    InstrumentCore first(kRateHz);
    StandaloneState firstKeeper(first, file);
    EXPECT_EQ(firstKeeper.restore(nullptr), StandaloneState::Restored::FirstRun);
    // The empty first line stands for drawer 0; the second fills drawer 1 with program 2 of bank
    // 0, which drawerContents(1) is asked for below.
    first.setState(kStateDrawers, ("\n" + bankPath + "|0|2\n").c_str());
    first.storeSetting(kAuraOn, 0.0f);
    first.storeSetting(kOutputVolume, 0.123456789f);
    ASSERT_TRUE(firstKeeper.saveIfChanged());

    InstrumentCore second(kRateHz);
    StandaloneState secondKeeper(second, file);
    EXPECT_EQ(secondKeeper.restore(nullptr), StandaloneState::Restored::Restored);
    // Compared as text because six significant digits are saved: 0.123456789f in the first
    // instance and 0.123457 in the second both print as 0.123457.
    const StandaloneStateTexts expected = statesOf(first), restored = statesOf(second);
    for (int k = 0; k < kStandaloneStateKeyCount; ++k)
        EXPECT_EQ(restored.texts[k], expected.texts[k]) << kKeys[k];
    EXPECT_EQ(second.drawerContents(1).programNumber, 2);
    EXPECT_FLOAT_EQ(second.settingValue(kOutputVolume), 0.123457f);
}

TEST_F(StandaloneStateTest, ABrokenFileRestoresNothingIsKeptBesideAndGivesWayToTheDefaults)
{
    // The file ends with a text and its LF, so dropping three bytes leaves a count that promises
    // more than follows.
    const std::string good = formatStandaloneState(StandaloneStateTexts{{bankPath + "\n", bankPath + "|0|1\n", "0 0 0"}});
    struct Case {
        const char* what;
        std::string bytes;
    };
    // After the header line, each entry is a key, a byte count, LF, that many bytes and another
    // LF. So "banki 2" followed by "abc" takes "ab" as the text and finds "c" where the LF
    // belongs.
    const Case cases[] = {
        {"empty", ""},
        {"another file", "banki 0\n\n"},
        {"cut inside a text", good.substr(0, good.size() - 3)},
        {"a count that is no number", "wenola-sf2-stan 1\nbanki x1\n\n"},
        {"a count past the end", "wenola-sf2-stan 1\nbanki 99999999\n"},
        {"no LF after a text", "wenola-sf2-stan 1\nbanki 2\nabc"},
        {"a key twice", "wenola-sf2-stan 1\nbanki 0\n\nbanki 0\n\n"},
        {"a header without a count", "wenola-sf2-stan 1\nszuflady\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        std::fclose(out);

        // fresh never meets the file, so it gives the defaults that core must still have.
        InstrumentCore core(kRateHz), fresh(kRateHz);
        StandaloneState keeper(core, file);
        std::string failure;
        EXPECT_EQ(keeper.restore(&failure), StandaloneState::Restored::Broken);
        EXPECT_FALSE(failure.empty());
        for (int k = 0; k < kStandaloneStateKeyCount; ++k)
            EXPECT_EQ(core.getState(kKeys[k]), fresh.getState(kKeys[k])) << kKeys[k];
        // The cases share the same two paths, so this also checks that a newly broken file
        // replaces the copy kept from the case before.
        EXPECT_EQ(readWholeFile(file + kBrokenStateSuffix), c.bytes);

        // The defaults take the file's place, and read back whole.
        ASSERT_TRUE(keeper.saveIfChanged());
        StandaloneStateTexts saved;
        bool present[kStandaloneStateKeyCount] = {};
        EXPECT_TRUE(parseStandaloneState(readWholeFile(file), saved, present, nullptr));
    }
}

TEST_F(StandaloneStateTest, KeysTheFileDoesNotNameKeepTheirValuesAndUnknownOnesAreSkipped)
{
    InstrumentCore core(kRateHz);
    core.storeSetting(kSpace, 0.5f);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    // The count 3 covers "a", LF and "b", so an unknown key is skipped by bytes, not by lines. The
    // text of "szuflady" is a single LF, and the next LF closes the entry.
    const std::string bytes = "wenola-sf2-stan 1\njutro 3\na\nb\nszuflady 1\n\n\n";
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    StandaloneState keeper(core, file);
    EXPECT_EQ(keeper.restore(nullptr), StandaloneState::Restored::Restored);
    EXPECT_FLOAT_EQ(core.settingValue(kSpace), 0.5f) << "no \"ustawienia\" in the file";
}

TEST_F(StandaloneStateTest, TheFileIsWrittenOnlyWhenTheStateChangedAndAtMostOnceASecond)
{
    InstrumentCore core(kRateHz);
    StandaloneState keeper(core, file);
    keeper.restore(nullptr);
    EXPECT_TRUE(keeper.idle(100.0)) << "the first look writes the first run's file";
    ASSERT_TRUE(std::filesystem::exists(file));

    // With the file gone a later write shows, and the keeper must go by the state it last saved,
    // not by the disk.
    std::filesystem::remove(file);
    EXPECT_TRUE(keeper.idle(101.5));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing changed, nothing written";

    core.storeSetting(kEchoAmount, 0.25f);
    // The second is counted from the last look, at 101.5, not from the last write, at 100.0. So
    // 102.0 is too early and the change waits until 102.5. Putting a write off is no failure,
    // hence the true.
    EXPECT_TRUE(keeper.idle(102.0));
    EXPECT_FALSE(std::filesystem::exists(file)) << "half a second after the last look";
    EXPECT_TRUE(keeper.idle(102.5));
    EXPECT_NE(readWholeFile(file).find(" 0.25 375 "), std::string::npos) << readWholeFile(file);

    // A new keeper has saved nothing yet, so it does try to write; the missing folder is not
    // created for it.
    StandaloneState unwritable(core, folder + "brak/" + kStandaloneStateFile);
    EXPECT_FALSE(unwritable.saveIfChanged()) << "a folder that is not there";
}

} // namespace
} // namespace wenola
