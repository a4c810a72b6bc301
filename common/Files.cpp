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
    // Every missing level is made: a fresh account may not have $XDG_DATA_HOME yet.
    const std::string folder = platform::userDataFolder();
    for (size_t end = folder.find_first_of("/\\", 1); end != std::string::npos;
         end = folder.find_first_of("/\\", end + 1))
        platform::makeFolder(folder.substr(0, end));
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
    forEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

} // namespace wenola
