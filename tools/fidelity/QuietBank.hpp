// A copy of an SF2 bank that sounds a given number of decibels quieter: every sample value of
// the "smpl" chunk (with its 24-bit extension "sm24", when there is one) is scaled and rounded;
// every other byte stays as it was. Scaling the sample data, rather than adding attenuation
// generators, leaves the preset structure alone and meets no clamp of the attenuation range, so
// both players read exactly the same generators and the same (quieter) samples. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wenola::fidelity {

// Scales the samples of the RIFF "sfbk" image in place by -decibels. False with a reason when
// the image is not such a bank or holds no sample chunk; never reads or writes outside it.
bool makeBankQuieter(std::vector<uint8_t>& image, double decibels, std::string& error);

} // namespace wenola::fidelity
