#include "editor/model/SavedSetsModel.hpp"

#include "plugin/InstrumentCore.hpp"

#include <mutex>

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

// The preset a drawer holds, or null for an empty drawer. The caller holds pluginMutex.
const Preset* drawerPreset(const DrawerSlot& slot)
{
    if (slot.entry == nullptr || slot.entry->bank == nullptr)
        return nullptr;
    const std::vector<Preset>& presets = slot.entry->bank->presets;
    if (slot.presetIndex < 0 || slot.presetIndex >= int(presets.size()))
        return nullptr;
    return &presets[slot.presetIndex];
}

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
    if (plugin != nullptr) {
        std::lock_guard<std::mutex> lock(plugin->pluginMutex);
        selectedList = plugin->library.bankList.empty() ? kSavedSetsList : 1;
    }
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
        set.auraValues[i] = plugin->settings[kSavedAuraFirst + i].load();
    std::lock_guard<std::mutex> lock(plugin->pluginMutex);
    for (int d = 0; d < kDrawerCount; ++d) {
        SavedDrawer& drawer = set.drawers[d];
        const DrawerSlot& slot = plugin->drawers[d];
        if (const Preset* preset = drawerPreset(slot)) {
            drawer.bankFileName = slot.entry->fileName;
            drawer.bankNumber = preset->bankNumber;
            drawer.programNumber = preset->programNumber;
        }
        for (int k = 0; k < kSettingsPerDrawer; ++k)
            drawer.values[k] = plugin->settings[drawerSetting(d, k)].load();
    }
    return set;
}

void SavedSetsModel::storeCurrentSet()
{
    typing = false;
    if (plugin == nullptr)
        return;
    bool anyPreset = false;
    {
        std::lock_guard<std::mutex> lock(plugin->pluginMutex);
        for (const DrawerSlot& slot : plugin->drawers) {
            const Preset* preset = drawerPreset(slot);
            anyPreset = anyPreset || (preset != nullptr && !preset->name.empty());
        }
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
        for (int k = 0; k < kSettingsPerDrawer; ++k) {
            const int setting = drawerSetting(d, k);
            plugin->settings[setting].store(sanitizeSetting(setting, saved.values[k]));
        }
        if (saved.isEmpty()) {
            plugin->clearDrawer(d);
            continue;
        }
        BankEntry* found = nullptr;
        int presetIndex = -1;
        {
            std::lock_guard<std::mutex> lock(plugin->pluginMutex);
            for (const auto& entry : plugin->library.bankList) {
                if (entry->fileName != saved.bankFileName)
                    continue;
                const std::vector<Preset>& presets = entry->bank->presets;
                for (size_t p = 0; p < presets.size() && presetIndex < 0; ++p)
                    if (presets[p].bankNumber == saved.bankNumber
                        && presets[p].programNumber == saved.programNumber)
                        presetIndex = int(p);
                found = entry.get();
                break; // only the first entry of that file name counts
            }
        }
        if (found != nullptr && presetIndex >= 0) {
            // A bank whose samples cannot be loaded leaves the drawer as it was, silently.
            plugin->assignDrawer(d, found, presetIndex);
        } else {
            plugin->clearDrawer(d);
            missing.push_back(saved.bankFileName);
        }
    }
    for (int i = 0; i < kSavedAuraCount; ++i) {
        const int setting = kSavedAuraFirst + i;
        plugin->settings[setting].store(sanitizeSetting(setting, set.auraValues[i]));
    }
    plugin->refreshRoom();

    std::string text = kAppliedPrefix + set.name + kAppliedMiddle;
    {
        std::lock_guard<std::mutex> lock(plugin->pluginMutex);
        bool first = true;
        for (const DrawerSlot& slot : plugin->drawers) {
            if (const Preset* preset = drawerPreset(slot)) {
                text += first ? "" : kAppliedJoin;
                text += preset->name;
                first = false;
            }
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
