#include "platform/Platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <cwchar>

namespace wenola::platform {

namespace {

// UTF-8 to UTF-16; empty when the text is empty or not valid UTF-8.
std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (count <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0], count);
    return wide;
}

std::string narrow(const wchar_t* wide)
{
    const int count = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (count <= 1)
        return {};
    std::string utf8(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], count, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(count) - 1); // without the terminating zero
    return utf8;
}

// The file is opened with CreateFileW and kept only when it is a file on a disk: a named pipe,
// a console or another device (GetFileType answers PIPE or CHAR) would make a read wait for its
// other end, and a folder is no file. Then it becomes a C stream with the mode's access.
// errno is EINVAL after a refusal and 0 after any other failure.
std::FILE* openRegularFile(const std::wstring& widePath, const char* mode)
{
    errno = 0;
    const bool plus = std::strchr(mode, '+') != nullptr;
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int flags = plus ? _O_RDWR : _O_RDONLY;
    if (mode[0] == 'w') {
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        flags = plus ? _O_RDWR : _O_WRONLY;
    } else if (mode[0] == 'a') {
        access = FILE_APPEND_DATA;
        disposition = OPEN_ALWAYS;
        flags = (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
    }
    if (plus)
        access |= GENERIC_READ | GENERIC_WRITE;
    if (std::strchr(mode, 'b') != nullptr)
        flags |= _O_BINARY;
    // Sharing deletion lets another instance rename a new list over a file this one reads.
    const HANDLE handle = CreateFileW(widePath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        errno = EINVAL;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr)
        _close(fd); // closes the handle too
    return file;
}

} // namespace

std::FILE* openFile(const std::string& utf8Path, const char* mode, bool narrowFallback)
{
    const std::wstring widePath = widen(utf8Path);
    std::FILE* file = widePath.empty() ? nullptr : openRegularFile(widePath, mode);
    if (file != nullptr || !narrowFallback || utf8Path.empty() || errno == EINVAL)
        return file;
    // The bytes read in the system's code page instead, as the narrow C open would take them; the
    // file is kept only when it is a regular one by the same test.
    const int count = MultiByteToWideChar(CP_ACP, 0, utf8Path.data(), static_cast<int>(utf8Path.size()), nullptr, 0);
    if (count <= 0)
        return nullptr;
    std::wstring systemPath(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_ACP, 0, utf8Path.data(), static_cast<int>(utf8Path.size()), &systemPath[0], count);
    return openRegularFile(systemPath, mode);
}

bool identifyFile(std::FILE* file, FileIdentity& identity)
{
    if (file == nullptr)
        return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.bytes = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.lastWrite = int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    return true;
}

bool pathExists(const std::string& utf8Path)
{
    const std::wstring widePath = widen(utf8Path);
    return !widePath.empty() && GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFolder(const std::string& utf8Path)
{
    const std::wstring widePath = widen(utf8Path);
    if (widePath.empty())
        return false;
    if (_wmkdir(widePath.c_str()) == 0)
        return true;
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool replaceFile(const std::string& utf8Source, const std::string& utf8Target)
{
    const std::wstring source = widen(utf8Source);
    const std::wstring target = widen(utf8Target);
    if (source.empty() || target.empty())
        return false;
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const std::string& utf8Path)
{
    const std::wstring widePath = widen(utf8Path);
    return !widePath.empty() && DeleteFileW(widePath.c_str()) != 0;
}

unsigned long processId()
{
    return static_cast<unsigned long>(GetCurrentProcessId());
}

// LockFileEx locks belong to the handle, so two instances in one host exclude each other.
LockFile openLockFile(const std::string& utf8Path)
{
    const std::wstring widePath = widen(utf8Path);
    if (widePath.empty())
        return kNoLockFile;
    const HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kNoLockFile;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return kNoLockFile;
    }
    return reinterpret_cast<LockFile>(handle);
}

LockAttempt tryLockFile(LockFile lockFile)
{
    OVERLAPPED firstByte{};
    if (LockFileEx(reinterpret_cast<HANDLE>(lockFile), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &firstByte))
        return LockAttempt::Taken;
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockAttempt::Busy : LockAttempt::Unavailable;
}

void closeLockFile(LockFile lockFile)
{
    if (lockFile != kNoLockFile)
        CloseHandle(reinterpret_cast<HANDLE>(lockFile));
}

void* allocateLargeBuffer(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    // Committed pages read as zero; writing one byte of each takes the page faults now.
    void* memory = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr)
        return nullptr;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    auto* bytesOut = static_cast<volatile unsigned char*>(memory);
    for (size_t at = 0; at < bytes; at += info.dwPageSize)
        bytesOut[at] = 0;
    return memory;
}

void releaseLargeBuffer(void* buffer, size_t)
{
    if (buffer != nullptr)
        VirtualFree(buffer, 0, MEM_RELEASE);
}

void preferHugePages(void*, size_t)
{
    // Large pages need a privilege ordinary users lack; the pool stays on normal pages.
}

std::string userDataFolder()
{
    const wchar_t* appData = _wgetenv(L"APPDATA");
    std::string base = appData != nullptr ? narrow(appData) : std::string();
    if (base.empty())
        base = ".";
    return base + "\\Wenola SF2\\";
}

std::string homeFolder()
{
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    std::string folder = profile != nullptr ? narrow(profile) : std::string();
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    return folder;
}

double displayDpi(uintptr_t nativeWindow)
{
    // GetDpiForWindow exists from Windows 10 1607 on; older systems report "unknown".
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    if (nativeWindow == 0)
        return 0.0;
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr)
        return 0.0;
    const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    if (getDpiForWindow == nullptr)
        return 0.0;
    return static_cast<double>(getDpiForWindow(reinterpret_cast<HWND>(nativeWindow)));
}

void focusWindow(uintptr_t nativeWindow)
{
    if (nativeWindow != 0)
        SetFocus(reinterpret_cast<HWND>(nativeWindow));
}

bool openWebPage(const std::string& address)
{
    const std::wstring wideAddress = widen(address);
    if (wideAddress.empty())
        return false;
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", wideAddress.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace wenola::platform
