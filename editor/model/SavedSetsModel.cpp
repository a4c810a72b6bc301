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
constexpr const char* kAlreadyGoneEnd = " już nie ma w „Moje barwy” — lista odświeżona.";
constexpr const char* kNotSavedText = "⚠ Nie udało się zapisać pliku moje-barwy.txt — „Moje barwy” bez zmian.";
constexpr const char* kBarInNameText =
    "⚠ Nazwa pliku banku z „|” nie zmieści się w „Moje barwy” — zmień nazwę pliku i wczytaj go ponownie.";
constexpr const char* kAppliedPrefix = "Wczytano ";
constexpr const char* kAppliedMiddle = ": ";
constexpr const char* kAppliedJoin = " + ";
constexpr const char* kAppliedEnd = ". Graj!";
constexpr const char* kMissingPrefix = " · ⚠ brakuje banku: ";
constexpr const char* kMissingJoin = ", ";
constexpr const char* kMissingEnd = " — wczytaj ten bank SF2.";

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

SavedSetsModel::SavedSetsModel(EditorContext& context) : context(context)
{
    loadSavedSets();
}

void SavedSetsModel::loadSavedSets()
{
    savedSets.clear();
    if (context.core == nullptr)
        return;
    savedSets = readSavedSetsFile();
}

bool SavedSetsModel::saveSavedSets()
{
    return writeSavedSetsFile(savedSets);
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
        set.auraValues[i] = context.core->settingValue(kSavedAuraFirst + i);
    for (int d = 0; d < kDrawerCount; ++d) {
        SavedDrawer& drawer = set.drawers[d];
        const DrawerContents contents = context.core->drawerContents(d);
        if (contents.holdsPreset()) {
            drawer.bankFileName = contents.bankFileName;
            drawer.bankNumber = contents.bankNumber;
            drawer.programNumber = contents.programNumber;
        }
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            drawer.values[k] = context.core->settingValue(drawerSetting(d, k));
    }
    return set;
}

void SavedSetsModel::storeCurrentSet()
{
    context.view.typing = false;
    if (context.core == nullptr)
        return;
    bool anyPreset = false;
    for (int d = 0; d < kDrawerCount; ++d) {
        const DrawerContents contents = context.core->drawerContents(d);
        anyPreset = anyPreset || (contents.holdsPreset() && !contents.presetName.empty());
    }
    if (!anyPreset) {
        context.report(kEmptySetText);
        return;
    }

    for (int d = 0; d < kDrawerCount; ++d)
        if (context.core->drawerContents(d).bankFileName.find('|') != std::string::npos) {
            // A line of the file separates its fields with '|': such a name would read back wrong.
            context.report(kBarInNameText);
            return;
        }

    loadSavedSets();
    std::string name = trimSpaces(context.view.typedName);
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
    if (!saveSavedSets()) {
        loadSavedSets();
        context.report(kNotSavedText);
        return;
    }

    context.view.selectedList = kSavedSetsList;
    context.view.selectedItem = int32_t(position);
    context.view.typedName.clear();
    context.report(kStoredPrefix + name + kStoredMiddle + (replaced ? kReplacedSuffix : "") + kStoredEnd);
}

void SavedSetsModel::deleteSavedSet(int index, const std::string& shownName)
{
    if (context.core == nullptr)
        return;
    // The file is shared with other instances: the list on screen may be older than the file,
    // so the set is found again by the name the user clicked before anything is removed.
    loadSavedSets();
    if (!validIndex(savedSets, index) || savedSets[size_t(index)].name != shownName) {
        index = -1;
        for (size_t i = 0; i < savedSets.size() && index < 0; ++i)
            if (savedSets[i].name == shownName)
                index = int(i);
    }
    if (index < 0) {
        context.report(kDeletedPrefix + shownName + kAlreadyGoneEnd);
        return;
    }
    savedSets.erase(savedSets.begin() + index);
    if (!saveSavedSets()) {
        loadSavedSets();
        context.report(kNotSavedText);
        return;
    }
    ViewState& view = context.view;
    if (size_t(view.selectedItem) >= savedSets.size())
        view.selectedItem = savedSets.empty() ? 0 : int32_t(savedSets.size() - 1);
    context.report(kDeletedPrefix + shownName + kDeletedEnd);
}

void SavedSetsModel::applySavedSet(int index)
{
    if (context.core == nullptr || !validIndex(savedSets, index))
        return;
    const SavedSet set = savedSets[index];
    std::vector<std::string> missing;

    for (int d = 0; d < kDrawerCount; ++d) {
        const SavedDrawer& saved = set.drawers[d];
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            context.core->storeSetting(drawerSetting(d, k), saved.values[k]);
        if (saved.isEmpty()) {
            context.core->clearDrawer(d);
            continue;
        }
        const PresetLocation found = context.core->findPreset(saved.bankFileName, saved.bankNumber, saved.programNumber);
        if (found.presetIndex >= 0) {
            // A bank whose samples cannot be loaded leaves the drawer as it was, silently.
            context.core->assignDrawer(d, found.bankPosition, found.presetIndex, nullptr);
        } else {
            context.core->clearDrawer(d);
            missing.push_back(saved.bankFileName);
        }
    }
    for (int i = 0; i < kSavedAuraCount; ++i)
        context.core->storeSetting(kSavedAuraFirst + i, set.auraValues[i]);
    context.core->refreshRoom();

    std::string text = kAppliedPrefix + set.name + kAppliedMiddle;
    bool first = true;
    for (int d = 0; d < kDrawerCount; ++d) {
        const DrawerContents contents = context.core->drawerContents(d);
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
    context.report(text);
}

} // namespace wenola
