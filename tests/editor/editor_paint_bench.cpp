// What an open editor costs its host: one idle tick of the editor model without painting (the
// clock, the page turn, the meters taken from a playing core), and one idle tick of the real
// window, which is that plus one paint: the NanoVG frame built and flushed through Mesa on a
// private Xvfb server. Process CPU time, so Mesa's rendering threads count too.
#include "EditorWindow.hpp"
#include "Module.hpp"
#include "PluginInstance.hpp"
#include "XvfbDisplay.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/EditorTestSupport.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace wenola {
namespace {

void BM_IdleTickWithoutPainting(benchmark::State& state)
{
    test::useTemporaryDataFolder();
    InstrumentCore core(48000.0);
    test::TestEditor editor(&core);
    float left[64] = {0.5f}, right[64] = {0.25f};
    for (auto _ : state) {
        // The audio thread leaves peaks for every tick to take.
        core.peakLeft.store(0.5f);
        core.peakRight.store(0.25f);
        editor.idleTick();
    }
    benchmark::DoNotOptimize(left[0] + right[0] + editor.meterLeft);
}
BENCHMARK(BM_IdleTickWithoutPainting);

void BM_WindowIdleTickWithPaint(benchmark::State& state)
{
    test::XvfbDisplay display;
    if (!display.ok()) {
        state.SkipWithError(display.failure().c_str());
        return;
    }
    setenv("DISPLAY", display.displayName().c_str(), 1);
    test::useTemporaryDataFolder();
    std::string error;
    const auto module = host::Module::load(WENOLA_PLUGIN_BUNDLE, error);
    auto instance = module ? host::PluginInstance::create(*module, error) : nullptr;
    if (!instance) {
        state.SkipWithError(error.c_str());
        return;
    }
    const host::EditorRun run = host::runEditor(*instance, [&](host::EditorDriver& driver, std::string&) {
        driver.tick(10); // fonts and first frames out of the way
        for (auto _ : state)
            driver.tick(1);
        state.counters["width"] = driver.width();
        return true;
    });
    instance.reset(); // before its module
    if (run.result != host::EditorResult::Done)
        state.SkipWithError(run.message.c_str());
}
BENCHMARK(BM_WindowIdleTickWithPaint)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowIdleTickWithPaint)->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace wenola
