// Reading FluidR3_GM.sf2 (about 148 MB): the structure alone, and the whole sample pool.
#include "banks/Sf2Reader.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

const char* const bankPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

void readBank(benchmark::State& state, bool loadSamples)
{
    if (!std::filesystem::exists(bankPath)) {
        state.SkipWithError("FluidR3_GM.sf2 is not installed (Debian package fluid-soundfont-gm)");
        return;
    }
    int64_t sampleBytes = 0;
    for (auto _ : state) {
        wenola::Bank bank;
        std::string message;
        if (!wenola::readSf2File(bankPath, bank, message, loadSamples)) {
            state.SkipWithError(message.c_str());
            return;
        }
        sampleBytes += bank.sampleCount * 2;
        benchmark::DoNotOptimize(bank.presets.data());
    }
    if (loadSamples)
        state.SetBytesProcessed(sampleBytes);
}

void BM_StructureOnly(benchmark::State& state)
{
    readBank(state, false);
}
BENCHMARK(BM_StructureOnly)->Unit(benchmark::kMillisecond);

void BM_FullSamplePool(benchmark::State& state)
{
    readBank(state, true);
}
BENCHMARK(BM_FullSamplePool)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
