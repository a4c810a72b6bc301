/*
 * Moves sets between the plug-in core, the editor's list and the shared collection file. Storing
 * takes a snapshot of the core first, then chooses the name and place inside a callback that works
 * on the file's collection. Deleting uses the same route through changeCollection, which leaves
 * savedSets matching the file before the selection is moved. Applying works from savedSets alone
 * and writes to the core, then builds its message from what the drawers really hold. Outcomes
 * reach the user as one status text through context.report.
 */
#include "editor/model/SavedSetsModel.hpp"

#include "plugin/InstrumentCore.hpp"

#include <string_view>
#include <unordered_set>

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
constexpr const char* kBarInNameText = "⚠ Nazwa pliku banku z „|” albo tabulatorem nie zmieści się w „Moje barwy” — "
                                       "zmień nazwę pliku i wczytaj go ponownie.";
// A line of the file separates its fields with TAB and a drawer's parts with '|': a bank file
// name holding either would read back as another set.
constexpr const char* kFieldSeparators = "|\t";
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
    // For "  a b " first is 2 and the last non-space is at 4, so 3 characters are kept: "a b". A
    // text of spaces alone gives npos and returns empty, which later leads to a default name.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool validIndex(const std::vector<SavedSet>& sets, int index)
{
    return index >= 0 && size_t(index) < sets.size();
}

// "Moja barwa N" with the first N from the number of sets + 1 on that no set is named with.
std::string freeDefaultName(const std::vector<SavedSet>& sets)
{
    // The views point into the names held by sets, so sets must stay unchanged while this function
    // runs. With 3 sets, one of them named "Moja barwa 4", the search starts at 4, finds it taken
    // and returns "Moja barwa 5". The loop ends because the number of taken names is finite.
    std::unordered_set<std::string_view> names;
    for (const SavedSet& set : sets)
        names.insert(set.name);
    for (size_t n = sets.size() + 1;; ++n) {
        std::string name = kDefaultNamePrefix + std::to_string(n);
        if (names.count(name) == 0)
            return name;
    }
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


bool SavedSetsModel::changeCollection(const std::function<bool(SavedSetsText&)>& change)
{
    // savedSets is passed as the place for the result, so after success it needs no second read.
    // After a failure it is read again before the message, which keeps the screen in step with the
    // file.
    if (updateSavedSetsFile(change, savedSets))
        return true;
    loadSavedSets();
    context.report(kNotSavedText);
    return false;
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
        // A drawer without a preset keeps the default bank fields of SavedDrawer, but its settings
        // are still recorded below. Applying the set relies on this to tell drawers to clear from
        // drawers to fill.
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
    // Typing ends before any check, so the name field gives up the keyboard even when nothing can
    // be stored.
    context.view.typing = false;
    if (context.core == nullptr)
        return;
    // One drawer with a named preset is enough; the others may be empty. Both checks run before
    // the file is opened for a change.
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
        if (context.core->drawerContents(d).bankFileName.find_first_of(kFieldSeparators) != std::string::npos) {
            context.report(kBarInNameText);
            return;
        }

    // The name and the place are chosen in the collection as the file holds it at the moment
    // of writing, with what other instances stored meanwhile.
    SavedSet set = currentSet(trimSpaces(context.view.typedName));
    // position and replaced are filled inside the callback and have meaning only when
    // changeCollection returned true. set is captured by reference too, so a default name chosen
    // there also appears in the status text.
    size_t position = 0;
    bool replaced = false;
    const bool saved = changeCollection([&](SavedSetsText& collection) {
        if (set.name.empty())
            set.name = freeDefaultName(collection.sets());
        position = collection.store(set, replaced);
        return true;
    });
    if (!saved)
        return;

    // position counts in the collection that savedSets now holds, so it can serve directly as the
    // selected row. The typed name is cleared only here, so a failed save leaves it for another
    // try.
    context.view.selectedList = kSavedSetsList;
    context.view.selectedItem = int32_t(position);
    context.view.typedName.clear();
    context.report(kStoredPrefix + set.name + kStoredMiddle + (replaced ? kReplacedSuffix : "") + kStoredEnd);
}

void SavedSetsModel::deleteSavedSet(int index, const std::string& shownName)
{
    if (context.core == nullptr)
        return;
    // The file is shared with other instances: the list on screen may be older than the file,
    // so the set is found again by the name the user clicked before anything is removed.
    const bool saved = changeCollection([&](SavedSetsText& collection) {
        const std::vector<SavedSet>& sets = collection.sets();
        // If "Bas" was clicked at index 2 and another instance has since removed the first set,
        // index 2 no longer carries that name; the scan then finds "Bas" at 1. The scan stops at
        // the first match, and an index still at -1 tells the code after the callback that the set
        // is gone.
        if (!validIndex(sets, index) || sets[size_t(index)].name != shownName) {
            index = -1;
            for (size_t i = 0; i < sets.size() && index < 0; ++i)
                if (sets[i].name == shownName)
                    index = int(i);
        }
        if (index < 0)
            return false;
        collection.erase(size_t(index));
        return true;
    });
    if (!saved)
        return;
    if (index < 0) {
        context.report(kDeletedPrefix + shownName + kAlreadyGoneEnd);
        return;
    }
    ViewState& view = context.view;
    // Removing the last of 4 sets while row 3 is selected leaves 3 sets, so the selection moves to
    // row 2. With no sets left it becomes 0 instead of wrapping below zero.
    if (size_t(view.selectedItem) >= savedSets.size())
        view.selectedItem = savedSets.empty() ? 0 : int32_t(savedSets.size() - 1);
    context.report(kDeletedPrefix + shownName + kDeletedEnd);
}

void SavedSetsModel::applySavedSet(int index)
{
    if (context.core == nullptr || !validIndex(savedSets, index))
        return;
    // The work below uses a copy, so it does not depend on savedSets staying as it is.
    const SavedSet set = savedSets[index];
    std::vector<std::string> missing;

    for (int d = 0; d < kDrawerCount; ++d) {
        const SavedDrawer& saved = set.drawers[d];
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            context.core->storeSetting(drawerSetting(d, k), saved.values[k]);
        // A drawer saved empty is cleared and skipped before the preset search, so it is not
        // counted as missing.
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
    // Runs once, after the Aura values are all in place.
    context.core->refreshRoom();

    // The names come from the drawers as they are now, not from the set, so a preset that was not
    // found is left out here and its bank file is listed after the warning. Two filled drawers
    // give "Wczytano X: A + B. Graj!".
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
