// The one place that talks to the operating system. Every other file reaches files, folders,
// the display and the browser through these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace wenola::platform {

// Opens a file by UTF-8 path with a C stdio mode ("rb", "wb"). On Windows the path is converted
// to UTF-16 for the wide open; with narrowFallback a failed wide open is retried with the
// narrow call (used for reading only). Returns null on failure. Only regular files are opened:
// a folder, FIFO, named pipe, device or socket is refused at once, without waiting for a writer
// or reader at its other end, and errno is then EINVAL. Any thread.
std::FILE* openFile(const std::string& utf8Path, const char* mode, bool narrowFallback);

// What tells an open file apart from every other file and from itself before a change: the
// volume and the file's number on it (device and inode on POSIX; volume serial number and file
// index on Windows), its length and its last write time (nanoseconds on POSIX, 100-ns units on
// Windows). A file rewritten, replaced or truncated has another identity, except one rewritten
// in place to the same length within one tick of the file system's clock.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t bytes = 0;
    int64_t lastWrite = 0;
    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && file == other.file && bytes == other.bytes && lastWrite == other.lastWrite;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of a file opened by openFile; false when the system cannot tell it. Any thread
// but audio.
bool identifyFile(std::FILE* file, FileIdentity& identity);

// True when anything (a file of any kind, a folder) is at the path now. Any thread but audio.
bool pathExists(const std::string& utf8Path);

// Creates one folder; an existing folder is fine. Returns true when the folder exists afterwards.
bool makeFolder(const std::string& utf8Path);

// Replaces target by source in one step (source is written beside the target first), so a crash
// never leaves a half-written target. Returns false when the rename failed.
bool replaceFile(const std::string& utf8Source, const std::string& utf8Target);

// Deletes a file; false when it could not. Any thread but audio.
bool removeFile(const std::string& utf8Path);

// This process's id, which no other running process shares. Any thread.
unsigned long processId();

// A lock that every instance of the user, in this process or any other, takes on the same lock
// file: an advisory, exclusive lock (flock on POSIX, LockFileEx on Windows) that belongs to one
// opening of the file, so two instances in one host exclude each other as two hosts do, and that
// the system drops when its holder ends, even by a crash. Any thread but audio.
using LockFile = intptr_t;
constexpr LockFile kNoLockFile = -1;
enum class LockAttempt {
    Taken,      // this opening holds the lock now
    Busy,       // another opening holds it; try again later
    Unavailable // the file system offers no locks there
};
// Opens the lock file, creating it when missing; kNoLockFile when it cannot be opened (a
// read-only folder, something other than a regular file at the path).
LockFile openLockFile(const std::string& utf8Path);
// Tries to take the exclusive lock without waiting.
LockAttempt tryLockFile(LockFile lockFile);
// Closes the lock file, which releases its lock.
void closeLockFile(LockFile lockFile);

// Zero-filled memory for large set-up buffers (tens of megabytes of convolution spectra), backed
// by huge pages where the system offers them so that touching it costs a few page faults instead
// of thousands. Every page is touched before it is returned, so later use never faults. Returns
// null when the memory cannot be had. Any thread but audio; the release may happen anywhere.
void* allocateLargeBuffer(size_t bytes);
void releaseLargeBuffer(void* buffer, size_t bytes);

// A hint that a large buffer allocated elsewhere should be backed by huge pages, so filling it
// takes few page faults. Harmless where the system has no such pages. Any thread but audio.
void preferHugePages(void* buffer, size_t bytes);

// The per-user data folder, with a trailing separator. Not created here.
// Windows: %APPDATA% (or ".") + "\Wenola SF2\"; Linux: $XDG_DATA_HOME/Wenola SF2/, else
// $HOME/.local/share/Wenola SF2/, else ./Wenola SF2/.
std::string userDataFolder();

// The user's home folder with a trailing separator, or an empty text when unknown.
// Windows: %USERPROFILE%; Linux: $HOME.
std::string homeFolder();

// Window calls, editor thread only. On Linux they live in the library wenola_platform_x11
// (PlatformX11.cpp), which only the editor links, so the core library needs no X11.

// Dots per inch of the display that shows the native window, or 0 when unknown.
// Windows: the window's DPI; Linux: the X resource Xft.dpi of the display.
double displayDpi(uintptr_t nativeWindow);

// Gives the native window the keyboard focus.
void focusWindow(uintptr_t nativeWindow);

// Opens an address in the system browser without a shell and without waiting for the browser.
// Returns false when nothing started. Any thread but audio.
bool openWebPage(const std::string& address);

} // namespace wenola::platform
