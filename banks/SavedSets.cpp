#include "banks/SavedSets.hpp"

#include "banks/BankLibrary.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>

namespace wenola {

namespace {
constexpr char kFieldSeparator = '\t';
constexpr char kDrawerSeparator = '|';
constexpr int kSignificantDigits = 6; // what "%g" gives

// "%g" followed by a space. to_chars with the general format and six digits is defined as
// printf's "%g" in the C locale, so the host's setlocale cannot turn the point into a comma.
void appendNumber(std::string& text, float value)
{
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, double(value),
                                      std::chars_format::general, kSignificantDigits);
    text.append(digits, result.ptr);
    text += ' ';
}

template <size_t N>
void appendGroup(std::string& text, const std::array<float, N>& values)
{
    for (float v : values)
        appendNumber(text, v);
}

// Numbers separated by white space, read by stream extraction in the C conventions. Reading
// stops at the first token that is not a number; the values after it keep what they held.
template <size_t N>
void readGroup(const std::string& text, std::array<float, N>& values)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (float& slot : values) {
        float v = 0.0f;
        if (!(in >> v))
            break;
        slot = v;
    }
}

// A decimal integer the way atoi reads it (leading white space, a sign, digits; no digits give
// 0), saturating at the 32-bit limits instead of overflowing.
int32_t leadingInteger(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(kFieldSeparator, start);
        if (end == std::string::npos) {
            fields.emplace_back(line, start);
            return fields;
        }
        fields.emplace_back(line, start, end - start);
        start = end + 1;
    }
}

SavedDrawer parseDrawerField(const std::string& field)
{
    SavedDrawer drawer;
    const size_t first = field.find(kDrawerSeparator);
    const size_t second = first == std::string::npos ? first : field.find(kDrawerSeparator, first + 1);
    const size_t third = second == std::string::npos ? second : field.find(kDrawerSeparator, second + 1);
    if (third == std::string::npos)
        return drawer; // empty, at the defaults
    drawer.bankFileName = field.substr(0, first);
    drawer.bankNumber = leadingInteger(field.c_str() + first + 1);
    drawer.programNumber = leadingInteger(field.c_str() + second + 1);
    readGroup(field.substr(third + 1), drawer.values);
    return drawer;
}
} // namespace

DrawerValues defaultDrawerValues()
{
    DrawerValues values{};
    for (int k = 0; k < kSettingsPerDrawer; ++k)
        values[k] = settingInfo(k).defaultValue;
    return values;
}

AuraValues defaultAuraValues()
{
    AuraValues values{};
    for (int i = 0; i < kSavedAuraCount; ++i)
        values[i] = settingInfo(kSavedAuraFirst + i).defaultValue;
    return values;
}

std::string formatSavedSetLine(const SavedSet& set)
{
    std::string line = set.name;
    line += kFieldSeparator;
    appendGroup(line, set.auraValues);
    for (const SavedDrawer& drawer : set.drawers) {
        line += kFieldSeparator;
        line += drawer.bankFileName;
        line += kDrawerSeparator;
        line += std::to_string(drawer.bankNumber);
        line += kDrawerSeparator;
        line += std::to_string(drawer.programNumber);
        line += kDrawerSeparator;
        appendGroup(line, drawer.values);
    }
    line += '\n';
    return line;
}

std::string formatSavedSets(const std::vector<SavedSet>& sets)
{
    std::string text;
    for (const SavedSet& set : sets)
        text += formatSavedSetLine(set);
    return text;
}

bool parseSavedSetLine(const std::string& line, SavedSet& out)
{
    const std::vector<std::string> fields = splitFields(line);
    if (fields.size() < size_t(kSavedSetFieldCount))
        return false;
    SavedSet set;
    set.name = fields[0];
    readGroup(fields[1], set.auraValues);
    for (int i = 0; i < kSavedAuraCount; ++i)
        set.auraValues[i] = sanitizeSetting(kSavedAuraFirst + i, set.auraValues[i]);
    for (int d = 0; d < kDrawerCount; ++d) {
        SavedDrawer& drawer = set.drawers[d];
        drawer = parseDrawerField(fields[2 + d]);
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            drawer.values[k] = sanitizeSetting(drawerSetting(d, k), drawer.values[k]);
    }
    out = std::move(set);
    return true;
}

std::vector<SavedSet> parseSavedSets(const std::string& text)
{
    std::vector<SavedSet> sets;
    for (const std::string& line : splitLines(text)) {
        SavedSet set;
        if (parseSavedSetLine(line, set))
            sets.push_back(std::move(set));
    }
    return sets;
}

std::string savedSetsPath()
{
    return dataFolder() + kSavedSetsFileName;
}

std::vector<SavedSet> readSavedSetsFile()
{
    return parseSavedSets(readWholeFile(savedSetsPath()));
}

bool writeSavedSetsFile(const std::vector<SavedSet>& sets)
{
    return replaceWholeFile(savedSetsPath(), formatSavedSets(sets));
}

} // namespace wenola
