// Cost of one process call through our host on the bundle: an empty block, and a block with
// notes and controller-parameter points to convert and merge.
#include "Module.hpp"
#include "PluginInstance.hpp"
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

} // namespace
