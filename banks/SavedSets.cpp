/*
 * Turns a collection of sets into TAB-separated text and back, and applies single changes to the
 * file that holds it. A line is split into its six fields, each field is parsed over default
 * values, and the numbers are then brought into their settings' ranges. SavedSetsText keeps every
 * filled line beside the parsed sets, with lineOfSet joining the two, so store and erase must
 * change all three together. The file functions run this inside updateSharedFile, where the text
 * is read, changed and handed back in one step.
 */
#include "banks/SavedSets.hpp"

#include "common/Files.hpp"
#include "common/Numbers.hpp"

#include <algorithm>

namespace wenola {

namespace {
constexpr char kFieldSeparator = '\t';
constexpr char kDrawerSeparator = '|';

using SetFields = std::array<std::string_view, kSavedSetFieldCount>;

// The first six TAB-separated fields of line (empty ones count); false when it has fewer.
bool splitFields(std::string_view line, SetFields& fields)
{
    // A line that runs out of TABs passes only if it does so at the last field: "a TAB b" ends at
    // i = 1 and is refused. With more than six fields the sixth is cut at its TAB and the rest
    // ignored.
    size_t start = 0;
    for (int i = 0; i < kSavedSetFieldCount; ++i) {
        const size_t end = line.find(kFieldSeparator, start);
        if (end == std::string_view::npos) {
            fields[size_t(i)] = line.substr(start);
            return i == kSavedSetFieldCount - 1;
        }
        fields[size_t(i)] = line.substr(start, end - start);
        start = end + 1;
    }
    return true;
}

SavedDrawer parseDrawerField(std::string_view field)
{
    SavedDrawer drawer;
    const size_t first = field.find(kDrawerSeparator);
    // A failed search is passed on as npos, because npos + 1 would wrap to 0 and start again at
    // the front of the field.
    const size_t second = first == std::string_view::npos ? first : field.find(kDrawerSeparator, first + 1);
    const size_t third = second == std::string_view::npos ? second : field.find(kDrawerSeparator, second + 1);
    if (third == std::string_view::npos)
        return drawer; // empty, at the defaults
    drawer.bankFileName = field.substr(0, first);
    // In "a.sf2|0|5|..." the separators stand at 5, 7 and 9, so the bank number is the one
    // character at 6 and the program number the one at 8. The copy into a string supplies the
    // terminating zero that a view lacks.
    drawer.bankNumber = parseLeadingInteger(std::string(field.substr(first + 1, second - first - 1)).c_str());
    drawer.programNumber = parseLeadingInteger(std::string(field.substr(second + 1, third - second - 1)).c_str());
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

bool parseSavedSetLine(std::string_view line, SavedSet& out)
{
    SetFields fields;
    if (!splitFields(line, fields))
        return false;
    // Filled apart from out, so a refused line leaves the caller's set untouched.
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
    return SavedSetsText(text).takeSets();
}

SavedSetsText::SavedSetsText(std::string_view fileText)
{
    // An upper bound: the last line may lack its LF, and empty lines are not kept.
    const size_t lineEnds = size_t(std::count(fileText.begin(), fileText.end(), '\n')) + 1;
    lines.reserve(lineEnds);
    collection.reserve(lineEnds);
    lineOfSet.reserve(lineEnds);
    forEachFilledLine(fileText, [&](std::string_view line) {
        lines.push_back(line);
        SavedSet set;
        if (parseSavedSetLine(line, set)) {
            // A line that holds no set gets no entry: with only the middle of three lines
            // unreadable, lineOfSet is {0, 2}.
            lineOfSet.push_back(lines.size() - 1);
            collection.push_back(std::move(set));
        }
    });
}

size_t SavedSetsText::store(const SavedSet& set, bool& replaced)
{
    storedLines.push_back(formatSavedSetLine(set));
    // The view must point into the deque's own string, which stays in place when later sets are
    // stored.
    const std::string_view line(storedLines.back().data(), storedLines.back().size() - 1); // LF back in text()
    // The size means "not found" and is also the index a newly appended set gets.
    size_t position = collection.size();
    for (size_t i = 0; i < collection.size(); ++i)
        if (collection[i].name == set.name)
            position = i; // the last set of that name
    replaced = position < collection.size();
    if (replaced) {
        lines[lineOfSet[position]] = line;
        collection[position] = set;
    } else {
        lines.push_back(line);
        lineOfSet.push_back(lines.size() - 1);
        collection.push_back(set);
    }
    return position;
}

void SavedSetsText::erase(size_t position)
{
    lines.erase(lines.begin() + std::ptrdiff_t(lineOfSet[position]));
    collection.erase(collection.begin() + std::ptrdiff_t(position));
    lineOfSet.erase(lineOfSet.begin() + std::ptrdiff_t(position));
    // lineOfSet ascends, so only the sets after the erased one move up a line: erasing position 1
    // of {0, 2, 3} leaves {0, 3}, then {0, 2}.
    for (size_t i = position; i < lineOfSet.size(); ++i)
        --lineOfSet[i];
}

std::string SavedSetsText::text() const
{
    size_t bytes = 0;
    for (std::string_view line : lines)
        bytes += line.size() + 1;
    std::string text;
    text.reserve(bytes);
    for (std::string_view line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string savedSetsPath()
{
    return dataFolder() + kSavedSetsFileName;
}

std::vector<SavedSet> readSavedSetsFile()
{
    return parseSavedSets(readSharedFile(savedSetsPath()));
}

bool updateSavedSetsFile(const std::function<bool(SavedSetsText&)>& change, std::vector<SavedSet>& setsAfter)
{
    return updateSharedFile(savedSetsPath(), [&](std::string& bytes) {
        SavedSetsText collection(bytes);
        const bool changed = change(collection);
        // The lines are views into bytes, so the new text is built in full before it replaces
        // them. Afterwards only the sets, which own their strings, may be used.
        if (changed)
            bytes = collection.text();
        setsAfter = collection.takeSets();
        return changed;
    });
}

// Unlike updateSavedSetsFile, this ignores the bytes it is given, so lines that hold no readable
// set are not carried over.
bool writeSavedSetsFile(const std::vector<SavedSet>& sets)
{
    return updateSharedFile(savedSetsPath(), [&](std::string& bytes) {
        bytes = formatSavedSets(sets);
        return true;
    });
}

} // namespace wenola
