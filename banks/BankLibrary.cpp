#include "banks/BankLibrary.hpp"

#include "banks/Sf2Reader.hpp"
#include "common/Files.hpp"
#include "platform/Platform.hpp"

#include <algorithm>

namespace wenola {

namespace {
constexpr const char* kChangedBankMessage = "plik banku się zmienił";
constexpr char kStateSeparator = '\xff'; // what the framework's state chunk separates texts with

bool endsWith(const std::string& text, const char* ending)
{
    const std::string end(ending);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string displayNameOf(const std::string& bankName, const std::string& fileName)
{
    if (!bankName.empty())
        return bankName;
    if (fileName.size() > 4 && (endsWith(fileName, ".sf2") || endsWith(fileName, ".SF2")))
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
    const std::string text = readWholeFile(dataFolder() + kBankListFileName);
    for (const std::string& line : splitLines(text)) {
        if (line.empty() || addBank(line, false, nullptr) != nullptr || platform::pathExists(line)
            || line.find(kStateSeparator) != std::string::npos)
            continue;
        std::lock_guard<std::mutex> lock(mutex);
        if (std::find(absentPaths.begin(), absentPaths.end(), line) == absentPaths.end())
            absentPaths.push_back(line);
    }
}

BankEntry* BankLibrary::addBank(const std::string& path, bool save, std::string* message)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : bankList) {
        if (entry->path == path)
            return entry.get();
    }

    auto bank = std::make_unique<Bank>();
    std::string reason = kPathNotStorable;
    if (path.find(kStateSeparator) != std::string::npos || !readSf2File(path, *bank, reason, false)) {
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

    if (save && !saveBankList() && message != nullptr)
        *message = kBankListNotSaved;
    return added;
}

bool BankLibrary::loadBankSamples(BankEntry& entry, std::string* message)
{
    if (entry.samplesLoaded)
        return true;

    Bank full;
    std::string reason;
    if (!readSf2File(entry.path, full, reason, true)) {
        if (message != nullptr)
            *message = reason;
        return false;
    }
    if (full.presets.size() != entry.bank->presets.size()) {
        if (message != nullptr)
            *message = kChangedBankMessage;
        return false;
    }
    // The entry keeps the presets and zones it was listed with; only the pool is taken over.
    entry.bank->samples = std::move(full.samples);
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
    removedEntries.push_back(std::move(*at));
    bankList.erase(at);
    if (!saveBankList() && message != nullptr)
        *message = kBankListNotSaved;
    return removedEntries.back().get();
}

bool BankLibrary::saveBankList()
{
    std::string text;
    for (const auto& entry : bankList) {
        text += entry->path;
        text += '\n';
    }
    for (const std::string& path : absentPaths) {
        const bool listed = std::any_of(bankList.begin(), bankList.end(),
                                        [&](const std::unique_ptr<BankEntry>& entry) { return entry->path == path; });
        if (!listed) {
            text += path;
            text += '\n';
        }
    }

    return replaceWholeFile(dataFolder() + kBankListFileName, text);
}

} // namespace wenola
