/*
 * Builds a complete float WAV image in memory and then hands it to writeBytes, which keeps the
 * byte layout apart from the disk access. floatWavBytes derives every size from the channel count
 * and the first channel's length, emits the header through the small put helpers, and fills the
 * samples in place behind it. The chunk sizes are computed before anything is written, so no field
 * is patched afterwards.
 */
#include "WavFile.hpp"

#include "BinaryFile.hpp"

#include <cstring>

namespace wenola::host {

namespace {
constexpr uint16_t ieeeFloatFormat = 3;
constexpr uint16_t bytesPerSample = 4;

// Shifting fixes the order as little-endian on any machine: 0x01020304 goes out as 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
// Copies exactly four characters and no terminator, so "fmt " needs its trailing space.
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
} // namespace

std::vector<uint8_t> floatWavBytes(const std::vector<std::vector<float>>& channels, uint32_t sampleRate)
{
    const auto channelCount = uint16_t(channels.size());
    const uint32_t frames = channels.empty() ? 0 : uint32_t(channels[0].size());
    const uint32_t dataBytes = frames * channelCount * bytesPerSample;
    constexpr uint32_t fmtBytes = 18;
    constexpr uint32_t factBytes = 4;

    std::vector<uint8_t> out;
    // 58 is the whole header: 12 for RIFF, its size and WAVE, 26 for fmt, 12 for fact, 8 for the
    // data chunk's head.
    out.reserve(58 + dataBytes);
    putTag(out, "RIFF");
    // Counts everything after this field, so it is 50 + dataBytes, eight less than the file's
    // length.
    put32(out, 4 + (8 + fmtBytes) + (8 + factBytes) + (8 + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtBytes);
    put16(out, ieeeFloatFormat);
    put16(out, channelCount);
    put32(out, sampleRate);
    put32(out, sampleRate * channelCount * bytesPerSample);
    put16(out, uint16_t(channelCount * bytesPerSample));
    put16(out, 8 * bytesPerSample);
    put16(out, 0); // no extension
    putTag(out, "fact");
    put32(out, factBytes);
    put32(out, frames);
    putTag(out, "data");
    put32(out, dataBytes);
    // The samples interleaved, little-endian, written in place (a byte at a time through
    // push_back cost more than a long render's synthesis took).
    const size_t header = out.size();
    out.resize(header + dataBytes);
    uint8_t* data = out.data() + header;
    for (uint32_t frame = 0; frame < frames; ++frame)
        for (const auto& channel : channels) {
            uint32_t bits;
            // memcpy takes the bit pattern without breaking the aliasing rules: 1.0f is
            // 0x3F800000, stored as 00 00 80 3F. The index is not checked, so no channel may be
            // shorter than the first.
            std::memcpy(&bits, &channel[frame], sizeof bits);
            for (int i = 0; i < 4; ++i)
                data[i] = uint8_t(bits >> (8 * i));
            data += 4;
        }
    return out;
}

bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t sampleRate)
{
    return writeBytes(path, floatWavBytes(channels, sampleRate));
}

} // namespace wenola::host
