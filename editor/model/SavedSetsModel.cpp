#include "editor/model/SavedSetsModel.hpp"

#include "plugin/InstrumentCore.hpp"


namespace wenola {

namespace {
constexpr const char* kEmptySetText =
    "Najpierw przeciągnij dźwięk do szufladki — pusty zestaw nie ma czego zapisać.";
constexpr const char* kDefaultNamePrefix = "Moja barwa ";
constexpr const char* kReplacedSuffix = " (podmieniona barwa o tej samej nazwie)";
constexpr const char* kStoredPrefix = "✉ Zapisano ";
constexpr const char* kStoredMiddle = " w „Moje barwy”";
constexpr const char* kStoredEnd = ". Dwuklik na nazwie wczytuje.";
constexpr const char* kDeletedPrefix = "Barwa ";
constexpr const char* kDeletedEnd = " usunięta z „Moje barwy”.";
constexpr const char* kAppliedPrefix = "Wczytano ";
constexpr const char* kAppliedMiddle = ": ";
constexpr const char* kAppliedJoin = " + ";
constexpr const char* kAppliedEnd = ". Graj!";
constexpr const char* kMissingPrefix = " · ⚠ brakuje banku: ";
constexpr const char* kMissingJoin = ", ";
constexpr const char* kMissingEnd = " — wczytaj ten bank SF2.";
constexpr int32_t kSavedSetsList = 0;

// Only the space character counts; the name entry takes printable characters only.
std::string trimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool validIndex(const std::vector<SavedSet>& sets, int index)
{
    return index >= 0 && size_t(index) < sets.size();
}
} // namespace

SavedSetsModel::SavedSetsModel(InstrumentCore* plugin) : plugin(plugin)
{
    if (plugin != nullptr)
        selectedList = plugin->bankCount() == 0 ? kSavedSetsList : 1;
    loadSavedSets();
}

void SavedSetsModel::report(const std::string& text)
{
    status = text;
    if (repaint)
        repaint();
}

void SavedSetsModel::loadSavedSets()
{
    savedSets.clear();
    if (plugin == nullptr)
        return;
    savedSets = readSavedSetsFile();
}

void SavedSetsModel::saveSavedSets()
{
    writeSavedSetsFile(savedSets);
}

std::string SavedSetsModel::freeDefaultName() const
{
    for (size_t n = savedSets.size() + 1;; ++n) {
        const std::string name = kDefaultNamePrefix + std::to_string(n);
        bool taken = false;
        for (const SavedSet& set : savedSets)
            taken = taken || set.name == name;
        if (!taken)
            return name;
    }
}

SavedSet SavedSetsModel::currentSet(const std::string& name)
{
    SavedSet set;
    set.name = name;
    for (int i = 0; i < kSavedAuraCount; ++i)
        set.auraValues[i] = plugin->settingValue(kSavedAuraFirst + i);
    for (int d = 0; d < kDrawerCount; ++d) {
        SavedDrawer& drawer = set.drawers[d];
        const DrawerContents contents = plugin->drawerContents(d);
        if (contents.holdsPreset()) {
            drawer.bankFileName = contents.bankFileName;
            drawer.bankNumber = contents.bankNumber;
            drawer.programNumber = contents.programNumber;
        }
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            drawer.values[k] = plugin->settingValue(drawerSetting(d, k));
    }
    return set;
}

void SavedSetsModel::storeCurrentSet()
{
    typing = false;
    if (plugin == nullptr)
        return;
    bool anyPreset = false;
    for (int d = 0; d < kDrawerCount; ++d) {
        const DrawerContents contents = plugin->drawerContents(d);
        anyPreset = anyPreset || (contents.holdsPreset() && !contents.presetName.empty());
    }
    if (!anyPreset) {
        report(kEmptySetText);
        return;
    }

    loadSavedSets();
    std::string name = trimSpaces(typedName);
    if (name.empty())
        name = freeDefaultName();
    SavedSet set = currentSet(name);

    size_t position = savedSets.size();
    for (size_t i = 0; i < savedSets.size(); ++i)
        if (savedSets[i].name == name)
            position = i; // the last set of that name
    const bool replaced = position < savedSets.size();
    if (replaced)
        savedSets[position] = std::move(set);
    else
        savedSets.push_back(std::move(set));
    saveSavedSets();

    selectedList = kSavedSetsList;
    selectedItem = int32_t(position);
    typedName.clear();
    report(kStoredPrefix + name + kStoredMiddle + (replaced ? kReplacedSuffix : "") + kStoredEnd);
}

void SavedSetsModel::deleteSavedSet(int index)
{
    loadSavedSets();
    if (!validIndex(savedSets, index))
        return;
    const std::string name = savedSets[index].name;
    savedSets.erase(savedSets.begin() + index);
    saveSavedSets();
    if (size_t(selectedItem) >= savedSets.size())
        selectedItem = savedSets.empty() ? 0 : int32_t(savedSets.size() - 1);
    report(kDeletedPrefix + name + kDeletedEnd);
}

void SavedSetsModel::applySavedSet(int index)
{
    if (plugin == nullptr || !validIndex(savedSets, index))
        return;
    const SavedSet set = savedSets[index];
    std::vector<std::string> missing;

    for (int d = 0; d < kDrawerCount; ++d) {
        const SavedDrawer& saved = set.drawers[d];
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            plugin->storeSetting(drawerSetting(d, k), saved.values[k]);
        if (saved.isEmpty()) {
            plugin->clearDrawer(d);
            continue;
        }
        const PresetLocation found = plugin->findPreset(saved.bankFileName, saved.bankNumber, saved.programNumber);
        if (found.presetIndex >= 0) {
            // A bank whose samples cannot be loaded leaves the drawer as it was, silently.
            plugin->assignDrawer(d, found.bankPosition, found.presetIndex, nullptr);
        } else {
            plugin->clearDrawer(d);
            missing.push_back(saved.bankFileName);
        }
    }
    for (int i = 0; i < kSavedAuraCount; ++i)
        plugin->storeSetting(kSavedAuraFirst + i, set.auraValues[i]);
    plugin->refreshRoom();

    std::string text = kAppliedPrefix + set.name + kAppliedMiddle;
    bool first = true;
    for (int d = 0; d < kDrawerCount; ++d) {
        const DrawerContents contents = plugin->drawerContents(d);
        if (contents.holdsPreset()) {
            text += first ? "" : kAppliedJoin;
            text += contents.presetName;
            first = false;
        }
    }
    text += kAppliedEnd;
    if (!missing.empty()) {
        text += kMissingPrefix;
        for (size_t i = 0; i < missing.size(); ++i)
            text += (i == 0 ? "" : kMissingJoin) + missing[i];
        text += kMissingEnd;
    }
    report(text);
}

} // namespace wenola
