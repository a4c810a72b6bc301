// The shared data files at size: an instance starting with a long "banki.txt" whose banks are
// all on an unplugged drive, and storing a set under the default name in a long "moje-barwy.txt".
// The argument is the number of lines.
#include "banks/BankLibrary.hpp"
#include "banks/SavedSets.hpp"
#include "common/Files.hpp"
#include "support/CoreInternals.hpp"
#include "support/EditorTestSupport.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <mutex>

namespace wenola {
namespace {

void BM_StartWithLongBankList(benchmark::State& state)
{
    const std::string data = test::useTemporaryDataFolder();
    dataFolder();
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "/media/unplugged/banks/bank-" + std::to_string(i) + ".sf2\n";
    test::writeFileBytes(data + kBankListFileName, test::Bytes(text.begin(), text.end()));
    for (auto _ : state) {
        std::mutex mutex;
        BankLibrary library(mutex);
        library.restoreFromListFile();
        benchmark::DoNotOptimize(library.bankList.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartWithLongBankList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StoreUnderDefaultName(benchmark::State& state)
{
    const std::string data = test::useTemporaryDataFolder();
    const std::string bankPath = test::makeTempFolder() + "bank.sf2";
    test::writeFileBytes(bankPath, test::writeSf2(test::simpleSf2Bank()));

    // Every set carries a default name numbered past the count (earlier sets were deleted), so
    // each candidate from count + 1 on is taken until the last.
    std::vector<SavedSet> sets(size_t(state.range(0)));
    for (size_t i = 0; i < sets.size(); ++i)
        sets[i].name = "Moja barwa " + std::to_string(sets.size() + 1 + i);
    const std::string text = formatSavedSets(sets);

    InstrumentCore core(48000.0);
    fillDrawer(core, 0, addBankEntry(core, bankPath), 0);
    test::TestEditor editor(&core);
    for (auto _ : state) {
        state.PauseTiming();
        test::writeFileBytes(savedSetsPath(), test::Bytes(text.begin(), text.end()));
        state.ResumeTiming();
        editor.storeCurrentSet();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreUnderDefaultName)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace wenola
