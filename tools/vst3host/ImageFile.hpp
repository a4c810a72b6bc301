// Writes 8-bit RGB pictures as PNG (uncompressed deflate blocks, so no compression library is
// needed) or as binary PPM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wenola::host {

// rgb holds width * height * 3 bytes, rows from the top.
std::vector<uint8_t> pngBytes(int width, int height, const std::vector<uint8_t>& rgb);
std::vector<uint8_t> ppmBytes(int width, int height, const std::vector<uint8_t>& rgb);

// PPM when the path ends in ".ppm", else PNG. Returns false when the file cannot be written.
bool writeImage(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

// The CRC-32 PNG chunks carry (ISO 3309 polynomial), exposed for tests.
uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0);

} // namespace wenola::host
