#include "banks/BankLibrary.hpp"

#include "banks/Sf2Reader.hpp"
#include "platform/Platform.hpp"

#include <cstdio>

namespace wenola {

namespace {
constexpr size_t kReadBlockBytes = 4096;
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kChangedBankMessage = "plik banku się zmienił";

bool endsWith(const std::string& text, const char* ending)
{
    const std::string end(ending);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

std::string dataFolder()
{
    const std::string folder = platform::userDataFolder();
    platform::makeFolder(folder);
    return folder;
}

std::string readWholeFile(const std::string& utf8Path)
{
    std::string bytes;
    std::FILE* file = platform::openFile(utf8Path, "rb", true);
    if (file == nullptr)
        return bytes;
    char block[kReadBlockBytes];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file);
        if (got == 0)
            break;
        bytes.append(block, got);
    }
    std::fclose(file);
    return bytes;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.emplace_back(text, start, end - start);
        start = next;
    }
    return lines;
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
        if (!line.empty())
            addBank(line, false, nullptr);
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
    std::string reason;
    if (!readSf2File(path, *bank, reason, false)) {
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

    if (save)
        saveBankList();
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

BankEntry* BankLibrary::removeBank(int position)
{
    if (position <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (static_cast<size_t>(position) > bankList.size())
        return nullptr;
    const auto at = bankList.begin() + (position - 1);
    removedEntries.push_back(std::move(*at));
    bankList.erase(at);
    saveBankList();
    return removedEntries.back().get();
}

bool BankLibrary::saveBankList()
{
    std::string text;
    for (const auto& entry : bankList) {
        text += entry->path;
        text += '\n';
    }

    return replaceWholeFile(dataFolder() + kBankListFileName, text);
}

bool replaceWholeFile(const std::string& utf8Path, const std::string& bytes)
{
    const std::string temporary = utf8Path + kTempSuffix;
    std::FILE* file = platform::openFile(temporary, "wb", false);
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    // A short write leaves the target as it was; the next save overwrites the temporary file.
    if (!written || !closed)
        return false;
    return platform::replaceFile(temporary, utf8Path);
}

} // namespace wenola
