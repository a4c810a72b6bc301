/*
 * Turns the mix of the voices into the final output in two steps: process adds reflections, room,
 * echo, reverb and stereo width, and outputStage limits the result and applies the volume. prepare
 * must run first, because it sizes the delay lines and sets the smoothing and filter coefficients.
 * controlUpdate then turns settings into targets, which the per-sample steps glide towards.
 * process counts silent input and hands stretches of up to 16 samples to processEffects or, while
 * effectsAtRest holds, to the cheaper processDry. The counters kept on the way let
 * effectsSettledOff and quiet tell when tails have run out.
 */
#include "engine/Aura.hpp"

#include "common/Numbers.hpp"
#include "engine/SoundEngine.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {

constexpr double kAuraRatePerSecond = 25.0;
constexpr double kReverbSendRatePerSecond = 20.0;
constexpr double kOutputVolumeRatePerSecond = 100.0 / 3.0;

// Must exceed the longest reflection: 0.059 s times the widest spread of 2.2 is about 0.13 s.
// Raising a tap delay or the spread means checking this length again.
constexpr double kTapLineSeconds = 0.2;
// Has to cover the longest echo interval plus the 128 extra samples of the right repeat.
constexpr double kEchoLineSeconds = 2.6;
constexpr double kWidthLineSeconds = 0.05;
constexpr int kLineGuardSamples = 4;

constexpr double kFilterQualityDb = 1.0;
constexpr double kRoomInputCutoffHz = 4500.0;
constexpr double kEchoFeedbackCutoffHz = 4000.0;
constexpr double kTapCutoffHz[kReflectionTaps] = {6000.0, 5300.0, 4600.0, 3900.0, 3200.0, 2500.0};

// Reflection pattern: delay (scaled by the spread), gain (scaled by the level), side (+1 right).
constexpr double kTapDelaySeconds[kReflectionTaps] = {0.011, 0.017, 0.023, 0.031, 0.043, 0.059};
constexpr double kTapGain[kReflectionTaps] = {0.50, 0.42, 0.36, 0.30, 0.24, 0.18};
constexpr double kTapSide[kReflectionTaps] = {-1.0, 1.0, -1.0, 1.0, -1.0, 1.0};

constexpr double kEchoRightExtraSamples = 128.0; // the right repeat trails the left by D + 128
constexpr double kReverbTailSeconds = 4.0;

// How the space and echo settings (0..1) set the Aura, chosen by ear: with more space the dry
// signal yields to the room, the image widens and the reflections spread out, grow louder and
// move to the sides.
constexpr double kDryLossPerSpace = 0.25;       // dry gain 1 - 0.25 space
constexpr double kRoomWetPerSpace = 0.38;       // room convolution level
constexpr double kWidthPerSpace = 0.55;         // side gain 1 + 0.55 space
constexpr double kDecorrelationPerSpace = 0.18; // level of the width stage's delayed side
constexpr double kTapSpreadBase = 0.6;          // reflection delays scaled by 0.6 + 1.6 space
constexpr double kTapSpreadPerSpace = 1.6;
constexpr double kTapLevelPerSpace = 0.6;       // reflection gains scaled by 0.6 space
constexpr double kTapSideBase = 0.25;           // reflections panned to +-(0.25 + 0.65 space)
constexpr double kTapSidePerSpace = 0.65;
constexpr double kEchoInputPerAmount = 0.55;    // how much of the mix enters the echo
constexpr double kReverbSendPerSetting = 1.4;   // shared reverb send at setting 1
constexpr double kMillisecondsPerSecond = 1000.0;

// The longest stretch the block steps take at once (the engine's control period).
constexpr int kStretch = 16;

// Both width taps must stay below kWidthLineSeconds, the length of the line they read.
constexpr double kWidthTapASeconds = 0.007;
constexpr double kWidthTapBSeconds = 0.013;

