// Reading SoundFont 2 files into a Bank. Any thread; no shared state.
#pragma once

#include "banks/Bank.hpp"

#include <cstddef>
#include <string>

namespace wenola {

// Reasons the reader and the loading of compressed samples share: a bank's file changed between
// its listing and the reading of its samples; it cannot be opened; it ends before its data do;
// the memory for its samples cannot be had.
constexpr const char* kBankFileChanged = "plik banku się zmienił";
constexpr const char* kCannotOpenFile = "nie mogę otworzyć pliku";
constexpr const char* kFileTruncated = "plik jest ucięty";
constexpr const char* kNoMemoryForSamples = "za mało pamięci na nagrania banku";

// Reads the file at the UTF-8 path. With loadSamples false only the preset description is read
// and the sample pool stays empty. A compressed bank (SF3) is always read so: its samples are
// decoded by loadCompressedSamples. On failure returns false and writes the Polish reason (no
// final full stop) into message; the bank may then hold partial results.
bool readSf2File(const std::string& path, Bank& bank, std::string& message, bool loadSamples);

// Parses a RIFF "sfbk" image held in memory (the hydra image the file reader builds, or any
// bytes a test or fuzzer hands in). Never reads outside [image, image + size). A bank whose
// presets would flatten past the bounds in Sf2Format.hpp is refused with its reason.
bool parseSf2Image(const uint8_t* image, size_t size, Bank& bank, std::string& message);

} // namespace wenola
