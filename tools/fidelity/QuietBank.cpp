#include "QuietBank.hpp"

#include "banks/Sf2Format.hpp"

#include <algorithm>
#include <cmath>

namespace wenola::fidelity {

namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kListTypeBytes = 4;

struct Found {
    size_t offset = 0, size = 0;
    bool present = false;
};

// Walks the chunks in [begin, end), entering lists; keeps the first "smpl" and "sm24".
void findSampleChunks(const std::vector<uint8_t>& image, size_t begin, size_t end, Found& samples, Found& extension)
{
    size_t at = begin;
    while (at + kChunkHeaderBytes <= end) {
        const uint32_t name = readU32(&image[at]);
        const size_t size = std::min<size_t>(readU32(&image[at + 4]), end - at - kChunkHeaderBytes);
        const size_t data = at + kChunkHeaderBytes;
        if (name == fourCc("LIST") && size >= kListTypeBytes)
            findSampleChunks(image, data + kListTypeBytes, data + size, samples, extension);
        else if (name == fourCc("smpl") && !samples.present)
            samples = {data, size, true};
        else if (name == fourCc("sm24") && !extension.present)
            extension = {data, size, true};
        at = data + size + (size & 1);
    }
}

} // namespace

bool makeBankQuieter(std::vector<uint8_t>& image, double decibels, std::string& error)
{
    if (image.size() < 12 || readU32(image.data()) != fourCc("RIFF") || readU32(&image[8]) != fourCc("sfbk")) {
        error = "not an SF2 bank (no RIFF sfbk header)";
        return false;
    }
    const size_t end = std::min<size_t>(image.size(), size_t(readU32(&image[4])) + kChunkHeaderBytes);
    Found samples, extension;
    findSampleChunks(image, 12, end, samples, extension);
    if (!samples.present) {
        error = "the bank has no sample chunk (smpl)";
        return false;
    }
    const double gain = std::pow(10.0, -decibels / 20.0);
    const size_t count = samples.size / 2;
    // The extension holds one low byte per sample; one of another length is not used by players.
    const bool wide = extension.present && extension.size >= count && extension.size <= count + 1;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* high = &image[samples.offset + 2 * i];
        const double value = wide ? double(readI16(high)) * 256.0 + image[extension.offset + i] : double(readI16(high));
        const double limit = wide ? 8388607.0 : 32767.0;
        const long scaled = std::lround(std::clamp(value * gain, -limit - 1.0, limit));
        const long top = wide ? (scaled >> 8) : scaled; // arithmetic shift: floor for negatives
        high[0] = uint8_t(top & 0xFF);
        high[1] = uint8_t((top >> 8) & 0xFF);
        if (wide)
            image[extension.offset + i] = uint8_t(scaled & 0xFF);
    }
    return true;
}

} // namespace wenola::fidelity
