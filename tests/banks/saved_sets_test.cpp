// The saved-set line format of "moje-barwy.txt": writing, reading with its repairs, and the file.
#include "banks/SavedSets.hpp"
#include "common/Files.hpp"
#include "common/Numbers.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <locale>
#include <random>
#include <sstream>

namespace wenola {
namespace {

// Six significant digits survive a round trip.
constexpr float kSixDigitsRelative = 5e-6f;

// Sixteen settings in drawer order, each followed by one space, the last one too, as the writer
// prints them. The text is spelled out and not built from defaultDrawerValues(), so a changed
// default or a lost trailing space makes the byte comparison fail.
std::string defaultDrawerText()
{
    return "1 0 1 0 0 0 1 1 0 0.5 0.5 0.5 0.5 0 0 0.4 ";
}

// The file name before the first bar is empty, and -1 stands for both bank and program. The
// settings still follow the third bar, because the writer prints them for an empty drawer as well.
std::string emptyDrawerField() { return "|-1|-1|" + defaultDrawerText(); }

// Joins name, Aura values and one field per drawer with tabs. The line has no line end, so callers
// add "\n" themselves or use it as a last line that lacks one.
std::string defaultLine(const std::string& name)
{
    std::string line = name + "\t1 0 0 0 375 ";
    for (int d = 0; d < kDrawerCount; ++d)
        line += "\t" + emptyDrawerField();
    return line;
}

// Drawers 0 and 2 are filled while 1 and 3 stay empty, so a reader that shifts fields is noticed.
// Several values carry more digits than the format keeps, and drawer 3 has a changed pan without a
// bank, which must survive too.
SavedSet sampleSet()
{
    SavedSet set;
    set.name = "Ciepły pad";
    set.auraValues = {0.0f, 0.123456789f, 0.00001f, 1.0f, 987.654321f};
    set.drawers[0].bankFileName = "Piano Grand.sf2";
    set.drawers[0].bankNumber = 0;
    set.drawers[0].programNumber = 5;
    set.drawers[0].values = {0.75f, -0.34f, 1, 1, 0, -2, 1, 0.333333333f, 0.2f, 0.1f, 0.9f, 0.55f, 0.45f, 1, 0, 0.4f};
    set.drawers[2].bankFileName = "Strings.SF2";
    set.drawers[2].bankNumber = 128;
    set.drawers[2].programNumber = 127;
    set.drawers[3].values[kDrawerPan] = 0.98765432f;
    return set;
}

// b is the reference: the tolerance scales with its values, so a zero in b demands an exact zero
// in a. Names and the bank and program numbers must match exactly.
void expectSameSet(const SavedSet& a, const SavedSet& b)
{
    EXPECT_EQ(a.name, b.name);
    // Rounding to six digits moves a value by at most 5e-6 of its size. Example: 987.654321 is
    // written as 987.654, about 0.0003 off, where about 0.005 is allowed.
    for (int i = 0; i < kSavedAuraCount; ++i)
        EXPECT_NEAR(a.auraValues[i], b.auraValues[i], std::abs(b.auraValues[i]) * kSixDigitsRelative) << i;
    for (int d = 0; d < kDrawerCount; ++d) {
        EXPECT_EQ(a.drawers[d].bankFileName, b.drawers[d].bankFileName) << d;
        EXPECT_EQ(a.drawers[d].bankNumber, b.drawers[d].bankNumber) << d;
        EXPECT_EQ(a.drawers[d].programNumber, b.drawers[d].programNumber) << d;
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            EXPECT_NEAR(a.drawers[d].values[k], b.drawers[d].values[k],
                        std::abs(b.drawers[d].values[k]) * kSixDigitsRelative)
                << d << "/" << k;
    }
}

TEST(SavedSetText, DefaultSetLineIsByteExact)
{
    SavedSet set;
    set.name = "Moja barwa 1";
    EXPECT_EQ(formatSavedSetLine(set), defaultLine("Moja barwa 1") + "\n");
}

TEST(SavedSetText, NumbersAreWrittenAsPercentG)
{
    // The writer must print what it is given without clamping: 1234567 becomes "1.23457e+06",
    // although the reader limits this first Aura value to 1. Negative zero keeps its sign as "-0",
    // and 1e-5 becomes "1e-05".
    const float values[] = {0.0f, -0.0f, 1.0f, 0.5f, 375.0f, 0.123456789f, 1e-5f, 1234567.0f, -0.34f, 1e-12f};
    for (float v : values) {
        SavedSet set;
        set.auraValues[0] = v;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g ", double(v)); // this process stays in "C"
        const std::string line = formatSavedSetLine(set);
        const size_t tab = line.find('\t');
        // The length runs from just after the tab up to and including the space, which matches the
        // space in "%g ". With the tab at 0 and "0.5 " behind it, the space is at 4 and four
        // characters are taken.
        EXPECT_EQ(line.substr(tab + 1, line.find(' ', tab) - tab), expected) << v;
    }
}

TEST(SavedSetText, WrittenSetReadsBackToSixDigits)
{
    const SavedSet set = sampleSet();
    const std::string line = formatSavedSetLine(set);
    // The parser takes a line without its line end, so this must hold before the last character is
    // cut off below.
    ASSERT_EQ(line.back(), '\n');
    // The leading tab pins the name to the start of its field. 0.333333333 appears as 0.333333,
    // which shows the cut to six digits.
    EXPECT_NE(line.find("\tPiano Grand.sf2|0|5|0.75 -0.34 1 1 0 -2 1 0.333333 "), std::string::npos) << line;
    EXPECT_NE(line.find("\tStrings.SF2|128|127|"), std::string::npos) << line;

    SavedSet read;
    ASSERT_TRUE(parseSavedSetLine(line.substr(0, line.size() - 1), read));
    expectSameSet(read, set);
}

// A host may install a global locale whose decimal mark is a comma; the file must not follow it.
TEST(SavedSetText, GlobalLocaleDoesNotChangeTheFormat)
{
    struct CommaPoint : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The new locale takes ownership of the facet, so nothing deletes it here. Streams created
    // from now on start with the comma unless they are given another locale.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    const SavedSet set = sampleSet();
    const std::string line = formatSavedSetLine(set);
    SavedSet read;
    const bool parsed = parseSavedSetLine(line.substr(0, line.size() - 1), read);
    // Restored before the checks, because a failing ASSERT leaves the test at once and would hand
    // the comma locale to the tests that follow.
    std::locale::global(previous);

    // The names in the sample set contain no comma, so one found here would come from a number.
    EXPECT_EQ(line.find(','), std::string::npos) << line;
    ASSERT_TRUE(parsed);
    expectSameSet(read, set);
}

// The numbers of a set are read as stream extraction in the classic locale reads them: the
// same values, and reading stops at the same place. The stream itself is the reference.
TEST(SavedSetText, NumbersReadAsAStreamReadsThem)
{
    // Counts only the numbers that were extracted successfully. The limit is tested before each
    // extraction, and the first failure ends the loop, so "1e 2" gives no numbers even though a
    // good one follows.
    const auto streamRead = [](const std::string& text, float* values, int count) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        int read = 0;
        for (float v = 0.0f; read < count && (in >> v);)
            values[read++] = v;
        return read;
    };
    // Hand-picked edges: signs without digits, unfinished exponents, a second decimal point,
    // hexadecimal and "inf" spellings, overflow, underflow, and the different kinds of white
    // space.
    std::vector<std::string> texts = {
        "0.5 -0.34 1e-05 375 ", "+1 -0 .5 5. 1e3 1E+3 1e-3", "1e 2", "1e+ 2", ". 1", "- 1", "+", "--1",
        "1.2.3", "0x1p3", "inf 1", "nan", "1e50 2", "-1e39", "1e-50 2", "1e-40 3", "3.4028235e38 4.9e-324",
        "0.000000000000000000000000000000000000000000000000001 7", "\t\n\v\f\r 8", "1,5 2", "007 0.0e0",
        "1e5x 2", "12345678901234567890123456789", "9.999999e37 -3.4028236e38",
    };
    std::mt19937 random(test::testSeed("number texts"));
    const char alphabet[] = "0123456789+-.eE \t";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 24)(random);
        // sizeof counts the closing zero of the array, so the last usable index is sizeof - 2.
        // Here that is 18 - 2 = 16, the tab.
        for (int k = 0; k < length; ++k)
            text += alphabet[std::uniform_int_distribution<size_t>(0, sizeof alphabet - 2)(random)];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        // A random text of 24 characters can hold more than eight numbers, so the limit on the
        // count is exercised as well.
        float expected[8] = {}, got[8] = {};
        const int count = streamRead(text, expected, 8);
        ASSERT_EQ(readNumbers(text, got, 8), count) << "\"" << text << "\"";
        // Compares bits, because == would accept 0 where the stream gives -0.
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(float)), 0) << "\"" << text << "\" #" << i;
    }
}

