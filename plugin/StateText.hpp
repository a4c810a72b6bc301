// The plug-in state's text forms, independent of the instance: the settings numbers and the
// drawer lines. Host thread.
#pragma once

#include "common/Settings.hpp"

#include <cstdint>
#include <string>

namespace wenola {

// Every value written with "%g " in the C conventions ("." as decimal point), whatever the
// process locale is.
std::string formatSettingsText(const float (&values)[kSettingCount]);

// Reads whitespace-separated numbers in the C conventions into values[0..] and returns how many
// were read. Reading stops at the first token that is not a number (or lies outside float
// range) and after kSettingCount numbers; values past the count read are left untouched.
int parseSettingsText(const std::string& text, float (&values)[kSettingCount]);

// One drawer line: path, "|", SF2 bank number, "|", program number. Only the last two "|"
// separate numbers, so the path may itself contain "|". Returns false when the line has fewer
// than two "|" or its last "|" is the first character.
struct DrawerLine {
    std::string path;
    int32_t bankNumber = 0;
    int32_t programNumber = 0;
};
bool parseDrawerLine(const std::string& line, DrawerLine& out);
std::string formatDrawerLine(const std::string& path, int32_t bankNumber, int32_t programNumber);

} // namespace wenola
