// Reading FluidR3_GM.sf2 (about 148 MB): the structure alone, and the whole sample pool; and
// listing a small hostile bank whose presets multiply their zones.
#include "banks/Sf2Reader.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// range(0) presets of 1000 zones, each naming one instrument of 1000 zones that cover the whole
// keyboard: a file of a few dozen kB that flattens to a million zones per preset. Listed as the
// library lists a bank; "peak_rss_mb" is the process's peak (run this case alone to read it).
void BM_ListNestedZonesBank(benchmark::State& state)
{
    const std::string path = wenola::test::makeTempFolder() + "nested.sf2";
    const int presets = static_cast<int>(state.range(0));
    wenola::test::writeFileBytes(path, wenola::test::writeSf2(wenola::test::nestedZonesBank(presets, 1000, 1000, 0)));
    size_t zones = 0;
    for (auto _ : state) {
        wenola::Bank bank;
        std::string message;
        zones = 0;
        if (wenola::readSf2File(path, bank, message, false))
            for (const wenola::Preset& preset : bank.presets)
                zones += preset.zones.size();
        benchmark::DoNotOptimize(bank.presets.data());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["zones"] = static_cast<double>(zones);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
}
BENCHMARK(BM_ListNestedZonesBank)->ArgName("presets")->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
