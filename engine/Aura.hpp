// The shared effect section after the drawers' mix — six early reflections, the room (space)
// convolution, a ping-pong echo, the shared reverb and a width stage — and the output stage.
#pragma once

#include "common/Settings.hpp"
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

// The laws by which the Aura's settings become sound. The engine, the plug-in core (which builds
// the room) and the texts that show these numbers all call these functions.
constexpr double kRoomBaseSeconds = 1.2;        // room time at space 0
constexpr double kRoomSpanSeconds = 8.8;        // added at space 1
constexpr double kEchoMinimumAmount = 0.01;     // below it the echo has no feedback
constexpr double kEchoFeedbackBase = 0.15;      // feedback gain 0.15 + 0.6 amount
constexpr double kEchoFeedbackPerAmount = 0.6;

// The room time of the space setting (0..1): 1.2 s to 10 s.
constexpr double roomSecondsForSpace(double space) noexcept
{
    return kRoomBaseSeconds + kRoomSpanSeconds * space;
}

// The echo's feedback gain for the echo amount (0..1); 0 below kEchoMinimumAmount.
constexpr double echoFeedbackForAmount(double amount) noexcept
{
    return amount >= kEchoMinimumAmount ? kEchoFeedbackPerAmount * amount + kEchoFeedbackBase : 0.0;
}

// The output gain of the output volume setting (0..1).
constexpr double outputGainForVolume(double volume) noexcept { return volume * volume; }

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
    double sampleRate = 48000.0;
    int reverbTailSamples = 0; // the reverb keeps running this long after its send reached 0

    // Set-up for a sample rate: smoothing coefficients, filter designs, delay lines (allocated
    // and zeroed), the output dynamics. Leaves the reverb response, the room and the tail counter
    // alone. Host thread, never while rendering.
    void prepare(double sampleRateHz);

    // Settings 64..69 -> targets; on a reset every smoothed value takes its target. Audio thread
    // (every 16 samples) and prepare.
    void controlUpdate(const SoundSettings& settings, bool reset) noexcept;

    // One stereo sample of the drawers' mix through reflections, room, echo, shared reverb and
    // width. Audio thread.
    void process(double left, double right, float& outLeft, float& outRight) noexcept;

    // The output limiter and the output volume. Audio thread.
    void outputStage(float left, float right, float& outLeft, float& outRight) noexcept;
};

} // namespace wenola
