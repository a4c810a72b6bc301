// Per-sample cost of the signal blocks: the convolver with the engine's two response lengths,
// one drawer bus step and one dynamics step.
#include "common/Settings.hpp"
#include "engine/Convolver.hpp"
#include "engine/DrawerBus.hpp"
#include "engine/Dynamics.hpp"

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

void drawerBusStep(benchmark::State& state)
{
    const SoundSettings settings = defaultSettings();
    DrawerBus bus;
    bus.prepare(kRate);
    bus.controlUpdate(settings.data(), true);
    double x = 0.1;
    unsigned clock = 0;
    for (auto _ : state) {
        if ((clock++ & 15u) == 0)
            bus.controlUpdate(settings.data(), false);
        x = -x;
        double left = 0.0, right = 0.0;
        bus.step(x, 0.5 * x, 1, false, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(drawerBusStep);

void dynamicsStep(benchmark::State& state)
{
    Dynamics d;
    d.setUp(kBusStage1Dynamics, kRate);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> input(4096);
    for (double& s : input)
        s = dist(rng);
    size_t i = 0;
    float left = 0.0f, right = 0.0f;
    for (auto _ : state) {
        const double x = input[i++ & 4095u];
        d.step(x, -x, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dynamicsStep);

} // namespace
} // namespace wenola
