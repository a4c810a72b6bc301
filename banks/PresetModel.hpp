// Flattening the two-level preset description of an SF2 hydra into self-contained zones.
#pragma once

#include "banks/Bank.hpp"
#include "banks/Sf2Format.hpp"

namespace wenola {

// Fills bank.presets (emptied first) from the hydra chunks found in the image, sorted by
// (bank number, program number), equal pairs in file order, each with its key index. Presets
// without a playable zone are left out. The caller has checked that the required chunks exist.
// Records are only read where they lie completely inside their chunk and the image: a bag range
// is cut where its bags run out, and a zone whose generators run past the generator chunk is
// skipped. A bank that passes one of the flattening bounds of Sf2Format.hpp is refused: false,
// with the Polish reason in message. In a compressed bank (bank.storedSamples filled first) the
// zones' positions count from their own sample (see Zone). Any thread.
bool buildPresets(const ChunkIndex& index, const uint8_t* image, size_t imageSize, Bank& bank, std::string& message);

// Builds the preset's key index (Preset::zonesByKey); false, leaving no index, when the preset
// has more zones than sf2::maxZonesPerPreset or a key more than sf2::maxZonesPerKey. Any thread.
bool indexZonesByKey(Preset& preset);

} // namespace wenola
