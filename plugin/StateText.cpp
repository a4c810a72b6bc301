#include "plugin/StateText.hpp"

#include "common/Numbers.hpp"

#include <cstdio>

namespace wenola {

std::string formatSettingsText(const float (&values)[kSettingCount])
{
    std::string text;
    appendNumbers(text, values, kSettingCount);
    return text;
}

int parseSettingsText(const std::string& text, float (&values)[kSettingCount])
{
    return readNumbers(text, values, kSettingCount);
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
