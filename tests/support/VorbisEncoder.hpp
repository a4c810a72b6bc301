// Ogg Vorbis streams made by code for the tests of compressed (SF3) banks, with libvorbisenc.
#pragma once

#include "support/Sf2Writer.hpp"

#include <cstdint>
#include <vector>

namespace wenola::test {

// The values as one Ogg Vorbis stream at the rate, at the encoder's quality (0..1); with more
// than one channel, each channel carries the values.
Bytes encodeVorbis(const std::vector<int16_t>& values, uint32_t sampleRateHz, float quality = 0.6f, int channels = 1);

// The stream with its last page declaring granule as its end (its checksum set again), so it
// claims a length it does not decode to.
Bytes withLastGranule(const Bytes& stream, int64_t granule);

// An Ogg stream of one page holding the packet alone (a stream of another codec).
Bytes oggPacketStream(const Bytes& packet);

// The bank with every sample compressed: each written as its own Ogg Vorbis stream.
Sf2Bank compressedCopy(Sf2Bank bank);

} // namespace wenola::test
