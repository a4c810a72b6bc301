// Writes interleaved 32-bit float WAV files (format tag 3, with the "fact" chunk float WAV
// files carry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wenola::host {

// channels holds one vector per channel, all the same length. Returns false when the file
// cannot be written.
bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t sampleRate);

// The complete file image, for writing or for checking.
std::vector<uint8_t> floatWavBytes(const std::vector<std::vector<float>>& channels, uint32_t sampleRate);

} // namespace wenola::host
