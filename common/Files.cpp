#include "common/Files.hpp"

#include "platform/Platform.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace wenola {

namespace {
constexpr size_t kReadBlockBytes = 4096;
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kLockSuffix = ".lock";
// A waiting writer tries again after a pause that starts short, since the lock is held only
// while one file is read and written, and grows up to a limit.
constexpr int kFirstLockPauseUs = 100;
constexpr int kLongestLockPauseUs = 2000;

// The whole file into bytes; false when it could not be opened or not be read to its end.
bool readInto(const std::string& utf8Path, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = platform::openFile(utf8Path, "rb", true);
    if (file == nullptr)
        return false;
    char block[kReadBlockBytes];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, file);
        if (got == 0)
            break;
        bytes.append(block, got);
    }
    const bool complete = std::ferror(file) == 0;
    std::fclose(file);
    return complete;
}

// Holds the lock of a shared file for as long as it lives (see updateSharedFile).
class SharedFileLock {
public:
    explicit SharedFileLock(const std::string& utf8Path)
        : lockFile(platform::openLockFile(utf8Path + kLockSuffix))
    {
        if (lockFile == platform::kNoLockFile)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSharedFileLockWaitMs);
        int pauseUs = kFirstLockPauseUs;
        for (;;) {
            const platform::LockAttempt attempt = platform::tryLockFile(lockFile);
            if (attempt != platform::LockAttempt::Busy) {
                held = true; // a file system without locks is used without one
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
            pauseUs = std::min(2 * pauseUs, kLongestLockPauseUs);
        }
    }
    ~SharedFileLock() { platform::closeLockFile(lockFile); }
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    bool isHeld() const { return held; }

private:
    platform::LockFile lockFile;
    bool held = false;
};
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
    readInto(utf8Path, bytes);
    return bytes;
}

bool replaceWholeFile(const std::string& utf8Path, const std::string& bytes)
{
    // The process id tells processes apart, the count the writers of one process.
    static std::atomic<unsigned> writerCount{0};
    const std::string temporary = utf8Path + '.' + std::to_string(platform::processId()) + '-'
                                  + std::to_string(writerCount++) + kTempSuffix;
    std::FILE* file = platform::openFile(temporary, "wb", false);
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (written && closed && platform::replaceFile(temporary, utf8Path))
        return true;
    platform::removeFile(temporary);
    return false;
}

bool updateSharedFile(const std::string& utf8Path, const std::function<bool(std::string& bytes)>& change)
{
    const SharedFileLock lock(utf8Path);
    if (!lock.isHeld())
        return false;
    // A file that is there but cannot be read is never replaced by this change alone.
    std::string bytes;
    if (!readInto(utf8Path, bytes) && platform::pathExists(utf8Path))
        return false;
    if (!change(bytes))
        return true;
    return replaceWholeFile(utf8Path, bytes);
}

std::string readSharedFile(const std::string& utf8Path)
{
    const SharedFileLock lock(utf8Path);
    return readWholeFile(utf8Path);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    forEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

} // namespace wenola
