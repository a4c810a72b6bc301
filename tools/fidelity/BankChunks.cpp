/*
 * Indexes an SF2 image by chunk name, storing offsets into it and not copies. After the header
 * check, bankChunks clears the map and walk fills it, calling itself for the contents of each
 * LIST.
 */
#include "BankChunks.hpp"

#include "banks/Sf2Format.hpp"

#include <algorithm>

namespace wenola::fidelity {

namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kListTypeBytes = 4;
constexpr size_t kRiffHeaderBytes = 12;

void walk(const std::vector<uint8_t>& image, size_t begin, size_t end, std::map<std::string, ChunkSpan>& chunks)
{
    size_t at = begin;
    while (at + kChunkHeaderBytes <= end) {
        const std::string name(reinterpret_cast<const char*>(&image[at]), 4);
        // A size reaching past the enclosing end is cut: 100 with 40 bytes left becomes 40.
        const size_t size = std::min<size_t>(readU32(&image[at + 4]), end - at - kChunkHeaderBytes);
        const size_t data = at + kChunkHeaderBytes;
        if (name == "LIST" && size >= kListTypeBytes)
            walk(image, data + kListTypeBytes, data + size, chunks);
        else
            chunks.emplace(name, ChunkSpan{data, size});
        // RIFF pads odd sizes to even: 5 bytes at offset 20 put the next header at 26.
        at = data + size + (size & 1);
    }
}

} // namespace

bool bankChunks(const std::vector<uint8_t>& image, std::map<std::string, ChunkSpan>& chunks, std::string& error)
{
    if (image.size() < kRiffHeaderBytes || readU32(image.data()) != fourCc("RIFF") ||
        readU32(&image[8]) != fourCc("sfbk")) {
        error = "not an SF2 bank (no RIFF sfbk header)";
        return false;
    }
    chunks.clear();
    walk(image, kRiffHeaderBytes, std::min<size_t>(image.size(), size_t(readU32(&image[4])) + kChunkHeaderBytes),
         chunks);
    return true;
}

} // namespace wenola::fidelity