TEST(SavedSetText, LinesWithFewerThanSixFieldsAreDropped)
{
    const std::string six = defaultLine("six");
    // Cutting at the last tab removes the last drawer and leaves five fields, one too few.
    const std::string five = six.substr(0, six.rfind('\t'));
    // Mixes an empty line, a short line, a line with two surplus fields and a last line without a
    // line end. Dropped lines must not stop the reading of later ones, and the surplus fields are
    // ignored.
    const std::string text = "\n" + five + "\n" + six + "\textra\tfields\n" + "x\n" + defaultLine("last");
    const std::vector<SavedSet> sets = parseSavedSets(text);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].name, "six");
    EXPECT_EQ(sets[1].name, "last");
}

TEST(SavedSetText, CrLfReadsLikeLf)
{
    const SavedSet a = sampleSet();
    SavedSet b;
    b.name = " spaced name ";
    std::string lf = formatSavedSets({a, b});
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const std::vector<SavedSet> fromLf = parseSavedSets(lf);
    const std::vector<SavedSet> fromCrLf = parseSavedSets(crlf);
    ASSERT_EQ(fromLf.size(), 2u);
    ASSERT_EQ(fromCrLf.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        expectSameSet(fromCrLf[i], fromLf[i]);
    EXPECT_EQ(fromCrLf[1].name, " spaced name "); // names are not trimmed on reading
    EXPECT_EQ(fromCrLf[1].drawers[3].values[kVibratoRate], 0.4f); // no CR glued to the last number
}

// Values a line does not give take the defaults; values it gives out of range are clamped.
TEST(SavedSetText, MissingAndBadValuesAreRepaired)
{
    struct Case {
        const char* what;
        std::string aura;   // field 2
        std::string drawer; // field 3 (drawer 1)
        AuraValues expectedAura;
        std::string fileName;
        int32_t bank, program;
        std::vector<std::pair<int, float>> expectedValues; // (k, value); others at their defaults
    };
    const AuraValues defaults = defaultAuraValues();
    // Some rows combine rules. In "x|y.sf2|1|2|3" the name is "x", "y.sf2" reads as bank 0, the
    // program is 1, and the settings text "2|3" gives 2, clamped to 1. "1e50 0.5" stops at its
    // first number, so the valid 0.5 is lost too. With fewer than three bars the whole drawer is
    // discarded, its file name included.
    const Case cases[] = {
        {"short groups", "0 0.5", "a.sf2|1|2|0.25", {0, 0.5f, 0, 0, 375}, "a.sf2", 1, 2, {{0, 0.25f}}},
        {"empty groups", "", "a.sf2|1|2|", defaults, "a.sf2", 1, 2, {}},
        {"reading stops at a non-number", "0 x 1", "a.sf2|0|0|0.5 abc 0.5", {0, 0, 0, 0, 375}, "a.sf2", 0, 0,
         {{0, 0.5f}}},
        {"out of range is clamped", "7 -1 2 0.5 5000", "a.sf2|0|0|2 -5 1 1 1 9 1 -0.5",
         {1, 0, 1, 0.5f, 1000}, "a.sf2", 0, 0,
         {{0, 1}, {1, -1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {7, 0}}},
        {"echo interval below range", "1 0 0 0 10", "a.sf2|0|0|", {1, 0, 0, 0, 60}, "a.sf2", 0, 0, {}},
        {"float overflow takes the default", "1e50 0.5", "a.sf2|0|0|1e50 0.5", defaults, "a.sf2", 0, 0, {}},
        {"two bars give an empty drawer", "", "a.sf2|3|0.5 0.5", defaults, "", -1, -1, {}},
        {"no bar gives an empty drawer", "", "a.sf2", defaults, "", -1, -1, {}},
        {"numbers read like atoi", "", "b c.sf2| +7x|-3|", defaults, "b c.sf2", 7, -3, {}},
        {"no digits give 0", "", "a.sf2|x||", defaults, "a.sf2", 0, 0, {}},
        {"numbers saturate", "", "a.sf2|99999999999|-99999999999|", defaults, "a.sf2", 2147483647,
         -2147483647 - 1, {}},
        {"the file name ends at the first bar", "", "x|y.sf2|1|2|3", defaults, "x", 0, 1, {{0, 1}}},
    };
    for (const Case& c : cases) {
        // Together with the three empty drawer fields this makes exactly six fields, the fewest a
        // line may have.
        const std::string line = "n\t" + c.aura + "\t" + c.drawer + "\t\t\t";
        SavedSet set;
        ASSERT_TRUE(parseSavedSetLine(line, set)) << c.what;
        for (int i = 0; i < kSavedAuraCount; ++i)
            EXPECT_EQ(set.auraValues[i], c.expectedAura[i]) << c.what << ", Aura " << i;
        const SavedDrawer& drawer = set.drawers[0];
        EXPECT_EQ(drawer.bankFileName, c.fileName) << c.what;
        EXPECT_EQ(drawer.bankNumber, c.bank) << c.what;
        EXPECT_EQ(drawer.programNumber, c.program) << c.what;
        // Rows list just the settings that differ from the defaults, so a setting changed by
        // accident fails as well.
        DrawerValues expected = defaultDrawerValues();
        for (const auto& [k, v] : c.expectedValues)
            expected[k] = v;
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            EXPECT_EQ(drawer.values[k], expected[k]) << c.what << ", k " << k;
        for (int d = 1; d < kDrawerCount; ++d)
            EXPECT_TRUE(set.drawers[d].isEmpty()) << c.what; // empty fields are empty drawers
    }
}

TEST(SavedSetsFile, WritesAndReadsTheCollection)
{
    // A fresh data folder makes the first read meet a missing file, which must give an empty
    // collection.
    const std::string folder = test::useTemporaryDataFolder();
    EXPECT_TRUE(readSavedSetsFile().empty()); // no file yet

    SavedSet second;
    second.name = "Druga";
    const std::vector<SavedSet> sets = {sampleSet(), second};
    ASSERT_TRUE(writeSavedSetsFile(sets));
    EXPECT_EQ(readWholeFile(folder + "moje-barwy.txt"), formatSavedSets(sets));

    const std::vector<SavedSet> read = readSavedSetsFile();
    ASSERT_EQ(read.size(), 2u);
    expectSameSet(read[0], sets[0]);
    expectSameSet(read[1], sets[1]);

    // The new text replaced the old in one step: nothing but the lock file is left beside it.
    ASSERT_TRUE(writeSavedSetsFile({second}));
    // The second text is shorter than the first, so writing over the old file without cutting it
    // would leave a tail of old lines.
    EXPECT_EQ(readWholeFile(folder + "moje-barwy.txt"), formatSavedSets({second}));
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"moje-barwy.txt", "moje-barwy.txt.lock"}));
}

} // namespace
} // namespace wenola
