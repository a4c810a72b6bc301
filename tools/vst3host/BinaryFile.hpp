// Whole-file reading and writing of bytes for the host's outputs (WAV, pictures, chunks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wenola::host {

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

// Reading stops once more than limit bytes are in (a device or a damaged file can be endless):
// the caller sees bytes.size() > limit.
inline bool readBytes(const std::string& path, std::vector<uint8_t>& bytes, std::size_t limit = SIZE_MAX)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.clear();
    char block[1 << 16];
    while (bytes.size() <= limit && (in.read(block, sizeof block) || in.gcount() > 0))
        bytes.insert(bytes.end(), block, block + in.gcount());
    return !in.bad();
}

} // namespace wenola::host
