// What each preset of a bank asks of the SF2 voice model beyond what the instrument's preset
// model keeps: modulation envelope and LFO routings, key scaling of the volume envelope, key and
// velocity overrides, and modulators other than the two velocity ones. Read from the raw bank,
// so the comparison can say which presets are expected to differ and why. Any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace wenola::fidelity {

struct PresetUses {
    int bank = 0, program = 0;
    std::set<std::string> uses; // short names, e.g. "mod env>filter"; empty: only what is kept
};

// The presets of the bank image in file order; false with a reason when it has no hydra.
// Indices out of range are cut at the records there are; nothing outside the image is read.
bool presetUses(const std::vector<uint8_t>& image, std::vector<PresetUses>& presets, std::string& error);

// "mod env>filter, vib LFO>pitch", or "-" for none.
std::string usesText(const std::set<std::string>& uses);

} // namespace wenola::fidelity
