// The chunks of an SF2 bank's RIFF image, for the tool's own readings of the raw bank (the
// instrument's reader keeps only what its preset model plays). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wenola::fidelity {

struct ChunkSpan {
    size_t offset = 0; // of the data within the image
    size_t size = 0;   // cut at the end of its list and of the image
};

// The first chunk of each four-character name, lists entered; false with a reason when the
// image is not a RIFF "sfbk" file.
bool bankChunks(const std::vector<uint8_t>& image, std::map<std::string, ChunkSpan>& chunks, std::string& error);

} // namespace wenola::fidelity
