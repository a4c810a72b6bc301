// Flattening the two-level preset description of an SF2 hydra into self-contained zones.
#pragma once

#include "banks/Bank.hpp"
#include "banks/Sf2Format.hpp"

namespace wenola {

// Fills bank.presets (emptied first) from the hydra chunks found in the image, sorted by
// (bank number, program number), equal pairs in file order. Presets without a playable zone
// are left out. The caller has checked that the required chunks exist. Records are only read
// where they lie completely inside their chunk and the image: a bag range is cut where its bags
// run out, and a zone whose generators run past the generator chunk is skipped. Any thread.
void buildPresets(const ChunkIndex& index, const uint8_t* image, size_t imageSize, Bank& bank);

} // namespace wenola
