/*
 * Loads a whole WAV file, walks its chunks to find the format and the sample data, and then
 * decodes each frame into two float channels. Decoding waits until the walk is over, so the chunks
 * may come in either order.
 */
#include "WavInput.hpp"

#include "BinaryFile.hpp"
#include "banks/Sf2Format.hpp"

#include <cstring>

namespace wenola::fidelity {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// An extensible header names its real format in the first two bytes found here, which replace the
// generic code.
constexpr size_t kExtensibleSubformatOffset = 24; // within "fmt "

float sampleAt(const uint8_t* p, uint16_t format, uint16_t bits)
{
    if (format == kFormatFloat && bits == 32) {
        float value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    if (bits == 16)
        return float(readI16(p)) / 32768.0f;
    if (bits == 24) {
        // The three bytes go into the top of the word so that the shift down extends the sign: FF
        // FF FF becomes -1, not 16777215.
        const int32_t value = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(value) / 8388608.0f;
    }
    return float(double(int32_t(readU32(p))) / 2147483648.0);
}

} // namespace

bool readWavFile(const std::string& path, StereoSound& sound, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!host::readBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    if (bytes.size() < 12 || readU32(bytes.data()) != fourCc("RIFF") || readU32(&bytes[8]) != fourCc("WAVE")) {
        error = path + ": not a WAV file";
        return false;
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t name = readU32(&bytes[at]);
        // A chunk that claims more than the file holds is cut to the bytes that remain, so the
        // body never runs past the end.
        const size_t size = std::min<size_t>(readU32(&bytes[at + 4]), bytes.size() - at - 8);
        const uint8_t* body = &bytes[at + 8];
        if (name == fourCc("fmt ") && size >= 16) {
            format = readU16(body);
            channels = readU16(body + 2);
            rate = readU32(body + 4);
            bits = readU16(body + 14);
            if (format == kFormatExtensible && size >= kExtensibleSubformatOffset + 2)
                format = readU16(body + kExtensibleSubformatOffset);
        } else if (name == fourCc("data")) {
            data = body;
            dataBytes = size;
        }
        // RIFF chunks are padded to an even length: one of 5 bytes takes 6.
        at += 8 + size + (size & 1);
    }
    // These checks also ensure that frameBytes below is not zero.
    const bool known = (format == kFormatFloat && bits == 32) || (format == kFormatPcm && (bits == 16 || bits == 24 || bits == 32));
    if (!known || channels == 0 || rate == 0 || data == nullptr) {
        error = path + ": not a float or PCM WAV file with samples";
        return false;
    }
    const size_t frameBytes = size_t(channels) * bits / 8;
    const size_t frames = dataBytes / frameBytes;
    sound.sampleRateHz = rate;
    sound.left.resize(frames);
    sound.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = data + i * frameBytes;
        sound.left[i] = sampleAt(frame, format, bits);
        // Channels after the second are ignored.
        sound.right[i] = channels > 1 ? sampleAt(frame + bits / 8, format, bits) : sound.left[i];
    }
    return true;
}

} // namespace wenola::fidelity
