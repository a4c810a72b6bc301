/*
 * Keeps the list of banks and mirrors it into a text file that other instances also write. Adding
 * a bank reads only its structure; its sample values come later, through a separate load that
 * fills the same Bank object. Each saved addition or removal is first queued as a change, then the
 * queue is replayed onto the file's current text, so a failed write is carried into the next one.
 * Adding and removing lock the mutex themselves, while loading samples and saving expect it to be
 * held already.
 */
#include "banks/BankLibrary.hpp"

#include "banks/CompressedSamples.hpp"
#include "banks/Sf2Reader.hpp"
#include "common/Files.hpp"

#include <algorithm>
#include <unordered_set>

namespace wenola {

namespace {
// Bytes a project's state cannot carry in a path: its texts end at NUL, its lines at LF (and a
// CR before it is dropped), and the framework separates its texts with 0xFF.
constexpr std::string_view kUnstorableBytes("\0\n\r\xff", 4);

bool endsWith(const std::string& text, const char* ending)
{
    const std::string end(ending);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

bool isStorablePath(const std::string& path)
{
    // The set was built with an explicit length of 4, so its leading NUL counts as a byte to
    // search for instead of ending the set.
    return path.find_first_of(kUnstorableBytes) == std::string::npos;
}

std::string bankListWithChanges(std::string_view listText, const std::vector<BankListChange>& changes)
{
    std::vector<std::string_view> lines;
    // Mirrors lines for quick lookup, so both must change together. The views point into listText
    // and into changes, which have to stay alive until the text is joined below.
    std::unordered_set<std::string_view> listed;
    forEachFilledLine(listText, [&](std::string_view line) {
        if (listed.insert(line).second)
            lines.push_back(line);
    });
    // Order matters: with "a", "b" listed, removing "a" and then adding it again gives "b", "a",
    // because an addition goes to the end.
    for (const BankListChange& change : changes) {
        const std::string_view path = change.path;
        if (change.added && listed.insert(path).second)
            lines.push_back(path);
        else if (!change.added && listed.erase(path) > 0)
            lines.erase(std::find(lines.begin(), lines.end(), path));
    }
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string displayNameOf(const std::string& bankName, const std::string& fileName)
{
    if (!bankName.empty())
        return bankName;
    // A name that is nothing but ".sf2" has 4 characters and stays whole; "Piano.sf2" becomes
    // "Piano", while "Piano.Sf2" is kept because the case must match.
    if (fileName.size() > 4 && (endsWith(fileName, ".sf2") || endsWith(fileName, ".SF2") ||
                                endsWith(fileName, ".sf3") || endsWith(fileName, ".SF3")))
        return fileName.substr(0, fileName.size() - 4);
    return fileName;
}

BankLibrary::BankLibrary(std::mutex& pluginMutex) : mutex(pluginMutex) {}

BankLibrary::~BankLibrary()
{
    // Entries on the list first, then the banks they point at, then the removed entries.
    bankList.clear();
    allBanks.clear();
    removedEntries.clear();
}

void BankLibrary::restoreFromListFile()
{
    const std::string text = readSharedFile(dataFolder() + kBankListFileName);
    // addBank locks the mutex for each line, so the caller must not hold it. With save false no
    // change is queued, and with a null message the reasons are dropped.
    forEachFilledLine(text, [&](std::string_view line) { addBank(std::string(line), false, nullptr); });
}

BankEntry* BankLibrary::addBank(const std::string& path, bool save, std::string* message)
{
    // Held from the lookup to the insertion, so two calls with one path cannot both miss it and
    // list it twice.
    std::lock_guard<std::mutex> lock(mutex);
    const auto listed = listedByPath.find(path);
    if (listed != listedByPath.end())
        return listed->second;

    auto bank = std::make_unique<Bank>();
    // Preset because an unstorable path skips the read, which would otherwise supply the reason.
    std::string reason = kPathNotStorable;
    if (!isStorablePath(path) || !readSf2File(path, *bank, reason, false)) {
        if (message != nullptr)
            *message = reason;
        return nullptr;
    }

    auto entry = std::make_unique<BankEntry>();
    entry->path = path;
    entry->fileName = fileNameOf(path);
    entry->displayName = displayNameOf(bank->name, entry->fileName);
    entry->bank = bank.get();
    allBanks.push_back(std::move(bank));
    bankList.push_back(std::move(entry));
    BankEntry* added = bankList.back().get();
    // The key is a view of the entry's own path, not of the argument, which may be gone after the
    // call. The entry sits on the heap, so growth of bankList does not move it.
    listedByPath.emplace(added->path, added);

    if (save) {
        unsavedChanges.push_back({path, true});
        if (!saveBankList() && message != nullptr)
            *message = kBankListNotSaved;
    }
    return added;
}

bool BankLibrary::loadBankSamples(BankEntry& entry, std::string* message, int presetIndex)
{
    // Handled before samplesLoaded is looked at, since that flag may be true while another
    // preset's samples are still undecoded.
    if (entry.bank != nullptr && entry.bank->isCompressed()) {
        const bool onePreset = presetIndex >= 0 && size_t(presetIndex) < entry.bank->presets.size();
        std::string reason;
        if (!loadCompressedSamples(entry.path, *entry.bank,
                                   onePreset ? &entry.bank->presets[size_t(presetIndex)] : nullptr, reason)) {
            if (message != nullptr)
                *message = reason;
            return false;
        }
        entry.samplesLoaded = true;
        return true;
    }
    if (entry.samplesLoaded)
        return true;

    // A temporary bank takes the read, so a failure leaves the listed one untouched.
    Bank full;
    std::string reason;
    if (!readSf2File(entry.path, full, reason, true)) {
        if (message != nullptr)
            *message = reason;
        return false;
    }
    if (full.presets.size() != entry.bank->presets.size()) {
        if (message != nullptr)
            *message = kBankFileChanged;
        return false;
    }
    // The entry keeps the presets and zones it was listed with; only the pool is taken over.
    entry.bank->samples = std::move(full.samples);
    // Low bytes and count must follow samples from the same read, because samplesOf hands out all
    // three as one span.
    entry.bank->sampleLowBytes = std::move(full.sampleLowBytes);
    entry.bank->sampleCount = full.sampleCount;
    entry.samplesLoaded = true;
    return true;
}

BankEntry* BankLibrary::removeBank(int position, std::string* message)
{
    if (position <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (static_cast<size_t>(position) > bankList.size())
        return nullptr;
    const auto at = bankList.begin() + (position - 1);
    BankEntry* removed = at->get();
    // Once off the map, the path can be added again as a new entry with its own Bank.
    listedByPath.erase(removed->path);
    removedEntries.push_back(std::move(*at));
    // The slot holds a null pointer by now; removed still points at the entry, which
    // removedEntries owns.
    bankList.erase(at);
    unsavedChanges.push_back({removed->path, false});
    if (!saveBankList() && message != nullptr)
        *message = kBankListNotSaved;
    return removed;
}

bool BankLibrary::saveBankList()
{
    if (unsavedChanges.empty())
        return true;
    const bool saved = updateSharedFile(dataFolder() + kBankListFileName, [&](std::string& text) {
        std::string merged = bankListWithChanges(text, unsavedChanges);
        if (merged == text)
            return false; // already as wanted: nothing to write
        text = std::move(merged);
        return true;
    });
    // Cleared only on success, so earlier failed changes are replayed in their order with the next
    // one.
    if (saved)
        unsavedChanges.clear();
    return saved;
}

} // namespace wenola
