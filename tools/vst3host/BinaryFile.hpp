// Whole-file reading and writing of bytes for the host's inputs and outputs (WAV, pictures,
// chunks, MIDI files), by UTF-8 path through the platform layer (wide opens on Windows).
#pragma once

#include "platform/Platform.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wenola::host {

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = platform::openFile(path, "wb", false);
    if (file == nullptr)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Reading stops once more than limit bytes are in (a device or a damaged file can be endless):
// the caller sees bytes.size() > limit.
inline bool readBytes(const std::string& path, std::vector<uint8_t>& bytes, std::size_t limit = SIZE_MAX)
{
    std::FILE* file = platform::openFile(path, "rb", true);
    if (file == nullptr)
        return false;
    bytes.clear();
    uint8_t buffer[65536];
    std::size_t count;
    while (bytes.size() <= limit && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + count);
    const bool complete = std::ferror(file) == 0;
    std::fclose(file);
    return complete;
}

// The error line for a file readBytes has just failed to read. A path that is there but is no
// regular file (a folder, FIFO, device or socket) was refused at once rather than waited on, and
// the line says so.
inline std::string cannotReadLine(const std::string& path)
{
    const bool notRegular = errno == EINVAL;
    return "error: cannot read " + path
        + (notRegular ? ": not a regular file (a folder, FIFO, device or socket is never read)" : "") + "\n";
}

} // namespace wenola::host
