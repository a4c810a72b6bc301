// Per-sample cost of the signal blocks: the convolver with the engine's two response lengths,
// a drawer bus and a dynamics stage (one sample at a time and a control period at a time), and
// a drawer bus ringing out after a phrase.
#include "common/Settings.hpp"
#include "engine/Convolver.hpp"
#include "engine/DrawerBus.hpp"
#include "engine/Dynamics.hpp"
#include "platform/FloatingPointMode.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace wenola {
namespace {

constexpr double kRate = 48000.0;

std::vector<float> decayingNoise(size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = dist(rng) * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(length));
    return v;
}

// range(0): response length in milliseconds.
void convolverStep(benchmark::State& state)
{
    const size_t length = static_cast<size_t>(static_cast<double>(state.range(0)) / 1000.0 * kRate);
    const std::vector<float> left = decayingNoise(length, 1), right = decayingNoise(length, 2);
    Convolver convolver;
    convolver.load(left.data(), left.size(), right.data(), right.size(), 0.01f);
    double x = 0.25;
    float yL = 0.0f, yR = 0.0f;
    for (auto _ : state) {
        x = -x;
        convolver.step(x, 0.5 * x, yL, yR);
        benchmark::DoNotOptimize(yL);
        benchmark::DoNotOptimize(yR);
    }
    state.counters["partitions"] = convolver.partitionCount();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(convolverStep)->Arg(10000)->Arg(2949);

// Noise at a tenth of full scale: a signal the bus's low-pass lets through, so every stage works
// on normal numbers. (An alternating +-x is a tone at half the sample rate, which the low-pass
// cancels: its output would crawl through subnormal numbers and time their slow path instead.)
std::vector<double> noise(size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-0.1, 0.1);
    std::vector<double> v(length);
    for (double& s : v)
        s = dist(rng);
    return v;
}

constexpr size_t kNoiseLength = 4096;

// range(0): samples per call of process, 1 (one sample at a time) or 16 (the engine's stretch,
// a control period). Counted per sample.
void drawerBusStep(benchmark::State& state)
{
    const int stretch = static_cast<int>(state.range(0));
    const SoundSettings settings = defaultSettings();
    const std::vector<double> input = noise(kNoiseLength, 4);
    std::vector<double> right(kNoiseLength);
    for (size_t i = 0; i < kNoiseLength; ++i)
        right[i] = -0.5 * input[i];
    const std::vector<int> voices(kControlPeriod, 1);
    DrawerBus bus;
    bus.prepare(kRate);
    bus.controlUpdate(settings.data(), true);
    size_t clock = 0;
    for (auto _ : state) {
        if (clock % kControlPeriod == 0)
            bus.controlUpdate(settings.data(), false);
        double mixLeft[kControlPeriod] = {}, mixRight[kControlPeriod] = {};
        const size_t at = clock % kNoiseLength;
        bus.process(&input[at], &right[at], voices.data(), stretch, false, mixLeft, mixRight);
        clock += static_cast<size_t>(stretch);
        benchmark::DoNotOptimize(mixLeft);
        benchmark::DoNotOptimize(mixRight);
    }
    state.SetItemsProcessed(state.iterations() * stretch);
}
BENCHMARK(drawerBusStep)->ArgName("stretch")->Arg(1)->Arg(16);

// A drawer bus after its last voice ended: the 3 s of silence it keeps running until it sleeps,
// in which its filter and dynamics tails ring out. range(0): 1 with subnormal numbers flushed
// to zero (as run does), 0 with the processor's default gradual underflow. One iteration is the
// whole tail, from the state a phrase of colourful noise left behind.
void drawerBusSilentTail(benchmark::State& state)
{
    SoundSettings settings = defaultSettings();
    settings[kResonance] = 0.8f;
    settings[kEqBass] = 0.8f;
    settings[kBassCut] = 1.0f;
    const std::vector<double> input = noise(kNoiseLength, 5);
    DrawerBus afterPhrase;
    afterPhrase.prepare(kRate);
    afterPhrase.controlUpdate(settings.data(), true);
    uint64_t clock = 0;
    auto step = [&](DrawerBus& bus, double x, int voices) {
        if (clock++ % kControlPeriod == 0)
            bus.controlUpdate(settings.data(), false);
        double left = 0.0, right = 0.0;
        bus.step(x, 0.5 * x, voices, false, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    };
    for (size_t i = 0; i < size_t(kRate / 2); ++i)
        step(afterPhrase, input[i % kNoiseLength], 1);

    const uint64_t phraseEnd = clock;
    const int tailSamples = afterPhrase.sleepAfterSamples;
    DrawerBus bus = afterPhrase;
    auto ringOut = [&] {
        for (int i = 0; i < tailSamples; ++i)
            step(bus, 0.0, 0);
    };
    for (auto _ : state) {
        state.PauseTiming();
        bus = afterPhrase; // same sizes: copies without allocating
        clock = phraseEnd;
        state.ResumeTiming();
        if (state.range(0) != 0) {
            const platform::ScopedFlushDenormals flushDenormals;
            ringOut();
        } else {
            ringOut();
        }
    }
    state.SetItemsProcessed(state.iterations() * tailSamples);
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * tailSamples,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(drawerBusSilentTail)->ArgName("flush")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(0): samples per call of process, 1 or 16 (as a drawer bus runs it). Counted per sample.
void dynamicsStep(benchmark::State& state)
{
    const int stretch = static_cast<int>(state.range(0));
    Dynamics d;
    d.setUp(kBusStage1Dynamics, kRate);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = dist(rng);
        right[i] = -left[i];
    }
    size_t i = 0;
    float outLeft[kControlPeriod], outRight[kControlPeriod];
    for (auto _ : state) {
        d.process(&left[i], &right[i], stretch, outLeft, outRight);
        i = (i + static_cast<size_t>(stretch)) & 4095u;
        benchmark::DoNotOptimize(outLeft);
        benchmark::DoNotOptimize(outRight);
    }
    state.SetItemsProcessed(state.iterations() * stretch);
}
BENCHMARK(dynamicsStep)->ArgName("stretch")->Arg(1)->Arg(16);

} // namespace
} // namespace wenola
