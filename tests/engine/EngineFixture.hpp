// A prepared engine with a one-zone looping sine preset, for the engine's tests and benchmarks.
#pragma once

#include "banks/Bank.hpp"
#include "common/Numbers.hpp"
#include "engine/SoundEngine.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace wenola::test {

struct SineEngine {
    static constexpr int kPeriodSamples = 100;
    static constexpr int kPeriods = 44;

    Bank bank;
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();

    // The preset sits in `drawers` drawers (0..n-1); the Aura's effects are as the settings say.
    explicit SineEngine(double sampleRate, int drawers = 1)
    {
        constexpr int length = kPeriodSamples * kPeriods;
        bank.samples = std::make_unique<int16_t[]>(length);
        bank.sampleCount = length;
        for (int i = 0; i < length; ++i)
            bank.samples[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * kPi * i / kPeriodSamples)));

        Zone zone; // plays the whole loop at its recorded pitch on key 60, every envelope time off
        zone.start = 0;
        zone.end = length;
        zone.loopStart = 0;
        zone.loopEnd = length;
        zone.sampleMode = 1;
        zone.sampleRateHz = 44100.0;
        zone.delayTimecents = zone.attackTimecents = zone.holdTimecents = -12000.0;
        zone.decayTimecents = zone.releaseTimecents = -12000.0;
        Preset preset;
        preset.name = "sinus";
        preset.zones.push_back(zone);
        bank.presets.push_back(preset);

        engine->settings[kSoundModel] = 0.0f; // the design's voice unless a test chooses the other
        engine->prepare(sampleRate);
        for (int d = 0; d < drawers; ++d)
            engine->setDrawerPreset(d, &bank, &bank.presets[0]);
    }

    const Preset* preset() const { return &bank.presets[0]; }

    // Renders count samples in stretches of the given sizes, cycling through them.
    void render(std::vector<float>& left, std::vector<float>& right, int count,
                const std::vector<int>& stretches = {512})
    {
        const size_t start = left.size();
        left.resize(start + static_cast<size_t>(count));
        right.resize(start + static_cast<size_t>(count));
        int done = 0;
        for (size_t s = 0; done < count; ++s) {
            const int n = std::min(stretches[s % stretches.size()], count - done);
            engine->render(left.data() + start + done, right.data() + start + done, n);
            done += n;
        }
    }
};

} // namespace wenola::test
