// The library of loaded SF2 banks: the list the editor shows, the banks it owns, and the list
// file "banki.txt" in the per-user data folder that remembers it between runs.
//
// Entries and banks are never moved or freed while the library lives: the audio thread may
// hold a Bank or Preset pointer it received in a command, and the editor keeps using an entry
// it found under the lock after unlocking.
#pragma once

#include "banks/Bank.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wenola {

struct BankEntry {
    std::string path;        // UTF-8, exactly as given when added; the entry's identity
    std::string fileName;    // the part after the last '/' or '\'
    std::string displayName; // INAM, or the file name without ".sf2"/".SF2"
    Bank* bank = nullptr;    // owned by BankLibrary::allBanks
    bool samplesLoaded = false;
};

// The part of the path after the last '/' or '\' (the whole path when it has neither).
std::string fileNameOf(const std::string& path);

// The name shown for a bank: its INAM when not empty; otherwise the file name without its
// extension when the name is longer than 4 characters and ends in exactly ".sf2" or ".SF2";
// otherwise the file name.
std::string displayNameOf(const std::string& bankName, const std::string& fileName);

constexpr const char* kBankListFileName = "banki.txt";
// Reasons (no final full stop): the list file could not be rewritten; a path with the byte 0xFF,
// which a host's project cannot carry (the framework separates the state's texts with it).
constexpr const char* kBankListNotSaved = "nie udało się zapisać pliku banki.txt";
constexpr const char* kPathNotStorable = "ścieżki z bajtem 0xFF nie da się zapisać w projekcie";

class BankLibrary {
public:
    // The plug-in owns the mutex and the library; the mutex must outlive the library.
    explicit BankLibrary(std::mutex& pluginMutex);
    ~BankLibrary();
    BankLibrary(const BankLibrary&) = delete;
    BankLibrary& operator=(const BankLibrary&) = delete;

    // Reads "banki.txt" and adds every listed bank (structure only) without rewriting the file.
    // A line whose file is not there now (a drive unplugged) is kept in absentPaths and written
    // back with the list, so the bank returns with its drive; a file that is there but is not a
    // bank is left out silently. Called once by the plug-in's constructor, after its engine is
    // set up. Host thread; takes the mutex per bank.
    void restoreFromListFile();

    // Returns the entry with a byte-identical path if there is one (nothing read or written),
    // else reads the bank's structure and appends a new entry, rewriting "banki.txt" when save
    // is true. A path with the byte 0xFF is refused (kPathNotStorable). On failure returns null
    // and, when message is given, writes the reason; when the bank was added but the list file
    // could not be rewritten, message gets kBankListNotSaved. Takes the mutex itself for the
    // whole call. Host or editor thread.
    BankEntry* addBank(const std::string& path, bool save, std::string* message);

    // Reads the entry's sample pool once. A file whose preset count no longer matches the
    // listed structure is refused with "plik banku się zmienił". On failure returns false,
    // leaves the entry without samples (the next call tries again) and writes the reason when
    // message is given. The caller holds the mutex.
    bool loadBankSamples(BankEntry& entry, std::string* message);

    // Takes the entry at position (counted from 1) off the list, keeps it alive in
    // removedEntries and rewrites "banki.txt". Returns the removed entry, or null when the
    // position is out of range; when the list file could not be rewritten, message (when given)
    // gets kBankListNotSaved. Takes the mutex itself. Editor thread.
    BankEntry* removeBank(int position, std::string* message = nullptr);

    // Rewrites "banki.txt" from bankList and then absentPaths not on it: one path per line, each
    // ended by LF. The new text is
    // written beside the list and then put in its place in one step, so a failed or interrupted
    // write never empties or truncates the list. Returns false when the list could not be
    // written (the caller reports nothing). The caller holds the mutex.
    bool saveBankList();

    // All guarded by the plug-in mutex. Pointers stay valid for the library's whole life.
    std::vector<std::unique_ptr<BankEntry>> bankList;       // in the order added
    std::vector<std::unique_ptr<Bank>> allBanks;            // every bank read, in reading order
    std::vector<std::unique_ptr<BankEntry>> removedEntries; // in the order removed
    std::vector<std::string> absentPaths; // listed in "banki.txt", file missing at start

private:
    std::mutex& mutex;
};

} // namespace wenola
