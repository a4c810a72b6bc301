/*
 * Lowers the level of a bank by scaling its sample data in place, leaving chunk sizes and offsets
 * unchanged. The checks come before the first write, so a failed call does not alter the image.
 */
#include "QuietBank.hpp"

#include "BankChunks.hpp"
#include "banks/Sf2Format.hpp"

#include <algorithm>
#include <cmath>

namespace wenola::fidelity {

bool makeBankQuieter(std::vector<uint8_t>& image, double decibels, std::string& error)
{
    std::map<std::string, ChunkSpan> chunks;
    if (!bankChunks(image, chunks, error))
        return false;
    const auto found = chunks.find("smpl");
    if (found == chunks.end()) {
        error = "the bank has no sample chunk (smpl)";
        return false;
    }
    const ChunkSpan samples = found->second;
    const auto wideChunk = chunks.find("sm24");
    // A positive figure attenuates: 20 dB gives a gain of 0.1.
    const double gain = std::pow(10.0, -decibels / 20.0);
    const size_t count = samples.size / 2;
    // The extension holds one low byte per sample; one of another length is not used by players.
    const bool wide = wideChunk != chunks.end() && wideChunk->second.size >= count && wideChunk->second.size <= count + 1;
    const size_t low = wide ? wideChunk->second.offset : 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* high = &image[samples.offset + 2 * i];
        // The high part carries the sign and the low byte is added unsigned: -1 and 128 give -256
        // + 128 = -128.
        const double value = wide ? double(readI16(high)) * 256.0 + image[low + i] : double(readI16(high));
        const double limit = wide ? 8388607.0 : 32767.0;
        const long scaled = std::lround(std::clamp(value * gain, -limit - 1.0, limit));
        // The floor matches that split: -13 becomes -1 and 243, and -256 + 243 is -13 again.
        const long top = wide ? (scaled >> 8) : scaled; // arithmetic shift: floor for negatives
        high[0] = uint8_t(top & 0xFF);
        high[1] = uint8_t((top >> 8) & 0xFF);
        if (wide)
            image[low + i] = uint8_t(scaled & 0xFF);
    }
    return true;
}

} // namespace wenola::fidelity
