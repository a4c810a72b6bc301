// The shared effect section after the drawers' mix — six early reflections, the room (space)
// convolution, a ping-pong echo, the shared reverb and a width stage — and the output stage.
#pragma once

#include "engine/Biquad.hpp"
#include "engine/Convolver.hpp"
#include "engine/DelayLine.hpp"
#include "engine/Dynamics.hpp"
#include "engine/SmoothedValue.hpp"

#include <atomic>

namespace wenola {

// The space's stereo impulse response, loaded into a convolver. Built off the audio thread and
// handed to the engine whole.
using RoomResponse = Convolver;

constexpr int kReflectionTaps = 6;

struct ReflectionTap {
    DelayLine line;
    SmoothedValue delaySeconds, gain, pan;
    Biquad lowPass;
};

struct Aura {
    ReflectionTap taps[kReflectionTaps];
    SmoothedValue dryGain, roomWet, width, decorrelation;
    SmoothedValue echoInput, echoFeedback, echoTimeSeconds;
    SmoothedValue reverbSend;
    SmoothedValue outputVolume;
    Biquad roomInputLowPass; // separate left and right history
    Biquad echoLowPass;      // one history (left)
    DelayLine echoLineA, echoLineB;
    DelayLine widthLine;
    Convolver reverb;
    std::atomic<RoomResponse*> room{nullptr};
    Dynamics output;
    int reverbTailCounter = 1 << 30; // the shared reverb starts asleep
};

} // namespace wenola
