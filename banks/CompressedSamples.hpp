// The samples of compressed banks (the SF3 variant of SoundFont 2): each sample is an Ogg Vorbis
// stream inside "smpl", decoded when a preset that plays it is first used.
#pragma once

#include "banks/Bank.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace wenola {

// Decodes one Ogg Vorbis stream held in memory into 16-bit mono values: into.data and into.count
// are set only on success. A stream that is not Ogg Vorbis, is damaged, has more than one
// channel or link, claims more than sf2::maxDecodedSampleValues values or decodes to another
// length than its last page declares is refused: false, with the Polish reason (no final full
// stop) in message. Never reads outside [bytes, bytes + size). Any thread but audio.
bool decodeVorbisSample(const uint8_t* bytes, size_t size, StoredSample& into, std::string& message);

// Decodes, from the compressed bank's file at path, every sample that the zones of preset (all
// presets when null) play and that is not decoded yet, and then counts the ends of the zones
// that play each newly decoded sample from its first value (see Zone). The samples are decoded
// side by side on helper threads that end before it returns. A file whose length or "smpl" place
// changed since the bank was listed is refused with "plik banku się zmienił". On failure returns
// false with the (first) reason in message; the samples that did decode stay decoded and no zone
// of a sample that failed changes. Any thread but audio; the caller keeps the presets that a
// voice may read (those of samples decoded before) from being written.
bool loadCompressedSamples(const std::string& path, Bank& bank, const Preset* preset, std::string& message);

} // namespace wenola
