// The Aura's two convolutions (the shared reverb's 2.949 s response and the longest room's 10 s
// one, as the engine makes them at 48 kHz) through our zero-latency convolver and, beside it,
// through zita-convolver at 64 samples of latency (its worker threads counted: the time is the
// whole process's CPU time). "core_share" is CPU seconds per second of audio.
#include "engine/Convolver.hpp"
#include "engine/ImpulseResponse.hpp"

#include <benchmark/benchmark.h>

#if WENOLA_HAVE_ZITA_CONVOLVER
#include <sched.h>
#include <zita-convolver.h>
#endif

#include <memory>
#include <random>
#include <vector>

namespace wenola {
namespace {

constexpr double kRate = 48000.0;
constexpr int kQuantum = 64; // zita-convolver's period, and so its latency

enum Responses { kReverbOnly, kRoomOnly, kBoth };

std::vector<ImpulseResponse> responsesFor(int which)
{
    std::vector<ImpulseResponse> responses;
    if (which != kRoomOnly)
        responses.push_back(makeSharedReverbResponse(kRate));
    if (which != kReverbOnly)
        responses.push_back(makeRoomImpulseResponse(10.0, kRate));
    return responses;
}

std::vector<float> noise(size_t length)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(length);
    for (float& s : v)
        s = dist(rng);
    return v;
}

void setCounters(benchmark::State& state)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * kQuantum / kRate;
    state.counters["core_share"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kQuantum * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Ours(benchmark::State& state)
{
    const std::vector<ImpulseResponse> responses = responsesFor(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<Convolver>> convolvers;
    for (const ImpulseResponse& r : responses) {
        convolvers.push_back(std::make_unique<Convolver>());
        loadImpulseResponse(*convolvers.back(), r);
    }
    const std::vector<float> input = noise(1 << 16);
    size_t at = 0;
    float yL = 0.0f, yR = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kQuantum; ++i, ++at) {
            const float x = input[at & 0xffff];
            for (auto& c : convolvers) {
                c->step(x, -x, yL, yR);
                benchmark::DoNotOptimize(yL);
                benchmark::DoNotOptimize(yR);
            }
        }
    }
    setCounters(state);
}
BENCHMARK(BM_Ours)->Arg(kReverbOnly)->Arg(kRoomOnly)->Arg(kBoth)->MeasureProcessCPUTime();

#if WENOLA_HAVE_ZITA_CONVOLVER
// The convolvers of one set of responses, started once and kept for the process's life: a
// stopped Convproc only finishes stopping from within later process calls, so they are never
// stopped, and their worker threads end with the process.
std::vector<Convproc*>& zitaConvolvers(int which)
{
    static std::vector<Convproc*> sets[3];
    std::vector<Convproc*>& convolvers = sets[which];
    if (!convolvers.empty())
        return convolvers;
    for (ImpulseResponse& r : responsesFor(which)) {
        // The scale is applied to the data, as our convolver applies it to its taps.
        for (std::vector<float>* channel : {&r.left, &r.right})
            for (float& s : *channel)
                s *= r.scale;
        auto* c = new Convproc();
        const auto length = static_cast<uint32_t>(r.left.size());
        if (c->configure(2, 2, length, kQuantum, kQuantum, Convproc::MAXPART, 0.0f) != 0
            || c->impdata_create(0, 0, 1, r.left.data(), 0, static_cast<int32_t>(length)) != 0
            || c->impdata_create(1, 1, 1, r.right.data(), 0, static_cast<int32_t>(length)) != 0
            || c->start_process(0, SCHED_OTHER) != 0) {
            delete c;
            for (Convproc* started : convolvers)
                started->stop_process();
            convolvers.clear();
            return convolvers;
        }
        convolvers.push_back(c);
    }
    return convolvers;
}

void BM_ZitaConvolver64(benchmark::State& state)
{
    const std::vector<Convproc*>& convolvers = zitaConvolvers(static_cast<int>(state.range(0)));
    if (convolvers.empty()) {
        state.SkipWithError("zita-convolver would not start");
        return;
    }
    const std::vector<float> input = noise(1 << 16);
    size_t at = 0;
    for (auto _ : state) {
        for (Convproc* c : convolvers) {
            float* left = c->inpdata(0);
            float* right = c->inpdata(1);
            for (int i = 0; i < kQuantum; ++i) {
                left[i] = input[(at + static_cast<size_t>(i)) & 0xffff];
                right[i] = -left[i];
            }
            c->process(true); // waits for the worker threads, so every partition is computed
            benchmark::DoNotOptimize(c->outdata(0)[0]);
        }
        at += kQuantum;
    }
    setCounters(state);
}
BENCHMARK(BM_ZitaConvolver64)->Arg(kReverbOnly)->Arg(kRoomOnly)->Arg(kBoth)->MeasureProcessCPUTime();
#endif

} // namespace
} // namespace wenola