// A smoothed level counts as silent once it is this small and no longer moving.
constexpr double kSilentTapGain = 1e-9;
constexpr double kSilentLevel = 1e-7;
constexpr double kSettledDistance = 1e-7;

// The product is cut to whole samples before the guard is added: 0.2 s at 48000 Hz gives 9600 + 4
// = 9604.
int lineLength(double seconds, double sampleRate)
{
    return static_cast<int>(seconds * sampleRate) + kLineGuardSamples;
}

// Used together with a silence threshold: a level at 0 whose target has just been raised is not
// settled, so its effect is computed from the first step of the rise.
bool settled(const SmoothedValue& v) noexcept
{
    return std::fabs(v.current - v.target) < kSettledDistance;
}

// Without a reset the value glides from where it is; with one it jumps to the target, so no glide
// from old settings is heard.
void setTarget(SmoothedValue& v, double target, bool reset) noexcept
{
    v.target = target;
    if (reset)
        v.snap();
}

} // namespace

void Aura::prepare(double sampleRateHz)
{
    sampleRate = sampleRateHz;
    const double auraCoefficient = SmoothedValue::coefficientFor(kAuraRatePerSecond, sampleRate);
    for (int i = 0; i < kReflectionTaps; ++i) {
        ReflectionTap& tap = taps[i];
        tap.delaySeconds.coefficient = auraCoefficient;
        tap.gain.coefficient = auraCoefficient;
        tap.pan.coefficient = auraCoefficient;
        designBiquad(tap.lowPass, kLowPass, kTapCutoffHz[i], kFilterQualityDb, 0.0, sampleRate);
        // The history belongs to the old coefficients and sample rate, so it is dropped with them.
        tap.lowPass.clearHistory();
    }
    for (SmoothedValue* v : {&dryGain, &roomWet, &width, &decorrelation, &echoInput, &echoFeedback,
                             &echoTimeSeconds})
        v->coefficient = auraCoefficient;
    reverbSend.coefficient = SmoothedValue::coefficientFor(kReverbSendRatePerSecond, sampleRate);
    outputVolume.coefficient = SmoothedValue::coefficientFor(kOutputVolumeRatePerSecond, sampleRate);

    reflectionLine.resize(lineLength(kTapLineSeconds, sampleRate));
    designBiquad(roomInputLowPass, kLowPass, kRoomInputCutoffHz, kFilterQualityDb, 0.0, sampleRate);
    roomInputLowPass.clearHistory();
    designBiquad(echoLowPass, kLowPass, kEchoFeedbackCutoffHz, kFilterQualityDb, 0.0, sampleRate);
    echoLowPass.clearHistory();
    echoLineA.resize(lineLength(kEchoLineSeconds, sampleRate));
    echoLineB.resize(lineLength(kEchoLineSeconds, sampleRate));
    widthLine.resize(lineLength(kWidthLineSeconds, sampleRate));

    output.setUp(kOutputDynamics, sampleRate);
    reverbTailSamples = static_cast<int>(kReverbTailSeconds * sampleRate);
    // Read from the lines and the peak window themselves, so this has to come after the resizes
    // and output.setUp. Adding up all the lengths covers a sound that passes through every line in
    // turn.
    quietAfterSamples = echoLineA.length() + echoLineB.length() + widthLine.length()
        + reflectionLine.length() + static_cast<int>(output.peakWindow.size());
    silentInputSamples = 0;
}

void Aura::clearSignal() noexcept
{
    reflectionLine.clear();
    for (ReflectionTap& tap : taps)
        tap.lowPass.clearHistory();
    roomInputLowPass.clearHistory();
    echoLowPass.clearHistory();
    for (DelayLine* line : {&echoLineA, &echoLineB, &widthLine})
        line->clear();
    reverb.clear();
    // The room may be absent, so the pointer is checked; its response stays loaded and only its
    // signal is cleared.
    if (RoomResponse* space = room.load(std::memory_order_acquire))
        space->clear();
    output.clear();
    silentInputSamples = 0;
    // The echo has to prove itself empty again, so effectsSettledOff stays false until two further
    // line lengths have been counted.
    echoSilentSamples = 0;
}

