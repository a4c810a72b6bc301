#include "platform/Platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wenola::platform {

std::FILE* openFile(const std::string& utf8Path, const char* mode, bool /*narrowFallback*/)
{
    // POSIX paths are bytes; UTF-8 goes through unchanged. The open never blocks (a FIFO would
    // wait for its other end forever); what it opened is kept only when it is a regular file,
    // which then reads and writes with blocking calls as usual.
    int flags = O_RDONLY;
    if (mode[0] == 'w')
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags = O_WRONLY | O_CREAT | O_APPEND;
    if (std::strchr(mode, '+') != nullptr)
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    const int fd = ::open(utf8Path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr)
        ::close(fd);
    return file;
}

bool identifyFile(std::FILE* file, FileIdentity& identity)
{
    struct stat st {};
    if (file == nullptr || ::fstat(::fileno(file), &st) != 0)
        return false;
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
    identity.bytes = static_cast<uint64_t>(st.st_size);
    identity.lastWrite = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool pathExists(const std::string& utf8Path)
{
    struct stat st {};
    return ::stat(utf8Path.c_str(), &st) == 0;
}

bool makeFolder(const std::string& utf8Path)
{
    if (::mkdir(utf8Path.c_str(), 0755) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && ::stat(utf8Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool replaceFile(const std::string& utf8Source, const std::string& utf8Target)
{
    return std::rename(utf8Source.c_str(), utf8Target.c_str()) == 0;
}

bool removeFile(const std::string& utf8Path)
{
    return ::unlink(utf8Path.c_str()) == 0;
}

unsigned long processId()
{
    return static_cast<unsigned long>(::getpid());
}

// flock, not fcntl: an fcntl lock belongs to the process, so two instances in one host would
// share it, and closing any other descriptor of the file would drop it.
LockFile openLockFile(const std::string& utf8Path)
{
    const int fd = ::open(utf8Path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return kNoLockFile;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNoLockFile;
    }
    return fd;
}

LockAttempt tryLockFile(LockFile lockFile)
{
    if (::flock(static_cast<int>(lockFile), LOCK_EX | LOCK_NB) == 0)
        return LockAttempt::Taken;
    return errno == EWOULDBLOCK || errno == EINTR ? LockAttempt::Busy : LockAttempt::Unavailable;
}

void closeLockFile(LockFile lockFile)
{
    if (lockFile != kNoLockFile)
        ::close(static_cast<int>(lockFile));
}

namespace {
constexpr size_t kHugePageBytes = size_t(2) << 20;
size_t roundedToHugePages(size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; }
} // namespace

void* allocateLargeBuffer(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const size_t length = roundedToHugePages(bytes);
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    ::madvise(memory, length, MADV_HUGEPAGE); // a hint: without huge pages the memory still works
#endif
    // Anonymous memory reads as zero; writing it now takes the page faults here, not later.
    auto* bytesOut = static_cast<volatile unsigned char*>(memory);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < length; at += page)
        bytesOut[at] = 0;
    return memory;
}

void releaseLargeBuffer(void* buffer, size_t bytes)
{
    if (buffer != nullptr)
        ::munmap(buffer, roundedToHugePages(bytes));
}

void preferHugePages(void* buffer, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    // madvise needs a page-aligned start; the part of the buffer from there on is advised.
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t aligned = (start + page - 1) / page * page;
    if (bytes > aligned - start)
        ::madvise(reinterpret_cast<void*>(aligned), bytes - (aligned - start), MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

std::string userDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        std::string base = xdg;
        if (base.back() != '/')
            base += '/';
        return base + "Wenola SF2/";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        std::string base = home;
        if (base.back() != '/')
            base += '/';
        return base + ".local/share/Wenola SF2/";
    }
    return "./Wenola SF2/";
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return {};
    std::string folder = home;
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

namespace {

// The full path of an executable found through PATH (an empty entry means the current folder),
// or an empty text.
std::string findProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string::size_type begin = 0;
    while (begin <= folders.size()) {
        std::string::size_type end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(begin, end - begin);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

} // namespace

bool openWebPage(const std::string& address)
{
    // The address is one argument of xdg-open; no shell ever sees it. The opener runs in a
    // grandchild that init adopts, because xdg-open may wait for the browser to close and the
    // editor must not wait for that; the short-lived middle child is reaped here.
    const std::string program = findProgram("xdg-open");
    if (program.empty())
        return false;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(address.c_str()), nullptr};

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execve(argv[0], argv, environ);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return errno == ECHILD; // the host ignores SIGCHLD: the child was reaped for us
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace wenola::platform
