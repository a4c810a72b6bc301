// Tiny banks built in code for the voice and note tests: a sample pool, zones that play a part
// of it with every envelope time switched off, and one engine sample step as render takes it.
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

} // namespace wenola::test