bool Aura::quiet() const noexcept
{
    // Two separate waits: the lines and the look-ahead must have drained since the last non-zero
    // input, and the reverb must have run out its own tail.
    if (silentInputSamples < quietAfterSamples || reverbTailCounter < reverbTailSamples)
        return false;
    // Silent input is not enough while these are up: the room's response can outlast the lines,
    // and feedback keeps the repeats going round.
    if (roomWet.current > kSilentLevel || echoFeedback.current > kSilentLevel)
        return false;
    // Includes outputVolume, which effectsSettledOff leaves out because outputStage runs its
    // smoothing whether or not the effects rest.
    for (const SmoothedValue* v : {&dryGain, &roomWet, &width, &decorrelation, &echoInput, &echoFeedback,
                                   &echoTimeSeconds, &reverbSend, &outputVolume})
        if (!v->within(kIdleSettledDistance))
            return false;
    for (const ReflectionTap& tap : taps)
        if (!tap.delaySeconds.within(kIdleSettledDistance) || !tap.gain.within(kIdleSettledDistance)
            || !tap.pan.within(kIdleSettledDistance))
            return false;
    return true;
}

void Aura::controlUpdate(const SoundSettings& s, bool reset) noexcept
{
    // With the panel off, space and echo count as 0, so the targets become dry gain 1, width 1 and
    // no wet levels. The effects fade out through the smoothing instead of being cut.
    const bool panelOn = isOn(s[kAuraOn]);
    const double space = panelOn ? s[kSpace] : 0.0;
    const double echo = panelOn ? s[kEchoAmount] : 0.0;

    setTarget(dryGain, 1.0 - kDryLossPerSpace * space, reset);
    setTarget(roomWet, kRoomWetPerSpace * space, reset);
    setTarget(width, 1.0 + kWidthPerSpace * space, reset);
    setTarget(decorrelation, kDecorrelationPerSpace * space, reset);

    // At space 0.5 the spread is 1.4, the level 0.3 and the side 0.575, so the first tap goes to
    // 15.4 ms, gain 0.15 and pan -0.575.
    const double spread = kTapSpreadPerSpace * space + kTapSpreadBase;
    const double level = kTapLevelPerSpace * space;
    const double side = kTapSidePerSpace * space + kTapSideBase;
    for (int i = 0; i < kReflectionTaps; ++i) {
        setTarget(taps[i].delaySeconds, kTapDelaySeconds[i] * spread, reset);
        setTarget(taps[i].gain, kTapGain[i] * level, reset);
        setTarget(taps[i].pan, kTapSide[i] * side, reset);
    }

    setTarget(echoInput, kEchoInputPerAmount * echo, reset);
    setTarget(echoFeedback, echoFeedbackForAmount(echo), reset);
    // Follows its setting even with the panel off, so the echo time is already in place when the
    // panel comes on.
    setTarget(echoTimeSeconds, s[kEchoIntervalMs] / kMillisecondsPerSecond, reset);
    setTarget(reverbSend, panelOn ? kReverbSendPerSetting * s[kSharedReverb] : 0.0, reset);
    setTarget(outputVolume, outputGainForVolume(s[kOutputVolume]), reset);
    // Decided last, once the new targets are in, so a setting moved in this update ends the rest
    // before the next sample. A reset always leaves the full computation on until the next update.
    effectsAtRest = skipSettledEffects && !reset && effectsSettledOff();
}

