// Debian's compressed bank MuseScore_General_Lite.sf3: the time from putting its piano in a drawer
// (its samples decoded) to the piano's first sound, the decoder's throughput, and the resident
// memory of one instance with four drawers of the bank against the decoded size of the samples
// those presets use. scripts/sf3-first-note.sh runs the first beside FluidSynth.
#include "banks/BankLibrary.hpp"
#include "banks/CompressedSamples.hpp"
#include "banks/Sf2Reader.hpp"
#include "engine/SoundEngine.hpp"
#include "support/CoreInternals.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace wenola {
namespace {

const char* const bankPath = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
constexpr double kRateHz = 48000.0;
// Grand Piano, Nylon String Guitar, Strings, Flute: (bank 0) programs.
constexpr int kPrograms[4] = {0, 24, 48, 73};

bool bankInstalled(benchmark::State& state)
{
    if (std::filesystem::exists(bankPath))
        return true;
    state.SkipWithError("MuseScore_General_Lite.sf3 is not installed (Debian package musescore-general-soundfont-small)");
    return false;
}

int presetIndexOf(const Bank& bank, int program)
{
    for (size_t p = 0; p < bank.presets.size(); ++p)
        if (bank.presets[p].bankNumber == 0 && bank.presets[p].programNumber == program)
            return int(p);
    return -1;
}

// Bytes of the decoded samples the presets play.
int64_t decodedBytes(const Bank& bank, const std::vector<int>& presets)
{
    std::set<int32_t> samples;
    for (int p : presets)
        for (const Zone& zone : bank.presets[size_t(p)].zones)
            samples.insert(zone.sampleIndex);
    int64_t bytes = 0;
    for (int32_t s : samples)
        bytes += bank.storedSamples[size_t(s)].count * 2;
    return bytes;
}

double residentMegabytes()
{
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0.0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Listed once (as the library does when a bank is added), then, timed: the piano's samples
// decoded as putting it in a drawer does, the drawer set, a note struck and rendered in blocks
// of 64 until its first sound.
void BM_PianoFirstNote(benchmark::State& state)
{
    if (!bankInstalled(state))
        return;
    auto engine = std::make_unique<SoundEngine>();
    engine->prepare(kRateHz);
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bank bank;
        std::string message;
        if (!readSf2File(bankPath, bank, message, false)) {
            state.SkipWithError(message.c_str());
            return;
        }
        const int piano = presetIndexOf(bank, 0);
        state.ResumeTiming();

        if (!loadCompressedSamples(bankPath, bank, &bank.presets[size_t(piano)], message)) {
            state.SkipWithError(message.c_str());
            return;
        }
        engine->setDrawerPreset(0, &bank, &bank.presets[size_t(piano)]);
        engine->noteOn(60, kHolderMidi, 1.0);
        float left[64], right[64];
        bool sounded = false;
        while (!sounded && frames < 1 << 30) {
            engine->render(left, right, 64);
            frames += 64;
            for (float x : left)
                sounded = sounded || x != 0.0f;
        }

        state.PauseTiming();
        engine->allSoundOff();
        engine->render(left, right, 64);
        engine->setDrawerPreset(0, nullptr, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PianoFirstNote)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Every sample of the bank decoded (its 215 MB of values): MB of decoded samples per second of
// wall-clock time, on all the threads the decoding uses.
void BM_DecodeThroughput(benchmark::State& state)
{
    if (!bankInstalled(state))
        return;
    int64_t bytes = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Bank bank;
        std::string message;
        readSf2File(bankPath, bank, message, false);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!loadCompressedSamples(bankPath, bank, nullptr, message)) {
            state.SkipWithError(message.c_str());
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const StoredSample& sample : bank.storedSamples)
            bytes += sample.count * 2;
    }
    // Per second of wall-clock time (the framework's own rate counts this thread's processor time).
    state.counters["decoded_MB"] = double(bytes) / 1e6;
    state.counters["wall_MB_per_s"] = double(bytes) / 1e6 / seconds;
}
BENCHMARK(BM_DecodeThroughput)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One instance with the bank in four drawers (range(0): 1 four different presets, 0 the piano
// four times): its resident memory grown by the bank against the bank's structure (the growth
// from listing it) plus the decoded size of the samples its drawers play.
void BM_FourDrawersResident(benchmark::State& state)
{
    if (!bankInstalled(state))
        return;
    test::useTemporaryDataFolder();
    for (auto _ : state) {
        auto core = std::make_unique<InstrumentCore>(kRateHz);
        const double before = residentMegabytes();
        BankEntry* entry = addBankEntry(*core, bankPath);
        const double listed = residentMegabytes();
        std::vector<int> presets;
        for (int d = 0; d < 4; ++d) {
            presets.push_back(presetIndexOf(*entry->bank, state.range(0) != 0 ? kPrograms[d] : 0));
            std::string failure;
            if (!fillDrawer(*core, d, entry, presets.back(), &failure)) {
                state.SkipWithError(failure.c_str());
                return;
            }
        }
        const double filled = residentMegabytes();
        const double samples = double(decodedBytes(*entry->bank, presets)) / 1e6;
        state.counters["structure_MB"] = listed - before;
        state.counters["decoded_MB"] = samples;
        state.counters["resident_growth_MB"] = filled - before;
        state.counters["growth_over_goal"] = (filled - before) / (samples + (listed - before));
    }
}
BENCHMARK(BM_FourDrawersResident)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace wenola
