// The state's text forms on their own: drawer lines, atoi-like numbers and the settings numbers.
#include "plugin/StateText.hpp"

#include "common/Numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace wenola {
namespace {

TEST(StateText, LeadingIntegerReadsLikeAtoi)
{
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Only a leading sign and digits count: "  7|5" stops at the bar, and "- 5" gives 0 because
    // the digit must follow the sign directly. Numbers outside int32_t are clamped to its ends,
    // where atoi itself promises nothing.
    const Case cases[] = {
        {"24", 24},        {"  7|5", 7},     {"-3", -3},   {"+12x", 12}, {"", 0},
        {"abc", 0},        {"\t\n 5", 5},    {"- 5", 0},   {"007", 7},
        {"2147483647", 2147483647},          {"-2147483648", -2147483647 - 1},
        {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseLeadingInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StateText, DrawerLinesSplitAtTheLastTwoBars)
{
    struct Case {
        std::string line;
        bool ok;
        std::string path;
        int32_t bank, program;
    };
    // Splitting from the right keeps "D:\x|y\bank.sf2" whole. A line with fewer than two bars is
    // refused, but the numbers are read leniently: "x" and an empty field both give 0.
    const Case cases[] = {
        {"D:\\x|y\\bank.sf2|0|5", true, "D:\\x|y\\bank.sf2", 0, 5},
        {"/banks/a.sf2|128|24", true, "/banks/a.sf2", 128, 24},
        {"|0|0", true, "", 0, 0},
        {"a.sf2| 3|-1", true, "a.sf2", 3, -1},
        {"a.sf2|x|", true, "a.sf2", 0, 0},
        {"a.sf2|5", false, "", 0, 0},
        {"|5", false, "", 0, 0},
        {"a.sf2", false, "", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        DrawerLine parsed;
        ASSERT_EQ(parseDrawerLine(c.line, parsed), c.ok) << c.line;
        if (!c.ok)
            continue;
        EXPECT_EQ(parsed.path, c.path) << c.line;
        EXPECT_EQ(parsed.bankNumber, c.bank) << c.line;
        EXPECT_EQ(parsed.programNumber, c.program) << c.line;
    }
    // A bar in the path needs no escaping, since the reader finds its two bars from the end.
    EXPECT_EQ(formatDrawerLine("p|q.sf2", 0, 24), "p|q.sf2|0|24");
    EXPECT_EQ(formatDrawerLine("", -2147483647 - 1, 2147483647), "|-2147483648|2147483647");
}

TEST(StateText, SettingsAreWrittenWithPercentG)
{
    float values[kSettingCount];
    for (int i = 0; i < kSettingCount; ++i)
        values[i] = settingInfo(i).defaultValue;
    std::string expected;
    // Each drawer has 16 numbers, followed by 7 that come once, and a space ends every number, the
    // last included. A changed default or a new setting has to be entered here too.
    for (int d = 0; d < kDrawerCount; ++d)
        expected += "1 0 1 0 0 0 1 1 0 0.5 0.5 0.5 0.5 0 0 0.4 ";
    expected += "1 0 0 0 375 0.85 1 ";
    EXPECT_EQ(formatSettingsText(values), expected);

    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.123456789f, "0.123457 "}, {1e-5f, "1e-05 "},     {1234567.0f, "1.23457e+06 "},
        {-0.25f, "-0.25 "},          {100.0f, "100 "},      {NAN, "nan "},
    };
    for (const Case& c : cases) {
        values[0] = c.value;
        EXPECT_EQ(formatSettingsText(values).substr(0, std::string(c.text).size()), c.text);
    }
}

TEST(StateText, SettingsReadingStopsAtTheFirstBadToken)
{
    struct Case {
        const char* text;
        int count;
        float first, second;
    };
    // A bad token ends the reading but does not undo what came before. "1,5 2" gives only 1, as
    // the comma stops it, and 1e39 is refused because it is beyond the largest float, about
    // 3.4e38.
    const Case cases[] = {
        {"1 2 x 4", 2, 1.0f, 2.0f},
        {"0.5\n-1e-2\t7", 3, 0.5f, -0.01f},
        {"0.123457 3", 2, 0.123457f, 3.0f},
        {"1,5 2", 1, 1.0f, 0.0f},
        {"2 1e39 3", 1, 2.0f, 0.0f},
        {"inf 1", 0, 0.0f, 0.0f},
        {"", 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        float values[kSettingCount] = {};
        EXPECT_EQ(parseSettingsText(c.text, values), c.count) << c.text;
        EXPECT_EQ(values[0], c.first) << c.text;
        EXPECT_EQ(values[1], c.second) << c.text;
        // Only the second case has a third number, 7; elsewhere the zero set above must remain.
        EXPECT_EQ(values[2], c.count > 2 ? 7.0f : 0.0f) << c.text;
    }
    std::string many;
    // Five numbers more than the array holds: the reader must stop at its end, not write past it.
    for (int i = 0; i < kSettingCount + 5; ++i)
        many += std::to_string(i) + " ";
    float values[kSettingCount] = {};
    EXPECT_EQ(parseSettingsText(many, values), kSettingCount);
    EXPECT_EQ(values[kSettingCount - 1], float(kSettingCount - 1));
}

// A host may switch the process to a locale with a decimal comma; the texts must not follow it.
TEST(StateText, TextsIgnoreTheProcessLocale)
{
    const char* commaLocales[] = {"pl_PL.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"};
    const char* chosen = nullptr;
    // setlocale returns null and changes nothing when a locale is not installed, so the skip below
    // has nothing to put back.
    for (const char* name : commaLocales)
        if ((chosen = std::setlocale(LC_ALL, name)) != nullptr)
            break;
    if (chosen == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    float values[kSettingCount] = {};
    values[0] = 0.5f;
    const std::string text = formatSettingsText(values);
    float back[kSettingCount] = {};
    const int count = parseSettingsText(text, back);
    // The locale belongs to the whole process, so it is reset before the checks, once both writing
    // and reading have run under the decimal comma.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text.substr(0, 4), "0.5 ");
    EXPECT_EQ(count, kSettingCount);
    EXPECT_EQ(back[0], 0.5f);
}

} // namespace
} // namespace wenola
