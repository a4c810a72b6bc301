// Costs of the instance core: one audio block (idle and with notes and MIDI), posting from the
// editor, the state texts and a room rebuild.
#include "banks/SharedSamples.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/CoreInternals.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <vector>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kFrames = 256;

std::unique_ptr<InstrumentCore> coreWithDrawers(int drawerCount)
{
    test::useTemporaryDataFolder();
    const std::string path = test::makeTempFolder() + "bench.sf2";
    test::writeFileBytes(path, test::writeSf2(test::simpleSf2Bank()));
    auto core = std::make_unique<InstrumentCore>(kRateHz);
    BankEntry* entry = addBankEntry(*core, path);
    for (int d = 0; d < drawerCount; ++d)
        fillDrawer(*core, d, entry, 0);
    core->activate(kRateHz);
    return core;
}

void BM_RunIdleBlock(benchmark::State& state)
{
    auto core = coreWithDrawers(0);
    std::vector<float> left(kFrames), right(kFrames);
    for (auto _ : state)
        core->run(left.data(), right.data(), kFrames, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_RunIdleBlock);

// Eight keys held on four drawers, with a note on and off cutting every block in three.
void BM_RunBlockWithNotes(benchmark::State& state)
{
    auto core = coreWithDrawers(kDrawerCount);
    for (int k = 0; k < 8; ++k)
        core->postNote(48 + 3 * k, true, kEditorVelocity, kHolderMouse);
    std::vector<float> left(kFrames), right(kFrames);
    MidiInput events[2] = {};
    events[0] = {64, 3, {0x90, 84, 100, 0}, nullptr};
    events[1] = {192, 3, {0x80, 84, 0, 0}, nullptr};
    for (auto _ : state)
        core->run(left.data(), right.data(), kFrames, events, 2);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_RunBlockWithNotes);

void BM_PostNoteAndDrain(benchmark::State& state)
{
    auto core = coreWithDrawers(0);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            core->postNote(60, i % 2 == 0, kEditorVelocity, kHolderMouse);
        core->run(nullptr, nullptr, 0, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PostNoteAndDrain);

void BM_SettingsStateRoundTrip(benchmark::State& state)
{
    auto core = coreWithDrawers(0);
    for (auto _ : state) {
        const std::string text = core->getState("ustawienia");
        core->setState("ustawienia", text.c_str());
    }
}
BENCHMARK(BM_SettingsStateRoundTrip);

// Building and posting the longest room, then letting the audio thread install it.
void BM_RefreshLongestRoom(benchmark::State& state)
{
    auto core = coreWithDrawers(0);
    float space = 1.0f;
    for (auto _ : state) {
        core->settings[kSpace] = space;
        core->refreshRoom();
        core->run(nullptr, nullptr, 0, nullptr, 0);
        space = space == 1.0f ? 0.0f : 1.0f;
    }
}
BENCHMARK(BM_RefreshLongestRoom)->Unit(benchmark::kMillisecond);

// Instances starting as a host starts them (constructed, activated), each with a drawer and
// playing its first note through one block; all of them live at once, as in a project that
// opens. Arg: how many instances.
void BM_StartInstancesAndPlayFirstNote(benchmark::State& state)
{
    test::useTemporaryDataFolder();
    const std::string path = test::makeTempFolder() + "start.sf2";
    test::writeFileBytes(path, test::writeSf2(test::simpleSf2Bank()));
    const int count = static_cast<int>(state.range(0));
    std::vector<float> left(kFrames), right(kFrames);
    for (auto _ : state) {
        std::vector<std::unique_ptr<InstrumentCore>> cores;
        for (int i = 0; i < count; ++i) {
            auto core = std::make_unique<InstrumentCore>(kRateHz);
            fillDrawer(*core, 0, addBankEntry(*core, path), 0);
            core->activate(kRateHz);
            core->postNote(60, true, kEditorVelocity, kHolderMouse);
            core->run(left.data(), right.data(), kFrames, nullptr, 0);
            cores.push_back(std::move(core));
        }
        state.PauseTiming(); // freeing them is not part of starting
        cores.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartInstancesAndPlayFirstNote)->ArgName("instances")->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// Resident size of the process with Debian's FluidR3_GM in one drawer and in all four (the four
// play different presets of the one bank, whose samples are read once): "resident_MB" for the
// whole process, "added_MB" for what the instance with its bank added.
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0, resident = 0.0;
    statm >> pages >> resident;
    return resident * 4096.0 / (1024.0 * 1024.0);
}

constexpr const char* kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kFluidR3Presets[kDrawerCount] = {0, 48, 52, 89}; // one per drawer

// False, with the benchmark marked skipped, when Debian's FluidR3_GM is not installed.
bool fluidR3Installed(benchmark::State& state)
{
    if (std::ifstream(kFluidR3))
        return true;
    state.SkipWithError("FluidR3_GM.sf2 is not installed (Debian package fluid-soundfont-gm)");
    return false;
}

// An instance, activated, with FluidR3_GM's presets in its first `drawers` drawers.
std::unique_ptr<InstrumentCore> fluidR3Instance(int drawers)
{
    auto core = std::make_unique<InstrumentCore>(kRateHz);
    BankEntry* entry = addBankEntry(*core, kFluidR3);
    for (int d = 0; d < drawers; ++d)
        fillDrawer(*core, d, entry, kFluidR3Presets[d]);
    core->activate(kRateHz);
    return core;
}

void BM_ResidentSizeFluidR3(benchmark::State& state)
{
    if (!fluidR3Installed(state))
        return;
    const int drawers = static_cast<int>(state.range(0));
    test::useTemporaryDataFolder();
    double before = 0.0, after = 0.0;
    for (auto _ : state) {
        before = residentMegabytes();
        auto core = fluidR3Instance(drawers);
        std::vector<float> left(kFrames), right(kFrames);
        for (int b = 0; b < 16; ++b)
            core->run(left.data(), right.data(), kFrames, nullptr, 0);
        after = residentMegabytes();
    }
    state.counters["resident_MB"] = after;
    state.counters["added_MB"] = after - before;
}
BENCHMARK(BM_ResidentSizeFluidR3)->ArgName("drawers")->Arg(1)->Arg(kDrawerCount)->Iterations(1)->Unit(benchmark::kMillisecond);

// Instances in one process, as the tracks of a project, each with FluidR3_GM in all four drawers
// (different presets of the bank): "added_MB" is what the instances added to the resident size,
// "per_instance_MB" that divided among them, "samples_MB" the samples the process holds for
// them (one copy, however many instances play the bank). Timed: starting them and loading their
// drawers. Arg: how many instances.
void BM_ResidentSizeFluidR3Instances(benchmark::State& state)
{
    if (!fluidR3Installed(state))
        return;
    const int count = static_cast<int>(state.range(0));
    test::useTemporaryDataFolder();
    double added = 0.0, samples = 0.0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        std::vector<std::unique_ptr<InstrumentCore>> cores;
        for (int i = 0; i < count; ++i)
            cores.push_back(fluidR3Instance(kDrawerCount));
        added = residentMegabytes() - before;
        samples = double(sharedSampleUse().bytes) / (1024.0 * 1024.0);
        state.PauseTiming(); // freeing them is not part of starting
        cores.clear();
        state.ResumeTiming();
    }
    state.counters["added_MB"] = added;
    state.counters["per_instance_MB"] = added / count;
    state.counters["samples_MB"] = samples;
}
BENCHMARK(BM_ResidentSizeFluidR3Instances)->ArgName("instances")->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace wenola
