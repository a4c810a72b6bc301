// Render cost at 48 kHz as the share of one core that real time needs ("core_share": seconds of
// CPU per second of audio), and the cost of building the longest room.
#include "EngineFixture.hpp"
#include "banks/Sf2Reader.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace wenola {
namespace {

using test::SineEngine;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// beforeBlock() runs ahead of every timed block.
template <typename BeforeBlock>
void renderBlocks(benchmark::State& state, SineEngine& rig, BeforeBlock beforeBlock)
{
    std::vector<float> left(kBlock), right(kBlock);
    rig.engine->render(left.data(), right.data(), kBlock); // past the first control update
    for (auto _ : state) {
        beforeBlock();
        rig.engine->render(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["core_share"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void renderBlocks(benchmark::State& state, SineEngine& rig)
{
    renderBlocks(state, rig, [] {});
}

void BM_RenderIdle(benchmark::State& state)
{
    SineEngine rig(kRate, 4);
    renderBlocks(state, rig);
}
BENCHMARK(BM_RenderIdle);

// An instance with no notes, the Aura off and every tail settled (the buses asleep, the reverb's
// tail over): what it costs to keep an unused instance in a project.
void BM_RenderIdleAuraOffSettled(benchmark::State& state)
{
    SineEngine rig(kRate, kDrawerCount);
    rig.engine->settings[kAuraOn] = 0.0f;
    std::vector<float> left, right;
    rig.render(left, right, static_cast<int>(5.0 * kRate));
    renderBlocks(state, rig);
}
BENCHMARK(BM_RenderIdleAuraOffSettled);

// Cost against the work, Aura off: range(0) voices spread over range(1) drawers, every voice a
// sustained looping sine. The rows make the table of voices (16, 64, 128, 384) by drawers (1-4).
void BM_RenderVoicesByDrawers(benchmark::State& state)
{
    const int voiceCount = static_cast<int>(state.range(0));
    const int drawers = static_cast<int>(state.range(1));
    SineEngine rig(kRate, drawers);
    rig.engine->settings[kAuraOn] = 0.0f;
    const Zone& zone = rig.preset()->zones[0];
    for (int v = 0; v < voiceCount; ++v)
        rig.engine->startVoice(v % drawers, zone, 36 + v % 48, 100);
    renderBlocks(state, rig);
}
BENCHMARK(BM_RenderVoicesByDrawers)->ArgNames({"voices", "drawers"})->ArgsProduct({{16, 64, 128, 384}, {1, 2, 3, 4}});

void BM_Render64VoicesAuraOff(benchmark::State& state)
{
    SineEngine rig(kRate, 1);
    rig.engine->settings[kAuraOn] = 0.0f;
    for (int key = 30; key < 94; ++key)
        rig.engine->noteOn(key, kHolderMidi, 0.8);
    renderBlocks(state, rig);
}
BENCHMARK(BM_Render64VoicesAuraOff);

// The same voices while the pitch wheel never rests (a new value every block, so the bend glides
// through every control period), the modulation wheel at range(0): against
// BM_Render64VoicesAuraOff, what a bend costs (one pitch update of each voice per control period)
// and what the vibrato adds.
void BM_Render64VoicesAuraOffBending(benchmark::State& state)
{
    SineEngine rig(kRate, 1);
    rig.engine->settings[kAuraOn] = 0.0f;
    for (int key = 30; key < 94; ++key)
        rig.engine->noteOn(key, kHolderMidi, 0.8);
    rig.engine->controlChange(kCcModulation, static_cast<int>(state.range(0)));
    int wheel = 0;
    renderBlocks(state, rig, [&] {
        wheel = (wheel + 997) % (kPitchWheelMax + 1);
        rig.engine->pitchWheel(wheel);
    });
}
BENCHMARK(BM_Render64VoicesAuraOffBending)->ArgName("modulation")->Arg(0)->Arg(64);

void BM_Render384VoicesAllEffects10sRoom(benchmark::State& state)
{
    SineEngine rig(kRate, kDrawerCount);
    SoundSettings& s = rig.engine->settings;
    s[kAuraOn] = 1.0f;
    s[kSharedReverb] = 1.0f;
    s[kSpace] = 1.0f;
    s[kEchoAmount] = 1.0f;
    delete rig.engine->swapRoom(rig.engine->buildRoom(10.0).release(), 10.0);
    for (int key = 16; key < 16 + kVoiceCount / kDrawerCount; ++key)
        rig.engine->noteOn(key, kHolderMidi, 0.8);
    renderBlocks(state, rig);
}
BENCHMARK(BM_Render384VoicesAllEffects10sRoom);

// Everything of the Aura but its two convolutions (reflections, echo, width, output limiter) with
// every one of them at the top, over one drawer playing one note.
void BM_RenderAuraWithoutConvolutions(benchmark::State& state)
{
    SineEngine rig(kRate, 1);
    SoundSettings& s = rig.engine->settings;
    s[kAuraOn] = 1.0f;
    s[kSharedReverb] = 0.0f;
    s[kSpace] = 1.0f;
    s[kEchoAmount] = 1.0f;
    delete rig.engine->swapRoom(nullptr, 10.0);
    rig.engine->noteOn(60, kHolderMidi, 0.8);
    renderBlocks(state, rig);
}
BENCHMARK(BM_RenderAuraWithoutConvolutions);

void BM_BuildRoom10s(benchmark::State& state)
{
    SineEngine rig(kRate, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.engine->buildRoom(10.0));
}
BENCHMARK(BM_BuildRoom10s)->Unit(benchmark::kMillisecond);

// A block's 16 note-ons on one drawer holding a preset of range(0) zones naming an instrument of
// range(1) zones on range(2) keys (0: the whole keyboard): 1000 x 1000 is the hostile bank the
// reader refuses, 256 x 64 on 64 keys a preset at the bounds it takes (16384 zones, 256 a key).
// Time per block of 16; the voices are freed between blocks outside the timing.
void BM_SixteenNoteOnsOnLargePreset(benchmark::State& state)
{
    const std::string path = test::makeTempFolder() + "large.sf2";
    const int keys = static_cast<int>(state.range(2));
    test::writeFileBytes(path, test::writeSf2(test::nestedZonesBank(1, static_cast<int>(state.range(0)),
                                                                    static_cast<int>(state.range(1)), keys)));
    Bank bank;
    std::string message;
    if (!readSf2File(path, bank, message, true)) {
        state.SkipWithError(message.c_str());
        return;
    }
    SoundEngine engine;
    engine.prepare(kRate);
    engine.setDrawerPreset(0, &bank, &bank.presets[0]);
    for (auto _ : state) {
        for (int n = 0; n < 16; ++n)
            engine.noteOn(keys > 0 ? n * keys / 16 : 36 + n, kHolderMidi, 0.8);
        state.PauseTiming();
        for (Voice& voice : engine.voices)
            voice.active = false;
        for (int n = 0; n < kKeyCount; ++n)
            engine.noteOff(n, kHolderMidi);
        state.ResumeTiming();
    }
    state.counters["zones"] = static_cast<double>(bank.presets[0].zones.size());
}
BENCHMARK(BM_SixteenNoteOnsOnLargePreset)
    ->ArgNames({"presetZones", "instrumentZones", "keys"})
    ->Args({1000, 1000, 0})
    ->Args({256, 64, 64})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace wenola
