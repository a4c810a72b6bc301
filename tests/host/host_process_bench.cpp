// Cost of one process call through our host on the bundle: an empty block, and a block with
// notes and controller-parameter points to convert and merge. Cost of setting a state of
// megabytes, which the framework reads from the host's stream 511 bytes at a time.
#include "Module.hpp"
#include "PluginInstance.hpp"
#include "StateRequest.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace wenola::host;

constexpr int32_t blockFrames = 512;

struct Bench {
    std::unique_ptr<Module> module;
    std::unique_ptr<PluginInstance> instance;
    std::string error;

    Bench()
    {
        wenola::test::useTemporaryDataFolder();
        if (!std::filesystem::exists(Module::binaryPath(WENOLA_PLUGIN_BUNDLE))) {
            error = "bundle not built";
            return;
        }
        module = Module::load(WENOLA_PLUGIN_BUNDLE, error);
        if (module)
            instance = PluginInstance::create(*module, error);
        if (instance) {
            instance->setupProcessing(48000.0, blockFrames);
            instance->setActive(true);
            instance->setProcessing(true);
        }
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void fill(ProcessBlock& block, int notes, int points)
{
    for (int i = 0; i < notes; ++i)
        block.noteOn(i * blockFrames / notes, 0, int16_t(40 + i), 100);
    for (int i = 0; i < points; ++i)
        block.point(0, (2 * i + 1) * blockFrames / (2 * points), (i % 2) ? 0.0 : 1.0);
}

void processBlock(benchmark::State& state)
{
    if (!bench().instance) {
        state.SkipWithError(bench().error.c_str());
        return;
    }
    ProcessBlock block;
    fill(block, int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(bench().instance->process(block, blockFrames));
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(processBlock)->Args({0, 0})->Args({16, 8})->Args({64, 32});

// The instance's own chunk with its settings text spread over state.range(0) MB: the 70
// numbers stand far apart, as in a state padded with blanks.
void setLargeState(benchmark::State& state)
{
    if (!bench().instance) {
        state.SkipWithError(bench().error.c_str());
        return;
    }
    PluginInstance& instance = *bench().instance;
    const auto chunk = instance.state();
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    if (!chunk || !chunkStateValues(*chunk, values, error)) {
        state.SkipWithError("no state chunk");
        return;
    }
    std::string settings;
    for (const auto& [key, value] : values)
        if (key == "ustawienia")
            settings = value;
    const std::size_t gap = std::size_t(state.range(0)) * 1024 * 1024 / 70;
    std::string spread;
    for (std::size_t start = 0, end; start < settings.size(); start = end + 1) {
        end = std::min(settings.find(' ', start), settings.size());
        spread += settings.substr(start, end - start) + std::string(gap, ' ');
    }
    std::vector<uint8_t> large;
    if (!replaceChunkValues(*chunk, {{"ustawienia", spread}}, {}, large, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(instance.setState(large));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(large.size()));
}
BENCHMARK(setLargeState)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

} // namespace
