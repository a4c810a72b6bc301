/*
 * Converts text between UTF-16 and UTF-8 and renders class identifiers for display. Both
 * directions walk the input once, join or split surrogate pairs for characters above U+FFFF, and
 * put U+FFFD where they find a malformed sequence, so damaged text gives a visible mark instead of
 * an error. Identifiers are read as four words and shown both as characters and as hex bytes.
 */
#include "Text.hpp"

#include <cstdio>

namespace wenola::host {

namespace {
constexpr char32_t replacementCharacter = 0xFFFD;

// Picks the shortest form by value and spreads the bits six at a time over the continuation bytes.
// For example U+00E9 is written as C3 A9.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
} // namespace

std::string utf8FromUtf16(const int16_t* text, std::size_t maxUnits)
{
    std::string out;
    for (std::size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        // Goes through uint16_t first, because a negative int16_t would otherwise be sign-extended
        // and miss the surrogate ranges.
        const char32_t unit = uint16_t(text[i]);
        // The bound on i + 1 keeps the look-ahead inside the field when a high surrogate is its
        // last unit. The pair D83D DE00 becomes 0x10000 + 0xF400 + 0x200, which is U+1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < maxUnits) {
            const char32_t low = uint16_t(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Any surrogate that gets here has no partner. Only that one unit is replaced; the unit
        // after it is examined in the next round.
        appendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? replacementCharacter : unit);
    }
    return out;
}

std::u16string utf16FromUtf8(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = uint8_t(text[i]);
        // The leading bits give the number of bytes that follow. A continuation byte in first
        // place, or a byte from 0xF8 up, gives -1.
        const int extra = byte < 0x80 ? 0 : (byte >> 5) == 6 ? 1 : (byte >> 4) == 14 ? 2 : (byte >> 3) == 30 ? 3 : -1;
        // For a multi-byte start this catches a sequence cut off by the end of the text, so the
        // reads of i + k below stay in range. For a single byte the added 1 makes the test false.
        if (extra < 0 || i + std::size_t(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
            out += char16_t(replacementCharacter);
            ++i;
            continue;
        }
        // The mask keeps the payload of the first byte: 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes.
        char32_t c = extra == 0 ? byte : byte & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = uint8_t(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += char16_t(replacementCharacter);
            // Moves on by one byte only, so the byte that broke the sequence is decoded by itself:
            // C3 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        i += std::size_t(extra) + 1;
        if (c >= 0x10000) {
            // The reverse of the pairing above: U+1F600 leaves 0xF600, which splits into D83D and
            // DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::array<uint32_t, 4> classIdWords(const v3_tuid id)
{
    std::array<uint32_t, 4> words{};
    // Copying the bytes avoids an unaligned read through a cast pointer, and makes the word values
    // depend on the machine's byte order.
    std::memcpy(words.data(), id, sizeof(v3_tuid));
    return words;
}

std::string classIdText(const v3_tuid id)
{
    std::string text;
    for (const uint32_t word : classIdWords(id)) {
        if (!text.empty())
            text += '|';
        // Takes the top byte of the word first, the same order in which fourChars packs its
        // characters. Bytes outside printable ASCII show as a dot.
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = char((word >> shift) & 0xFF);
            text += (c >= 0x20 && c < 0x7F) ? c : '.';
        }
    }
    text += " (";
    // The hex digits follow the bytes in memory, not the word values, so on a little-endian
    // machine each group of four runs opposite to the characters before it.
    for (std::size_t i = 0; i < sizeof(v3_tuid); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", unsigned(id[i]));
        text += hex;
    }
    return text + ")";
}

} // namespace wenola::host
