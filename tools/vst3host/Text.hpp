// Text conversions between the plug-in's UTF-16 strings and our UTF-8, and printable forms of
// VST3 class identifiers.
#pragma once

#include "Vst3.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wenola::host {

// UTF-16 (stopping at the first 0 or after maxUnits) to UTF-8. Unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(const int16_t* text, std::size_t maxUnits);
std::u16string utf16FromUtf8(const std::string& text);

// Fixed-size char field (factory strings) to std::string, stopping at 0 or the field's end.
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

// The four 32-bit words a class id is built from, in the order the framework writes them
// (the id's bytes read as native words).
std::array<uint32_t, 4> classIdWords(const v3_tuid id);

// 'WSf2' style four-character constant as a number, first character in the top byte.
constexpr uint32_t fourChars(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// "DPF |clas|WSf2|Tvrd (44504620...)": each word as four characters when printable, then hex.
std::string classIdText(const v3_tuid id);

} // namespace wenola::host
