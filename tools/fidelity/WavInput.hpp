// Reading the WAV files the two players write: 32-bit float (the plug-in host, FluidSynth with
// -O float) and 16/24/32-bit PCM, plain or "extensible". Any thread.
#pragma once

#include <string>
#include <vector>

namespace wenola::fidelity {

struct StereoSound {
    double sampleRateHz = 0.0;
    std::vector<float> left, right; // a mono file gives the same samples to both
};

// False with a reason when the file cannot be read or is not such a WAV file.
bool readWavFile(const std::string& path, StereoSound& sound, std::string& error);

} // namespace wenola::fidelity
