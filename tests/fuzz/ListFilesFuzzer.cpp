// The two files of the data folder as read at start: "banki.txt" (the first byte even) and
// "moje-barwy.txt" (odd). The bank list is read and written back; the saved sets are read, one
// set is stored as the editor stores it, and the file read again must hold every set it held
// before plus the new one, in order, names unchanged.
#include "banks/BankLibrary.hpp"
#include "banks/SavedSets.hpp"
#include "common/Files.hpp"
#include "fuzz/FuzzSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wenola::fuzz::prepareWorkFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string folder = wenola::dataFolder();
    if ((data[0] & 1) == 0) {
        const std::string path = folder + wenola::kBankListFileName;
        wenola::fuzz::writeBytes(path, data + 1, size - 1);
        std::mutex mutex;
        wenola::BankLibrary library(mutex);
        library.restoreFromListFile();
        std::lock_guard<std::mutex> lock(mutex);
        library.saveBankList();
        std::remove(path.c_str());
        return 0;
    }

    const std::string path = wenola::savedSetsPath();
    wenola::fuzz::writeBytes(path, data + 1, size - 1);
    std::vector<wenola::SavedSet> sets = wenola::readSavedSetsFile();
    wenola::SavedSet added;
    added.name = "Nowy zestaw";
    added.drawers[0].bankFileName = "a.sf2";
    added.drawers[0].bankNumber = 0;
    added.drawers[0].programNumber = 0;
    sets.push_back(added);
    if (!wenola::writeSavedSetsFile(sets))
        std::abort();
    const std::vector<wenola::SavedSet> again = wenola::readSavedSetsFile();
    if (again.size() != sets.size()) {
        std::fprintf(stderr, "%zu sets written, %zu read back\n", sets.size(), again.size());
        std::abort();
    }
    for (size_t i = 0; i < sets.size(); ++i)
        if (again[i].name != sets[i].name || again[i].drawers[0].bankFileName != sets[i].drawers[0].bankFileName) {
            std::fprintf(stderr, "set %zu changed on its way through the file\n", i);
            std::abort();
        }
    std::remove(path.c_str());
    return 0;
}
