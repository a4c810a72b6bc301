// Tiny banks built in code for the voice and note tests: a sample pool, zones that play a part
// of it with every envelope time switched off, one engine sample step as render takes it, and
// the per-sample voice loop the engine used before it rendered voices a period at a time.
#pragma once

#include "banks/Bank.hpp"
#include "engine/SoundEngine.hpp"

#include <memory>
#include <vector>

namespace wenola::test {

constexpr double kNoTimeTimecents = -12000.0;

inline std::unique_ptr<Bank> makeBank(const std::vector<int16_t>& pool)
{
    auto bank = std::make_unique<Bank>();
    bank->samples = std::make_unique<int16_t[]>(pool.size());
    for (size_t i = 0; i < pool.size(); ++i)
        bank->samples[i] = pool[i];
    bank->sampleCount = static_cast<int64_t>(pool.size());
    return bank;
}

// Plays pool[start, end) once at its recorded pitch on key 60: no delay, the shortest attack,
// no hold, full sustain, the shortest release, centre pan, filter off.
inline Zone plainZone(int64_t start, int64_t end, double sampleRateHz)
{
    Zone zone;
    zone.start = start;
    zone.end = end;
    zone.loopStart = start;
    zone.loopEnd = end;
    zone.sampleRateHz = sampleRateHz;
    zone.rootKey = 60;
    zone.delayTimecents = kNoTimeTimecents;
    zone.attackTimecents = kNoTimeTimecents;
    zone.holdTimecents = kNoTimeTimecents;
    zone.decayTimecents = kNoTimeTimecents;
    zone.releaseTimecents = kNoTimeTimecents;
    return zone;
}

inline Zone loopedZone(int64_t start, int64_t end, double sampleRateHz)
{
    Zone zone = plainZone(start, end, sampleRateHz);
    zone.sampleMode = 1;
    return zone;
}

// One output sample of the voices, as the render loop runs it.
inline void stepOnce(SoundEngine& engine)
{
    for (int b = 0; b < kBusCount; ++b) {
        engine.busVoiceCounts[b] = 0;
        engine.busSums[b][0] = engine.busSums[b][1] = 0.0;
    }
    engine.stepVoices();
}

// One sample of every active voice, as the engine stepped them before the period renderer: the
// reference the engine's voices are compared with. Adds each voice's output into sums and counts
// it for its bus.
constexpr double kReferenceSampleScale = 1.0 / 32768.0;

inline void referenceVoiceStep(SoundEngine& e, double sums[kBusCount][2], int counts[kBusCount]) noexcept
{
    for (int n = 0; n < kVoiceCount; ++n) {
        Voice& v = e.voices[n];
        if (!v.active)
            continue;
        ++counts[v.bus];
        const double t = v.time;
        double level;
        if (v.stage == kStageEnvelope) {
            if (t < v.delayEnd) {
                level = 0.0;
            } else if (t < v.attackEnd) {
                level = v.peakLevel * (t - v.delayEnd) / (v.attackEnd - v.delayEnd);
            } else if (t < v.holdEnd || !v.decayActive) {
                level = v.peakLevel;
            } else {
                level = v.decayDistance + v.sustainLevel;
                v.decayDistance *= v.decayFactor;
            }
        } else {
            if (t >= v.endTime) {
                v.active = false;
                continue;
            }
            if (v.stage == kStageRelease) {
                level = v.releaseLevel;
                v.releaseLevel *= v.releaseFactor;
            } else {
                const double d = (t - v.fadeStart) / v.fadeLength;
                level = d < 1.0 ? (1.0 - d) * v.fadeLevel : 0.0;
            }
        }
        v.currentLevel = level;
        v.time = t + 1.0;
        if (!(v.time > v.delayEnd))
            continue;
        const double position = v.position;
        if (!(position < v.lengthSamples)) {
            v.active = false;
            continue;
        }
        const int64_t i = static_cast<int64_t>(position);
        int64_t j = i + 1;
        if (v.looping && j >= v.loopEndIndex)
            j = v.loopStartIndex;
        const double s0 = v.sampleData[i] * kReferenceSampleScale;
        const double s1 = j < v.length ? v.sampleData[j] * kReferenceSampleScale : 0.0;
        double out = s0 + (s1 - s0) * (position - static_cast<double>(i));
        double next = position + v.positionStep;
        if (v.looping && next >= v.loopEnd)
            next += v.loopStart - v.loopEnd;
        v.position = next;
        if (v.filterOn) {
            const double b1 = 2.0 * v.b0, b2 = v.b0; // the low-pass's numerator is b0 (1, 2, 1)
            const double y = v.b0 * out + b1 * v.x1 + b2 * v.x2 - v.a1 * v.y1 - v.a2 * v.y2;
            v.x2 = v.x1;
            v.x1 = out;
            v.y2 = v.y1;
            v.y1 = y;
            out = y;
        }
        const double scaled = level * out;
        sums[v.bus][0] += v.leftGain * scaled;
        sums[v.bus][1] += v.rightGain * scaled;
    }
}

// The per-sample loop in renderVoices' place (see SoundEngine::voiceStandIn).
inline void referenceVoiceStretch(SoundEngine& e, int count) noexcept
{
    for (int j = 0; j < count; ++j) {
        double sums[kBusCount][2] = {};
        int counts[kBusCount] = {};
        referenceVoiceStep(e, sums, counts);
        for (int b = 0; b < kBusCount; ++b) {
            e.busBlock[b][0][j] = sums[b][0];
            e.busBlock[b][1][j] = sums[b][1];
            e.busBlockCounts[b][j] = counts[b];
        }
    }
}

} // namespace wenola::test
