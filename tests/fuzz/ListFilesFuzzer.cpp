// The two files of the data folder as read at start and then changed: "banki.txt" (the first
// byte even) and "moje-barwy.txt" (odd). Whatever the file held, a change keeps every line the
// user had: a bank is added to the list and taken off again, a set is stored and deleted again,
// and each time every other line is still there, in its order.
#include "banks/BankLibrary.hpp"
#include "banks/SavedSets.hpp"
#include "common/Files.hpp"
#include "fuzz/FuzzSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Copies each line into its own string, so the result outlives the text, which callers often pass
// as a temporary.
std::vector<std::string> filledLines(const std::string& text)
{
    std::vector<std::string> lines;
    wenola::forEachFilledLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// True when every line of before that is not dropped appears in after in the same order.
bool keepsInOrder(const std::vector<std::string>& before, const std::vector<std::string>& after,
                  const std::string& dropped)
{
    // One forward pass: at never moves back, so a line found only before an earlier match counts
    // as lost. Extra lines in after are skipped: A, B against A, X, B passes, against B, A it
    // fails.
    size_t at = 0;
    for (const std::string& line : before) {
        if (line == dropped)
            continue;
        while (at < after.size() && after[at] != line)
            ++at;
        if (at == after.size())
            return false;
    }
    return true;
}

// Expects path to hold input already; the lines wanted afterwards are worked out from input, not
// read back from the file.
void changeBankList(const std::string& path, const std::string& input)
{
    const std::string added = "a.sf2"; // a fixture bank in the working folder
    std::vector<std::string> before = filledLines(input);
    std::unordered_set<std::string> seen;
    // Keeps the first of equal lines, so x, y, x becomes x, y: a list that writes a repeated line
    // once still passes.
    before.erase(std::remove_if(before.begin(), before.end(), [&](const std::string& line) { return !seen.insert(line).second; }),
                 before.end());

    std::mutex mutex;
    wenola::BankLibrary library(mutex);
    library.restoreFromListFile();
    wenola::BankEntry* entry = library.addBank(added, true, nullptr);
    check(entry != nullptr, "the fixture bank was not added");
    const std::vector<std::string> withBank = filledLines(wenola::readWholeFile(path));
    check(keepsInOrder(before, withBank, ""), "adding a bank lost a line of the list");
    check(std::count(withBank.begin(), withBank.end(), added) > 0, "the added bank is not listed");

    // removeBank is given a position counted from 1, so index 2 becomes 3. The entry is looked up
    // by pointer because the input may have listed the same bank already, so it need not be the
    // last.
    int position = 0;
    for (size_t p = 0; p < library.bankList.size(); ++p)
        if (library.bankList[p].get() == entry)
            position = int(p) + 1;
    check(library.removeBank(position) == entry, "the added bank was not removed");
    const std::vector<std::string> without = filledLines(wenola::readWholeFile(path));
    // The input itself may name a.sf2, and that line has to go as well, so it is left out of the
    // comparison.
    check(keepsInOrder(before, without, added), "removing a bank lost another line of the list");
    check(std::count(without.begin(), without.end(), added) == 0, "the removed bank is still listed");
}

// Expects the collection file to hold input already. Storing and deleting both go through
// updateSavedSetsFile, and the file is read again after each.
void changeSavedSets(const std::string& input)
{
    const std::string name = "Nowy zestaw";
    const std::vector<std::string> before = filledLines(input);
    const size_t setsBefore = wenola::readSavedSetsFile().size();
    bool replaced = false;
    size_t position = 0;
    wenola::SavedSet added;
    added.name = name;
    added.drawers[0].bankFileName = "a.sf2";
    added.drawers[0].bankNumber = 0;
    added.drawers[0].programNumber = 0;
    std::vector<wenola::SavedSet> sets;
    check(wenola::updateSavedSetsFile(
              [&](wenola::SavedSetsText& collection) {
                  position = collection.store(added, replaced);
                  return true;
              },
              sets),
          "the collection could not be written");
    const std::vector<wenola::SavedSet> again = wenola::readSavedSetsFile();
    // A set of the same name in the input is replaced, so 3 sets stay 3; otherwise they become 4.
    check(again.size() == setsBefore + (replaced ? 0 : 1) && again.size() == sets.size(), "a set was lost or doubled");
    check(position < again.size() && again[position].name == name
              && again[position].drawers[0].bankFileName == "a.sf2",
          "the stored set did not read back");
    // The sizes were found equal above, so i is in range for both lists.
    for (size_t i = 0; i < again.size(); ++i)
        check(again[i].name == sets[i].name, "the file and the editor's list differ");
    // The replaced set's former line is gone, so the input can no longer serve as the yardstick.
    if (replaced)
        return;
    check(keepsInOrder(before, filledLines(wenola::readWholeFile(wenola::savedSetsPath())), ""),
          "storing a set changed another line");

    check(wenola::updateSavedSetsFile(
              [&](wenola::SavedSetsText& collection) {
                  // The position from the store still holds, as the file has only been read since.
                  collection.erase(position);
                  return true;
              },
              sets),
          "the collection could not be written");
    // Stricter than keepsInOrder: an extra, missing or moved filled line fails here.
    check(filledLines(wenola::readWholeFile(wenola::savedSetsPath())) == before,
          "deleting the stored set did not give back every other line unchanged");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wenola::fuzz::prepareWorkFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the file, so an empty input has nothing to pick with and size - 1 would
    // wrap around. A single byte gives an empty file.
    if (size == 0)
        return 0;
    const std::string folder = wenola::dataFolder();
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = (data[0] & 1) == 0 ? folder + wenola::kBankListFileName : wenola::savedSetsPath();
    wenola::fuzz::writeBytes(path, data + 1, size - 1);
    if ((data[0] & 1) == 0)
        changeBankList(path, input);
    else
        changeSavedSets(input);
    // Removed so that the next input does not meet this one's file and gives the same result in
    // any order.
    std::remove(path.c_str());
    return 0;
}
