/*
 * Loads binaries through LoadLibraryW and turns the wide command line into UTF-8 words. Text
 * crosses between UTF-8 and UTF-16 in both directions, each time with one call that measures and a
 * second that fills.
 */
#include "HostSystem.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>

namespace wenola::host {

const char* const SharedLibrary::bundleArchitecture = "x86_64-win";
const char* const SharedLibrary::bundleBinaryEnding = ".vst3";

namespace {
std::wstring widen(const std::string& utf8)
{
    // The length is given, so count covers the text alone, without a terminating zero; empty text
    // gives 0 and an empty result.
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(count > 0 ? count : 0), L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], count);
    return wide;
}
} // namespace

std::vector<std::string> commandLineWords(int, char**)
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> words;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return words;
    for (int i = 1; i < count; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // Length -1 makes the count include the terminating zero: "ab" needs 3 bytes. A failed
        // conversion still gets one byte, so pop_back has something to remove and the word is
        // empty.
        std::string word(std::size_t(bytes > 0 ? bytes : 1), '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &word[0], bytes, nullptr, nullptr);
        word.pop_back(); // the terminating zero
        words.push_back(word);
    }
    // The array and its strings are one block that LocalFree releases; words holds its own copies.
    LocalFree(wide);
    return words;
}

bool SharedLibrary::open(const std::string& utf8Path, std::string& error)
{
    close();
    handle_ = LoadLibraryW(widen(utf8Path).c_str());
    if (handle_ == nullptr) {
        error = "system error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

void SharedLibrary::close()
{
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

} // namespace wenola::host