bool Aura::effectsSettledOff() const noexcept
{
    // The echo needs two line lengths: one for the first line to fill with silence, another for
    // the second line, which is fed from it. At 48000 Hz that is 2 * 124804 = 249608 samples.
    if (reverbTailCounter < reverbTailSamples || echoSilentSamples < 2 * echoLineA.length())
        return false;
    if (roomWet.current > kSilentLevel || decorrelation.current > kSilentLevel)
        return false;
    for (const SmoothedValue* v : {&dryGain, &roomWet, &width, &decorrelation, &echoInput, &echoFeedback,
                                   &echoTimeSeconds, &reverbSend})
        if (!v->within(kIdleSettledDistance))
            return false;
    // A tap must be silent and also standing still in delay and pan, because processDry does not
    // step these values.
    for (const ReflectionTap& tap : taps)
        if (tap.gain.current >= kSilentTapGain || !tap.gain.within(kIdleSettledDistance)
            || !tap.delaySeconds.within(kIdleSettledDistance) || !tap.pan.within(kIdleSettledDistance))
            return false;
    return true;
}

void Aura::process(const double* left, const double* right, int count, float* outLeft, float* outRight,
                   const double* sendLeft, const double* sendRight) noexcept
{
    bool sends = false;
    // If sendLeft is given, sendRight must be too. One non-zero value marks the whole block as
    // having sends.
    if (sendLeft != nullptr)
        for (int j = 0; j < count; ++j)
            sends |= sendLeft[j] != 0.0 || sendRight[j] != 0.0;
    // Sends that are all zero are treated as absent, so they neither wake the reverb nor prevent
    // the dry path.
    if (!sends)
        sendLeft = sendRight = nullptr;
    for (int j = 0; j < count; ++j) {
        // Compares with exact zero, so even a very faint tail in the mix restarts the count. The
        // count stops at quietAfterSamples and cannot overflow.
        if (left[j] == 0.0 && right[j] == 0.0 && !sends) {
            if (silentInputSamples < quietAfterSamples)
                ++silentInputSamples;
        } else {
            silentInputSamples = 0;
        }
    }
    // Voice sends need the reverb, so they force the full computation even while the effects rest.
    if (effectsAtRest && !sends) {
        // Set by the control update, so it holds for a whole stretch of the engine.
        for (int start = 0; start < count; start += kStretch)
            processDry(left + start, right + start, std::min(kStretch, count - start), outLeft + start,
                       outRight + start);
        return;
    }
    // The steps below use fixed arrays of kStretch samples, so longer blocks are cut: 40 samples
    // become 16, 16 and 8.
    for (int start = 0; start < count; start += kStretch)
        processEffects(left + start, right + start, std::min(kStretch, count - start), outLeft + start,
                       outRight + start, sends ? sendLeft + start : nullptr, sends ? sendRight + start : nullptr);
}

// The samples of process() when effectsAtRest: what the taps, room, echo and reverb add is 0
// there, and the width stage's delayed side is multiplied by a decorrelation of 0.
void Aura::processDry(const double* left, const double* right, int count, float* outLeft, float* outRight) noexcept
{
    float mid[kStretch];
    for (int j = 0; j < count; ++j)
        mid[j] = static_cast<float>((left[j] + right[j]) * 0.5);
    // Nothing reads this line here, but when space is turned up the reflections need the recent
    // past already in it.
    reflectionLine.write(mid, count);
    for (int j = 0; j < count; ++j) {
        // The results are dropped on purpose; only the filter's history matters, so the room can
        // come back without a jump.
        roomInputLowPass.processLeft(left[j]);
        roomInputLowPass.processRight(right[j]);
    }
    // Read once without stepping, since effectsAtRest means these values have settled.
    const double dry = dryGain.current;
    const double w = width.current;
    float widthMid[kStretch];
    for (int j = 0; j < count; ++j) {
        const double accLeft = left[j] * dry;
        const double accRight = right[j] * dry;
        const double middle = (accLeft + accRight) * 0.5;
        widthMid[j] = static_cast<float>(middle);
        const double sideSignal = (accLeft - accRight) * w * 0.5;
        outLeft[j] = static_cast<float>(middle + sideSignal);
        outRight[j] = static_cast<float>(middle - sideSignal);
    }
    // Keeps the delayed mid signal current for the moment decorrelation rises again.
    widthLine.write(widthMid, count);
}

