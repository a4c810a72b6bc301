#include "banks/SavedSets.hpp"

#include "common/Files.hpp"
#include "common/Numbers.hpp"

namespace wenola {

namespace {
constexpr char kFieldSeparator = '\t';
constexpr char kDrawerSeparator = '|';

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
    drawer.bankNumber = parseLeadingInteger(field.c_str() + first + 1);
    drawer.programNumber = parseLeadingInteger(field.c_str() + second + 1);
    readNumbers(field.substr(third + 1), drawer.values.data(), kSettingsPerDrawer);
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
    appendNumbers(line, set.auraValues.data(), kSavedAuraCount);
    for (const SavedDrawer& drawer : set.drawers) {
        line += kFieldSeparator;
        line += drawer.bankFileName;
        line += kDrawerSeparator;
        line += std::to_string(drawer.bankNumber);
        line += kDrawerSeparator;
        line += std::to_string(drawer.programNumber);
        line += kDrawerSeparator;
        appendNumbers(line, drawer.values.data(), kSettingsPerDrawer);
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
    readNumbers(fields[1], set.auraValues.data(), kSavedAuraCount);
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
