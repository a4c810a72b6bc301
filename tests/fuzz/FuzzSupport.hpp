// What the fuzz targets share: a private working folder with small fixture banks, the data
// folder pointed into it, and a reader that takes typed values off the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace wenola::fuzz {

// Once per process: makes a fresh folder under the system's temporary folder, makes it the
// working folder (so inputs can name the fixture banks "a.sf2", "b.sf2", "c.sf2" by relative
// path), points the per-user data folder at its "data" folder and writes the fixture banks:
// a.sf2 one preset, b.sf2 three presets on two instruments, c.sf2 not a bank.
void prepareWorkFolder();

// Writes bytes to path, replacing it; aborts when it cannot (the fuzzer's own fault).
void writeBytes(const std::string& path, const uint8_t* data, size_t size);

// Takes values off the input from the front; past the end every value is 0 / empty.
class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : at(data), left(size) {}
    bool empty() const { return left == 0; }
    size_t remaining() const { return left; }
    uint8_t byte()
    {
        if (left == 0)
            return 0;
        --left;
        return *at++;
    }
    uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    float rawFloat() // any bit pattern: NaN, infinities and subnormal numbers included
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Up to the next 0 byte (taken) or the end.
    std::string text()
    {
        const void* zero = std::memchr(at, 0, left);
        const size_t length = zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - at) : left;
        std::string piece(reinterpret_cast<const char*>(at), length);
        at += length;
        left -= length;
        if (left > 0)
            ++at, --left;
        return piece;
    }
    std::string rest()
    {
        std::string piece(reinterpret_cast<const char*>(at), left);
        at += left;
        left = 0;
        return piece;
    }

private:
    const uint8_t* at;
    size_t left;
};

} // namespace wenola::fuzz