void Aura::processEffects(const double* left, const double* right, int count, float* outLeft, float* outRight,
                          const double* sendLeft, const double* sendRight) noexcept
{
    double accLeft[kStretch], accRight[kStretch], mid[kStretch];
    float lineMid[kStretch];
    for (int j = 0; j < count; ++j) {
        const double dryLeft = dryGain.step();
        const double dryRight = dryGain.step();
        accLeft[j] = left[j] * dryLeft;
        accRight[j] = right[j] * dryRight;
        mid[j] = (left[j] + right[j]) * 0.5;
        lineMid[j] = static_cast<float>(mid[j]);
    }

    // Every reflection reads the same line: the stretch is written first and sample j read as
    // it stood after its own write. Each sample adds the taps in their order, as one tap after
    // another within the sample would.
    const int lineStart = reflectionLine.writeIndex;
    // Writing ahead overwrites up to 15 samples that the first reads could still reach, so the
    // line must be longer than the greatest delay plus a stretch. At 48000 Hz that is about 6230 +
    // 16 against 9604.
    reflectionLine.write(lineMid, count);
    const int lineSize = reflectionLine.length();
    for (ReflectionTap& stored : taps) {
        // The tap's state in locals over the stretch, so the filter's history stays in registers.
        ReflectionTap tap = stored;
        // Starts at the position before the stretch and moves on before each read, so sample j is
        // read from its own place, wrapping at the line's end.
        int index = lineStart;
        for (int j = 0; j < count; ++j) {
            if (++index >= lineSize)
                index = 0;
            const double delaySeconds = tap.delaySeconds.step();
            const double gain = tap.gain.step();
            const double pan = tap.pan.step();
            // Comes after the three steps, so delay and pan keep gliding while the tap is silent;
            // only the filter and the mixing are skipped.
            if (gain < kSilentTapGain && settled(tap.gain))
                continue;
            const double y = tap.lowPass.processLeft(reflectionLine.readFrom(index, delaySeconds * sampleRate)) * gain;
            if (pan != tap.panAt) {
                // Constant-power panning: -1 to +1 maps to an angle from 0 to a quarter turn. Pan
                // 0 gives about 0.707 on both sides, pan 0.25 about 0.556 left and 0.831 right.
                const double theta = (pan + 1.0) * kPi / 4.0;
                tap.panAt = pan;
                tap.panLeft = std::cos(theta);
                tap.panRight = std::sin(theta);
            }
            accLeft[j] += tap.panLeft * y;
            accRight[j] += tap.panRight * y;
        }
        // Stores the stepped values, filter history and pan gains; without it the next stretch
        // would start again from the old state.
        stored = tap;
    }

    // Loaded once, so a whole stretch uses the same room; one swapped in meanwhile is heard from
    // the next stretch. Null means no room.
    RoomResponse* const space = room.load(std::memory_order_acquire);
    for (int j = 0; j < count; ++j) {
        // Filtered even while the room is off, so its history is up to date when the wet level
        // rises.
        const double roomLeft = roomInputLowPass.processLeft(left[j]);
        const double roomRight = roomInputLowPass.processRight(right[j]);
        const double wet = roomWet.step();
        if (space != nullptr && (wet > kSilentLevel || !settled(roomWet)) && space->hasResponse()) {
            float yLeft = 0.0f, yRight = 0.0f;
            space->step(roomLeft, roomRight, yLeft, yRight);
            accLeft[j] += yLeft * wet;
            accRight[j] += yRight * wet;
        }

        const double echoSamples = echoTimeSeconds.step() * sampleRate;
        const double echoIn = echoInput.step();
        const double feedback = echoFeedback.step();
        if (echoIn > kSilentLevel || feedback > kSilentLevel)
            echoSilentSamples = 0;
        else if (echoSilentSamples < 2 * echoLineA.length())
            ++echoSilentSamples;
        // Both lines are read before this sample is written, when their newest entry is already
        // one sample old, hence the - 1.0. At 0.5 s and 48000 Hz a sound returns left after 24000
        // samples, right after 48128 and left again after 72128.
        const double repeatLeft = echoLineA.read(echoSamples - 1.0);
        const double repeatRight = echoLineB.read(echoSamples + kEchoRightExtraSamples - 1.0);
        accLeft[j] += repeatLeft;
        accRight[j] += repeatRight;
        // The right repeat closes the loop through the low-pass, so each round trip gets duller.
        // Feedback is applied only here, once per round; the second line takes the left repeat at
        // full level.
        echoLineA.write(static_cast<float>(echoLowPass.processLeft(repeatRight) * feedback + mid[j] * echoIn));
        echoLineB.write(static_cast<float>(repeatLeft));

        const double send = reverbSend.step();
        const double ownLeft = sendLeft != nullptr ? sendLeft[j] : 0.0;
        const double ownRight = sendRight != nullptr ? sendRight[j] : 0.0;
        bool reverbRuns;
        // Any live or moving send restarts the tail. Afterwards the reverb is still stepped for
        // about 4 s to ring out, then left alone.
        if (send > kSilentLevel || !settled(reverbSend) || ownLeft != 0.0 || ownRight != 0.0) {
            reverbTailCounter = 0;
            reverbRuns = true;
        } else {
            // Stops at the limit; the much larger starting value therefore counts as a tail long
            // over.
            if (reverbTailCounter < reverbTailSamples)
                ++reverbTailCounter;
            reverbRuns = reverbTailCounter < reverbTailSamples;
        }
        if (reverbRuns && reverb.hasResponse()) {
            float yLeft = 0.0f, yRight = 0.0f;
            // The mix is scaled by the smoothed send, while the voices' own sends enter at the
            // level they arrive with.
            reverb.step(left[j] * send + ownLeft, right[j] * send + ownRight, yLeft, yRight);
            accLeft[j] += yLeft;
            accRight[j] += yRight;
        }

        const double widthMid = (accLeft[j] + accRight[j]) * 0.5;
        // Written before the reads below, so unlike the echo these delays need no correction by
        // one sample.
        widthLine.write(static_cast<float>(widthMid));
        const double w = width.step();
        const double c = decorrelation.step();
        // The delayed difference is added to one channel and taken from the other, so it widens
        // the image yet cancels when both are summed to mono. Without it, left 0.6 and right 0.2
        // at width 1.55 give mid 0.4 and side 0.31, so 0.71 and 0.09.
        const double sideSignal = (widthLine.read(kWidthTapASeconds * sampleRate)
                                   - widthLine.read(kWidthTapBSeconds * sampleRate)) * c
            + (accLeft[j] - accRight[j]) * w * 0.5;
        outLeft[j] = static_cast<float>(widthMid + sideSignal);
        outRight[j] = static_cast<float>(widthMid - sideSignal);
    }
}

void Aura::outputStage(const float* left, const float* right, int count, float* outLeft, float* outRight) noexcept
{
    for (int start = 0; start < count; start += kStretch) {
        const int n = std::min(kStretch, count - start);
        double in[2][kStretch];
        float limited[2][kStretch];
        for (int j = 0; j < n; ++j) {
            in[0][j] = left[start + j];
            in[1][j] = right[start + j];
        }
        // The limiter comes before the volume, so turning the volume down does not change how hard
        // it works.
        output.process(in[0], in[1], n, limited[0], limited[1]);
        for (int j = 0; j < n; ++j) {
            // One step per sample shared by both channels keeps the stereo balance while the
            // volume glides.
            const double volume = outputVolume.step();
            outLeft[start + j] = static_cast<float>(limited[0][j] * volume);
            outRight[start + j] = static_cast<float>(limited[1][j] * volume);
        }
    }
}

} // namespace wenola
