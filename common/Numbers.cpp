#include "common/Numbers.hpp"

#include <charconv>
#include <limits>
#include <locale>
#include <sstream>
#include <string_view>

namespace wenola {

namespace {
constexpr int kSignificantDigits = 6; // what "%g" gives
} // namespace

// to_chars with the general format and six digits is defined as printf's "%g" in the C locale,
// so the host's setlocale cannot turn the point into a comma.
void appendNumbers(std::string& text, const float* values, int count)
{
    char digits[32];
    for (int i = 0; i < count; ++i) {
        const auto result = std::to_chars(digits, digits + sizeof digits, double(values[i]),
                                          std::chars_format::general, kSignificantDigits);
        text.append(digits, result.ptr);
        text += ' ';
    }
}

namespace {
bool isClassicSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The characters that stream extraction of a float collects from at (white space already
// skipped): a sign, digits with at most one decimal point, and an exponent mark with its sign
// and digits once a digit came before it. Reading stops at the first character that does not
// fit. wellFormed tells whether they make a whole number (a digit, and digits after an
// exponent mark), which is when the stream accepts them.
size_t numberLength(std::string_view text, size_t at, bool& wellFormed)
{
    size_t end = at;
    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    bool mantissaDigits = false, point = false, exponent = false, exponentDigits = false;
    while (end < text.size()) {
        const char c = text[end];
        if (c >= '0' && c <= '9') {
            (exponent ? exponentDigits : mantissaDigits) = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && !exponent && mantissaDigits) {
            exponent = true;
            if (end + 1 < text.size() && (text[end + 1] == '+' || text[end + 1] == '-'))
                ++end;
        } else {
            break;
        }
        ++end;
    }
    wellFormed = mantissaDigits && (!exponent || exponentDigits);
    return end - at;
}

// One collected number as the classic locale's stream extraction converts it: false for a
// value outside float range (the stream then fails). from_chars rounds exactly as strtof does
// and knows no locale; a value it calls out of range (too large, or too small for a float,
// which the stream reads as 0 or a subnormal number) is left to the stream itself.
bool convertNumber(std::string_view number, float& value)
{
    const std::string_view digits = number[0] == '+' ? number.substr(1) : number;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size())
        return true;
    std::istringstream in{std::string(number)};
    in.imbue(std::locale::classic());
    return bool(in >> value);
}
} // namespace

// Reads as a stream imbued with the classic locale would, which reads numbers exactly like
// strtof in the "C" locale, but without a stream: files of many sets read in one pass.
int readNumbers(std::string_view text, float* values, int count)
{
    size_t at = 0;
    int read = 0;
    while (read < count) {
        while (at < text.size() && isClassicSpace(text[at]))
            ++at;
        bool wellFormed = false;
        const size_t length = numberLength(text, at, wellFormed);
        float value = 0.0f;
        if (!wellFormed || !convertNumber(text.substr(at, length), value))
            break;
        values[read++] = value;
        at += length;
    }
    return read;
}

int32_t parseLeadingInteger(const char* text)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        return int32_t(-value);
    return int32_t(value >= kLimit ? kLimit - 1 : value);
}

} // namespace wenola
