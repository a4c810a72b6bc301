#include "plugin/StateText.hpp"

#include <cctype>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

namespace wenola {

// Streams imbued with the classic locale format and read numbers exactly like "%g" and strtof
// in the "C" locale, and unlike snprintf they ignore whatever setlocale the host made.
std::string formatSettingsText(const float (&values)[kSettingCount])
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    for (float v : values)
        out << v << ' ';
    return out.str();
}

int parseSettingsText(const std::string& text, float (&values)[kSettingCount])
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    int count = 0;
    while (count < kSettingCount) {
        float v = 0.0f;
        if (!(in >> v))
            break;
        values[count++] = v;
    }
    return count;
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

bool parseDrawerLine(const std::string& line, DrawerLine& out)
{
    const size_t last = line.rfind('|');
    if (last == std::string::npos || last == 0)
        return false;
    const size_t before = line.rfind('|', last - 1);
    if (before == std::string::npos)
        return false;
    out.path = line.substr(0, before);
    // The text between the separators ends at the next "|", where the reading stops anyway.
    out.bankNumber = parseLeadingInteger(line.c_str() + before + 1);
    out.programNumber = parseLeadingInteger(line.c_str() + last + 1);
    return true;
}

std::string formatDrawerLine(const std::string& path, int32_t bankNumber, int32_t programNumber)
{
    char numbers[32]; // "|%d|%d" with two 32-bit integers always fits
    std::snprintf(numbers, sizeof numbers, "|%d|%d", int(bankNumber), int(programNumber));
    return path + numbers;
}

} // namespace wenola
