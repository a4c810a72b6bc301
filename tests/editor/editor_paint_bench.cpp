// What an open editor costs its host: one idle tick of the editor model (the clock, the page turn,
// the meters taken from a playing core, the picture compared with the last one painted), and one
// idle tick of the real window on a private Xvfb server with Mesa, in four states of use.
#include "EditorWindow.hpp"
#include "Module.hpp"
#include "PluginInstance.hpp"
#include "XvfbDisplay.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/EditorTestSupport.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace wenola {
namespace {

// With state.range(0) banks of 40 presets listed, their names as long as General MIDI's (the
// lists then show a full screen of names, each longer than a string keeps in place).
void BM_IdleTickWithoutPainting(benchmark::State& state)
{
    test::useTemporaryDataFolder();
    const std::string folder = test::makeTempFolder();
    InstrumentCore core(48000.0);
    test::TestEditor editor(&core);
    for (int b = 0; b < state.range(0); ++b) {
        test::Sf2Bank bank = test::bankWithPrograms(40);
        for (test::Sf2Preset& preset : bank.presets)
            preset.name = "Acoustic Grand " + std::to_string(preset.program);
        const std::string path = folder + "General MIDI bank " + std::to_string(b) + ".sf2";
        test::writeFileBytes(path, test::writeSf2(bank));
        editor.bankFileChosen(path.c_str());
    }
    float left[64] = {0.5f}, right[64] = {0.25f};
    for (auto _ : state) {
        // The audio thread leaves peaks for every tick to take.
        core.peakLeft.store(0.5f);
        core.peakRight.store(0.25f);
        editor.idleTick();
    }
    benchmark::DoNotOptimize(left[0] + right[0] + editor.meterLeft);
}
BENCHMARK(BM_IdleTickWithoutPainting)->Arg(0)->Arg(12);

// One idle tick of the open window, as the host's timer gives it, in one of five states: left
// alone with the Aura screens running (a frame every other tick at most, the screens drawn over
// the kept picture), left alone with the Aura off (no frame at all), the information page with
// its fan turning (the fan drawn over the kept page), a knob dragged a pointer step a tick (a
// whole frame every tick), and the page turned to and fro (INFO clicked every 32 ticks; the turn
// takes a third of a second, a frame at every tick). Process CPU time, so Mesa's rendering
// threads count too.
enum class Use { Untouched, AuraOff, InformationPage, DraggingAKnob, TurningPages };
constexpr int kTicksPerTurn = 32;

void windowIdleTick(benchmark::State& state, Use use)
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
        const auto at = [&](float units) { return int(units * float(driver.width()) / 1200.0f); };
        driver.tick(60); // fonts, first frames and the window's size settled
        if (use == Use::AuraOff || use == Use::InformationPage) {
            const bool info = use == Use::InformationPage;
            driver.movePointer(at(info ? 1138 : 930), at(info ? 28 : 190));
            driver.button(1, true);
            driver.button(1, false);
            if (info)
                driver.tick(60); // the page turned
        }
        if (use == Use::DraggingAKnob) {
            driver.movePointer(at(1052), at(188));
            driver.button(1, true);
        } else {
            driver.movePointer(at(40), at(300)); // bare plate
        }
        driver.tick(10);
        int step = 0;
        for (auto _ : state) {
            if (use == Use::TurningPages && step++ % kTicksPerTurn == 0) {
                driver.movePointer(at(1138), at(28));
                driver.button(1, true);
                driver.button(1, false);
            }
            if (use == Use::DraggingAKnob)
                // Up from 0 and back, so the knob's value moves at every step.
                driver.movePointer(at(1052), at(188) - (++step % 40 < 20 ? step % 20 : 40 - step % 40));
            driver.tick(1);
        }
        if (use == Use::DraggingAKnob)
            driver.button(1, false);
        state.counters["width"] = driver.width();
        return true;
    });
    instance.reset(); // before its module
    if (run.result != host::EditorResult::Done)
        state.SkipWithError(run.message.c_str());
}
BENCHMARK_CAPTURE(windowIdleTick, untouched, Use::Untouched)
    ->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(windowIdleTick, auraOff, Use::AuraOff)
    ->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(windowIdleTick, informationPage, Use::InformationPage)
    ->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(windowIdleTick, draggingAKnob, Use::DraggingAKnob)
    ->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(windowIdleTick, turningPages, Use::TurningPages)
    ->MeasureProcessCPUTime()->Iterations(10 * kTicksPerTurn)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace wenola
