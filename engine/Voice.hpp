// One playing zone: sample read with linear interpolation at a key's pitch, a SoundFont volume
// envelope, the zone's optional low-pass, and pan gains into one bus.
#pragma once

#include "engine/DrawerBus.hpp"

#include <cstdint>

namespace wenola {

struct Zone;

constexpr int kVoiceCount = 384;

enum VoiceStage : int {
    kStageEnvelope = 0,
    kStageRelease = 1,
    kStageFastFade = 2,
};

// Whether this processor runs the voice kernels built for AVX2 (see SoundEngine::wideVectors).
bool processorHasAvx2() noexcept;

struct Voice {
    bool active = false;
    int bus = 0;
    int key = 0;
    uint64_t serial = 0;
    const Zone* zone = nullptr;
    const int16_t* sampleData = nullptr; // the zone's start inside the bank's pool
    const uint8_t* sampleLowBytes = nullptr; // 24-bit banks: the low bytes below sampleData's words
    int64_t length = 0;                  // end - start, in samples
    double position = 0.0;               // samples from the sample start
    double pitchRatio = 1.0;
    double rateRatio = 1.0;
    bool looping = false;
    double loopStart = 0.0, loopEnd = 0.0; // samples from the sample start
    double time = 0.0;                     // samples since the voice started
    double delayEnd = 0.0, attackEnd = 0.0, holdEnd = 0.0; // samples since start
    double peakLevel = 0.0;
    double sustainLevel = 0.0;
    double decayFactor = 1.0;
    bool decayActive = false;
    int stage = kStageEnvelope;
    double releaseLevel = 0.0;
    double releaseFactor = 1.0;
    double endTime = 0.0; // in stage 0: never
    double fadeLevel = 0.0;
    double fadeStart = 0.0;
    double fadeLength = 1.0;
    double currentLevel = 0.0;
    bool filterOn = false;
    double b0 = 0.0, a1 = 0.0, a2 = 0.0; // the low-pass's numerator is b0 (1, 2, 1)
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    float leftGain = 0.7071f, rightGain = 0.7071f;
    // The pan gains times the scale of 16-bit samples and the zone filter's b0, as the mix applies them.
    double leftMix = 0.0, rightMix = 0.0;
    bool released = false;
    // Plays the whole SoundFont model: SoundEngine::soundFontVoices holds the rest of its state,
    // and only leftMix, rightMix and the sample and loop fields above are used of this one.
    bool wholeModel = false;

    // Derived at start so the sample step needs no division, power or conversion of its own.
    double positionStep = 1.0;                 // pitch ratio x rate ratio, samples per output sample
    double lengthSamples = 0.0;                // length as a double, compared before any index is formed
    int64_t loopStartIndex = 0, loopEndIndex = 0; // integer parts of loop start and loop end
    // The decay and the release share one law: the level is decayDistance x levelPowers[levelCount -
    // levelBase] + sustainLevel, where decayDistance is the level's distance above its floor at its
    // anchor (the sustain level in the decay; the release sets the floor to 0 and the distance to
    // the level it starts from) and levelCount the samples since the last period mark. Set up, the
    // distance is that of the decay's first sample.
    double decayDistance = 0.0;
    // Powers 0..16 of the factor the level falls by each sample in this stage (decay in stage 0,
    // release in stage 1), so a control period of levels comes without a serial multiplication.
    double levelPowers[kControlPeriod + 1] = {};
    int levelCount = 0; // samples since the last period mark (see periodPhase), 0..15
    int levelBase = 0;  // levelCount at the anchor: nonzero until the stage passes its first mark
    // The period marks of a voice fall where the engine's sample clock is a multiple of 16, so a
    // whole control period of a decay or release needs no move of its anchor in its middle:
    // periodPhase is the clock's place in its period when the voice started.
    int periodPhase = 0;
    // The voice time from which the level follows the law above (until endTime); a read position
    // below readLimit neither wraps nor reaches the sample's end with the value after it.
    double anchoredFrom = 0.0;
    double readLimit = -1.0;
    // The read position is positionAnchor + positionCount x positionStep: counted from the start
    // or the last loop wrap, so no rounding builds up sample by sample.
    double positionAnchor = 0.0;
    double positionCount = 0.0;
};

} // namespace wenola
