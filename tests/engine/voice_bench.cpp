// Cost of the voice step: one voice alone and a full pool of 384 looping voices at assorted
// pitches over four buses, with and without the zone filter, rendered a control period at a time
// as the render loop does, with the AVX2 kernels and with the SSE2 ones every x86-64 processor
// runs, in the design's voice model and in the whole SoundFont model. The counter is
// nanoseconds per voice-sample.
#include "VoiceFixture.hpp"

#include "platform/FloatingPointMode.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace wenola {
namespace {

constexpr double kRate = 48000.0;
constexpr int kPoolLength = 4800;
constexpr int kSamplesPerIteration = 480;

// range(0): voices; range(1): 1 with the zone filter on; range(2): 1 with the AVX2 kernels;
// range(3): 1 in the whole SoundFont model.
void BM_VoiceStep(benchmark::State& state)
{
    const int voiceCount = static_cast<int>(state.range(0));
    const bool filterOn = state.range(1) != 0;
    const bool wide = state.range(2) != 0;
    const bool wholeModel = state.range(3) != 0;
    if (wide && !processorHasAvx2()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    std::vector<int16_t> pool(kPoolLength);
    for (int i = 0; i < kPoolLength; ++i)
        pool[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(20000.0 * std::sin(0.0523 * i)));
    const auto bank = test::makeBank(pool);
    Zone zone = test::loopedZone(0, kPoolLength, 44100.0);
    zone.loopStart = 100;
    zone.loopEnd = kPoolLength - 100;
    zone.decayTimecents = 0.0; // 1 s decay towards the sustain level, so the decay runs too
    zone.sustainCentibels = 100.0;
    zone.generators[sf2::decayVolEnv] = 0;
    zone.generators[sf2::sustainVolEnv] = 100;
    if (filterOn) {
        zone.filterCutoffCents = 9000.0;
        zone.filterResonanceCentibels = 60.0;
        zone.generators[sf2::initialFilterFc] = 9000;
        zone.generators[sf2::initialFilterQ] = 60;
    }

    auto engine = std::make_unique<SoundEngine>();
    engine->sampleRate = kRate;
    engine->wideVectors = wide;
    engine->settings[kSoundModel] = wholeModel ? 1.0f : 0.0f;
    for (int b = 0; b < kDrawerCount; ++b)
        engine->buses[b].bank = bank.get();
    for (int i = 0; i < voiceCount; ++i)
        engine->startVoice(i % kDrawerCount, zone, 36 + i % 48, 100);

    // The decay's distance to the sustain level falls into subnormal numbers after a few hundred
    // seconds; the plug-in renders under this guard, so the benchmark does too.
    const platform::ScopedFlushDenormals flushDenormals;
    for (auto _ : state) {
        for (int n = 0; n < kSamplesPerIteration; n += kControlPeriod)
            engine->renderVoices(kControlPeriod);
        benchmark::DoNotOptimize(engine->busBlock);
    }
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(voiceCount) * kSamplesPerIteration * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceStep)
    ->ArgNames({"voices", "filter", "avx2", "whole"})
    ->ArgsProduct({{1, kVoiceCount}, {0, 1}, {1, 0}, {0, 1}});

} // namespace
} // namespace wenola
