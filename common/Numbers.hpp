// Numbers shared across the subsystems: constants, and the text forms of numbers that the
// plug-in state and the saved sets write and read. The text functions ignore whatever
// setlocale the host made and run on any thread but audio.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wenola {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMidiVelocityMax = 127; // the largest MIDI note-on velocity

// Appends each of count values as printf's "%g " writes it in the "C" locale: six significant
// digits, "." as decimal point, a space after every number.
void appendNumbers(std::string& text, const float* values, int count);

// Reads up to count whitespace-separated numbers in the C conventions into values[0..] and
// returns how many were read. Reading stops at the first token that is not a number (or lies
// outside float range); values past the count read are left untouched.
int readNumbers(std::string_view text, float* values, int count);

// A decimal integer read like the C atoi: leading blanks, an optional sign, digits up to the
// first non-digit; no digits give 0. Values beyond 32 bits saturate instead of overflowing.
int32_t parseLeadingInteger(const char* text);

} // namespace wenola
