// An open file read at 64-bit positions, closed on every way out. Any thread.
#pragma once

#include "platform/Platform.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace wenola {

class InputFile {
public:
    explicit InputFile(const std::string& path) : file_(platform::openFile(path, "rb", true)) {}
    ~InputFile()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    bool seek(int64_t position)
    {
#ifdef _WIN32
        return _fseeki64(file_, position, SEEK_SET) == 0;
#else
        return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
    }

    // The file's length in bytes, or -1 when it cannot be measured.
    int64_t size()
    {
#ifdef _WIN32
        if (_fseeki64(file_, 0, SEEK_END) != 0)
            return -1;
        const int64_t end = _ftelli64(file_);
#else
        if (fseeko(file_, 0, SEEK_END) != 0)
            return -1;
        const int64_t end = ftello(file_);
#endif
        return seek(0) ? end : -1;
    }

    // The identity of the file that is open; false when the system cannot tell it.
    bool identify(platform::FileIdentity& identity) const { return platform::identifyFile(file_, identity); }

    size_t read(void* into, size_t bytes) { return std::fread(into, 1, bytes, file_); }

    // Reads bytes at a position; the count actually read, 0 when the seek fails.
    size_t readAt(int64_t position, void* into, size_t bytes) { return seek(position) ? read(into, bytes) : 0; }

private:
    std::FILE* file_;
};

} // namespace wenola
