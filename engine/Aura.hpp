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
    SmoothedValue delaySeconds, gain, pan;
    Biquad lowPass;
    // The pan law's gains at the pan value panAt: the pan stands still most of the time, so
    // they are worked out again only when it moves (2 is no pan value: the first sample does).
    double panAt = 2.0, panLeft = 0.0, panRight = 0.0;
};

struct Aura {
    ReflectionTap taps[kReflectionTaps];
    DelayLine reflectionLine; // the mid signal, which every reflection reads at its own delay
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
    int echoSilentSamples = 0;  // consecutive samples with the echo's input and feedback off
    // Reflections, room, echo and shared reverb are off with their tails over and the smoothed
    // values settled: a sample takes only the dry path, the width stage and the line writes that
    // keep the reflections and the room's filter ready. Set by controlUpdate.
    bool effectsAtRest = false;
    bool skipSettledEffects = true; // off only to compare with the full computation
    int silentInputSamples = 0; // consecutive samples of exactly silent input, up to quietAfterSamples
    int quietAfterSamples = 0;  // every line of the section and the output look-ahead, end to end

    // Set-up for a sample rate: smoothing coefficients, filter designs, delay lines (allocated
    // and zeroed), the output dynamics. Leaves the reverb response, the room and the tail counter
    // alone. Host thread, never while rendering.
    void prepare(double sampleRateHz);

    // Back to silence: every line, filter history and convolution input (the room's too) and the
    // output dynamics cleared, without allocating; settings, responses and the room stay. Audio
    // thread.
    void clearSignal() noexcept;
    // Settings 64..69 -> targets; on a reset every smoothed value takes its target. Audio thread
    // (every 16 samples) and prepare.
    void controlUpdate(const SoundSettings& settings, bool reset) noexcept;

    // count stereo samples of the drawers' mix through reflections, room, echo, shared reverb and
    // width. sendLeft and sendRight (null: none) go into the shared reverb as they are, beside
    // the mix's send: the whole SoundFont model's voices' own reverb sends. Audio thread.
    void process(const double* left, const double* right, int count, float* outLeft, float* outRight,
                 const double* sendLeft = nullptr, const double* sendRight = nullptr) noexcept;
    // One sample of process. Audio thread.
    void process(double left, double right, float& outLeft, float& outRight) noexcept
    {
        process(&left, &right, 1, &outLeft, &outRight);
    }

    // The section and the output stage hold nothing but silence and nothing moves: the input has
    // been silent longer than all its lines, the room, echo feedback and reverb are off and their
    // tails over, and every smoothed value settled. Until the input or a setting changes, the
    // output is exactly 0 and a sample step changes nothing that can be heard. Audio thread.
    bool quiet() const noexcept;

    bool effectsSettledOff() const noexcept;
    // count samples (at most 16) with every effect on its way (process when the effects are not
    // at rest): the reflections a tap at a time over the stretch, then the rest sample by sample.
    void processEffects(const double* left, const double* right, int count, float* outLeft, float* outRight,
                        const double* sendLeft = nullptr, const double* sendRight = nullptr) noexcept;
    // count samples (at most 16) while effectsAtRest: the dry path and the width stage.
    void processDry(const double* left, const double* right, int count, float* outLeft, float* outRight) noexcept;

    // The output limiter and the output volume over count samples. Audio thread.
    void outputStage(const float* left, const float* right, int count, float* outLeft, float* outRight) noexcept;
    void outputStage(float left, float right, float& outLeft, float& outRight) noexcept
    {
        outputStage(&left, &right, 1, &outLeft, &outRight);
    }
};

} // namespace wenola
