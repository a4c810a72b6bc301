// Synthetic stereo impulse responses for the shared reverb and the space: coloured noise from a
// fixed-seed Mersenne Twister, shaped by a silent start, an exponential decay and an end fade,
// and scaled to a fixed RMS level. The same inputs always give the same response.
#pragma once

#include "engine/Aura.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wenola {

struct ImpulseShape {
    double colourDecayPerSecond;    // the noise darkens as e^(-rate t)
    double silentStartSeconds;      // samples before this time are 0
    double amplitudeDecayPerSecond; // the level falls as e^(-rate t)
    double endFadeExponent;         // fade (1 - j / length)^exponent
};

constexpr ImpulseShape kSharedReverbShape{0.9, 0.018, 1.1, 2.2};
constexpr ImpulseShape kRoomShape{0.6, 0.03, 0.45, 1.9};
constexpr double kSharedReverbSeconds = 2.949;
constexpr uint32_t kSharedReverbSeed = 1234567;
constexpr uint32_t kRoomSeedBase = 7654321; // plus the integer part of 100 x the room time

struct ImpulseResponse {
    std::vector<float> left, right;
    float scale = 1.0f; // brings the response to -58 dB RMS, times 44100 / fs
};

// Any thread (allocates). A length of 0 gives empty channels.
ImpulseResponse makeImpulseResponse(const ImpulseShape& shape, size_t length, uint32_t seed,
                                    double sampleRateHz);

// The shared reverb's response at a sample rate. Any thread.
ImpulseResponse makeSharedReverbResponse(double sampleRateHz);

// The space's response for a room of `seconds`; a time that is not a positive finite number
// gives an empty response. Any thread.
ImpulseResponse makeRoomImpulseResponse(double seconds, double sampleRateHz);

// Loads a response into a convolver with its scale. Any thread but audio.
void loadImpulseResponse(Convolver& convolver, const ImpulseResponse& response);

// The shared reverb's and a room's responses as convolvers play them, made once in the process
// for each sample rate (and room time) and shared read-only by every engine that asks while one
// still holds it; the last few asked for are kept even when none does, so an engine prepared
// again, or another instance starting at the same rate, finds them made. When several threads
// ask for one not yet made, one makes it and the others wait for it. Any thread but audio.
std::shared_ptr<const ConvolverResponse> sharedReverbResponse(double sampleRateHz);
std::shared_ptr<const ConvolverResponse> sharedRoomResponse(double seconds, double sampleRateHz);

// How many responses the two functions above have made in this process (each one made once
// while it is shared or kept). Any thread.
uint64_t sharedResponsesMade() noexcept;

} // namespace wenola
