#include "common/Files.hpp"

#include "platform/Platform.hpp"

#include <cstdio>

namespace wenola {

namespace {
constexpr size_t kReadBlockBytes = 4096;
constexpr const char* kTempSuffix = ".tmp";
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

} // namespace wenola
