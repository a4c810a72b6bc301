/*
 * Builds a whole picture file in memory and writes it in one go, with the format chosen by the
 * path's ending. For PNG the rows become scanlines, the scanlines a zlib stream, and the stream
 * the data of a chunk framed by its length and CRC. PPM is a short text header followed by the
 * same bytes unchanged.
 */
#include "ImageFile.hpp"

#include "BinaryFile.hpp"

#include <algorithm>
#include <array>

namespace wenola::host {

namespace {
// A stored block gives its length in 16 bits, so it can carry no more than this.
constexpr std::size_t maxStoredBlock = 65535;
// The largest prime below 65536, so each of the two Adler-32 sums fits 16 bits.
constexpr uint32_t adlerModulus = 65521;

void put32BigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// The length counts the data alone, but the CRC covers type and data, so start is taken after the
// length is out. type must hold four characters.
void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32BigEndian(out, uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32BigEndian(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    std::size_t offset = 0;
    // Tested at the end so that empty input still gets its one final block of length 0. 150000
    // bytes become blocks of 65535, 65535 and 18930.
    do {
        const std::size_t length = std::min(maxStoredBlock, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        // The length again with its bits inverted, low byte first: 18930 is 0x49F2, so F2 49 is
        // followed by 0D B6.
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), raw.begin() + std::ptrdiff_t(offset), raw.begin() + std::ptrdiff_t(offset + length));
        offset += length;
    } while (offset < raw.size());
    // The Adler-32 sum runs over the raw bytes, without the block headers. A single byte 5 gives a
    // = 6 and b = 6.
    uint32_t a = 1, b = 0;
    for (const uint8_t byte : raw) {
        a = (a + byte) % adlerModulus;
        b = (b + a) % adlerModulus;
    }
    put32BigEndian(out, (b << 16) | a);
    return out;
}
} // namespace

uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc)
{
    // Built once, on the first call: the effect of eight bit steps for each byte value, so the
    // loop below needs one lookup per byte.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting on entry and on exit lets a result be passed back in as crc to continue over the
    // next piece of data. With size 0 crc comes back unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> pngBytes(int width, int height, const std::vector<uint8_t>& rgb)
{
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(std::begin(signature), std::end(signature));

    std::vector<uint8_t> header;
    put32BigEndian(header, uint32_t(width));
    put32BigEndian(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
    putChunk(out, "IHDR", header);

    const std::size_t rowBytes = std::size_t(width) * 3;
    std::vector<uint8_t> raw;
    // Each row carries a filter byte in front: 2 by 2 pixels take (6 + 1) * 2 = 14 bytes.
    raw.reserve((rowBytes + 1) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter on this row
        const auto row = rgb.begin() + std::ptrdiff_t(rowBytes * std::size_t(y));
        raw.insert(raw.end(), row, row + std::ptrdiff_t(rowBytes));
    }
    putChunk(out, "IDAT", storedZlib(raw));
    putChunk(out, "IEND", {});
    return out;
}

std::vector<uint8_t> ppmBytes(int width, int height, const std::vector<uint8_t>& rgb)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

bool writeImage(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    // The size test keeps the subtraction from wrapping on short paths. Case counts: a path in
    // ".PPM" gives a PNG.
    const bool ppm = path.size() >= 4 && path.compare(path.size() - 4, 4, ".ppm") == 0;
    return writeBytes(path, ppm ? ppmBytes(width, height, rgb) : pngBytes(width, height, rgb));
}

} // namespace wenola::host
