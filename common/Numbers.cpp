#include "common/Numbers.hpp"

#include <charconv>
#include <limits>
#include <locale>
#include <sstream>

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

// A stream imbued with the classic locale reads numbers exactly like strtof in the "C" locale.
int readNumbers(const std::string& text, float* values, int count)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    int read = 0;
    while (read < count) {
        float v = 0.0f;
        if (!(in >> v))
            break;
        values[read++] = v;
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
