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
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wenola {

struct BankEntry {
    std::string path;        // UTF-8, exactly as given when added; the entry's identity
    std::string fileName;    // the part after the last '/' or '\'
    std::string displayName; // INAM, or the file name without ".sf2"/".SF2"
    Bank* bank = nullptr;    // owned by BankLibrary::allBanks
    bool samplesLoaded = false; // compressed banks: some of its samples are decoded
};

// The part of the path after the last '/' or '\' (the whole path when it has neither).
std::string fileNameOf(const std::string& path);

// The name shown for a bank: its INAM when not empty; otherwise the file name without its
// extension when the name is longer than 4 characters and ends in exactly ".sf2", ".SF2",
// ".sf3" or ".SF3";
// otherwise the file name.
std::string displayNameOf(const std::string& bankName, const std::string& fileName);

constexpr const char* kBankListFileName = "banki.txt";
// Reasons (no final full stop): the list file could not be rewritten; a path that a host's
// project cannot carry (see isStorablePath).
constexpr const char* kBankListNotSaved = "nie udało się zapisać pliku banki.txt";
constexpr const char* kPathNotStorable = "ścieżki z bajtem NUL, 0xFF albo końcem wiersza nie da się zapisać w projekcie";

// True when the path can travel in a project's state and in "banki.txt": it holds no NUL (the
// state's texts end there), no LF or CR (lines end there) and no 0xFF (the framework separates
// the state's texts with it).
bool isStorablePath(const std::string& path);

// One change of a library that "banki.txt" has to take: a bank added or taken off by its path.
struct BankListChange {
    std::string path;
    bool added = true;
};

// The text of "banki.txt" after changes, made to the list as the file holds it now: its lines in
// their order, each once, without a byte-order mark, CR or empty lines; then, change by change,
// every line equal to a removed path taken out and an added path appended unless listed. Every
// other line stays, whether this instance could read its bank or not (a bank on an unplugged
// drive, or one that another instance added). One path per line, each ended by LF.
std::string bankListWithChanges(std::string_view listText, const std::vector<BankListChange>& changes);

// "banki.txt" is shared by every instance of the user; each instance writes only its own
// changes into it, under the lock of updateSharedFile, so the file holds the union of what all
// of them added, less what one of them removed. An instance's bankList is its own: it starts as
// the banks of the file that could be read and then changes only by this instance's additions
// and removals (banks that other instances add appear in the next instance that starts).
class BankLibrary {
public:
    // The plug-in owns the mutex and the library; the mutex must outlive the library.
    explicit BankLibrary(std::mutex& pluginMutex);
    ~BankLibrary();
    BankLibrary(const BankLibrary&) = delete;
    BankLibrary& operator=(const BankLibrary&) = delete;

    // Reads "banki.txt" and adds every listed bank (structure only) without rewriting the file.
    // Lines whose bank cannot be read now (a drive unplugged, a path a project cannot carry, a
    // file that is no bank) are left out of bankList and stay in the file. Called once by the
    // plug-in's constructor, after its engine is set up. Host thread; takes the mutex per bank.
    void restoreFromListFile();

    // Returns the entry with a byte-identical path if there is one (nothing read or written),
    // else reads the bank's structure and appends a new entry, adding its path to "banki.txt"
    // when save is true. A path that is not storable is refused (kPathNotStorable). On failure
    // returns null and, when message is given, writes the reason; when the bank was added but
    // the list file could not be rewritten, message gets kBankListNotSaved. Takes the mutex
    // itself for the whole call. Host or editor thread.
    BankEntry* addBank(const std::string& path, bool save, std::string* message);

    // Reads the entry's sample pool once. A file whose preset count no longer matches the
    // listed structure is refused with "plik banku się zmienił". On failure returns false,
    // leaves the entry without samples (the next call tries again) and writes the reason when
    // message is given. A compressed bank decodes only the samples of the preset at presetIndex
    // (of every preset when it is out of range) that are not decoded yet, each once. The caller
    // holds the mutex.
    bool loadBankSamples(BankEntry& entry, std::string* message, int presetIndex = -1);

    // Takes the entry at position (counted from 1) off the list, keeps it alive in
    // removedEntries and takes its path out of "banki.txt". Returns the removed entry, or null
    // when the position is out of range; when the list file could not be rewritten, message
    // (when given) gets kBankListNotSaved. Takes the mutex itself. Editor thread.
    BankEntry* removeBank(int position, std::string* message = nullptr);

    // Writes the changes of this library that "banki.txt" does not hold yet (those whose write
    // failed, and the one just made) into the file as it is now (bankListWithChanges). Returns
    // false, keeping the changes for the next write, when the file could not be written (the
    // caller reports). The caller holds the mutex.
    bool saveBankList();

    // All guarded by the plug-in mutex. Pointers stay valid for the library's whole life.
    std::vector<std::unique_ptr<BankEntry>> bankList;       // in the order added
    std::vector<std::unique_ptr<Bank>> allBanks;            // every bank read, in reading order
    std::vector<std::unique_ptr<BankEntry>> removedEntries; // in the order removed

private:
    std::mutex& mutex;
    std::unordered_map<std::string_view, BankEntry*> listedByPath; // bankList by path
    std::vector<BankListChange> unsavedChanges;                    // not in "banki.txt" yet
};

} // namespace wenola
