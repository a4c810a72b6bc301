// The user's own collection of drawer sets ("Moje barwy"): what each of the four drawers holds
// and its sixteen settings, plus the five Aura settings, under a name. The collection lives in
// "moje-barwy.txt" in the per-user data folder, shared by every instance of the instrument.
//
// File format, one set per line ended by LF, six TAB-separated fields:
//   name TAB aura TAB drawer1 TAB drawer2 TAB drawer3 TAB drawer4
// where aura is five numbers and each drawer is
//   bankFileName "|" bankNumber "|" programNumber "|" sixteen numbers
// Every number of a group is written as "%g " in the C conventions. An empty drawer has an
// empty file name and -1 for both numbers, and still carries its sixteen values.
//
// Editor thread (file reading and writing); the text functions may run on any thread but audio.
#pragma once

#include "common/Settings.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wenola {

constexpr const char* kSavedSetsFileName = "moje-barwy.txt";
constexpr int kSavedAuraCount = 5;              // settings kAuraOn .. kEchoIntervalMs
constexpr int kSavedAuraFirst = kAuraOn;        // the output volume is not part of a set
constexpr int kSavedSetFieldCount = 6;          // name, Aura group, four drawers

using DrawerValues = std::array<float, kSettingsPerDrawer>;
using AuraValues = std::array<float, kSavedAuraCount>;

// The defaults of the settings block, for values a line does not supply.
DrawerValues defaultDrawerValues();
AuraValues defaultAuraValues();

struct SavedDrawer {
    std::string bankFileName;   // the bank's file name, not its path; empty for an empty drawer
    int32_t bankNumber = -1;    // SF2 bank number of the preset; negative = empty drawer
    int32_t programNumber = -1; // SF2 program number of the preset
    DrawerValues values = defaultDrawerValues(); // settings 16 d .. 16 d + 15

    bool isEmpty() const { return bankNumber < 0; }
};

struct SavedSet {
    std::string name;
    AuraValues auraValues = defaultAuraValues(); // settings 64 .. 68
    std::array<SavedDrawer, kDrawerCount> drawers;
};

// One line of the file, ended by LF.
std::string formatSavedSetLine(const SavedSet& set);
// The whole file: every set's line in list order.
std::string formatSavedSets(const std::vector<SavedSet>& sets);

// Reads one line (without its line end). Returns false for a line with fewer than six fields.
// Numbers a line does not supply, or that do not parse, take the settings defaults; values
// outside a setting's range are clamped and values that are not finite take the default.
bool parseSavedSetLine(std::string_view line, SavedSet& out);
// Every accepted line of a file's text, in file order; LF or CR LF line ends, a byte-order mark
// at the start skipped.
std::vector<SavedSet> parseSavedSets(const std::string& text);

// "moje-barwy.txt" as the file holds it: its lines (without line ends, a byte-order mark or
// empty lines) and the sets of the lines that hold one, in file order. A change touches only the
// line of the set it changes, so every other line goes back exactly as it stood, even one this
// version cannot read or would write differently.
class SavedSetsText {
public:
    // fileText must outlive this object: its lines are kept as views into it.
    explicit SavedSetsText(std::string_view fileText);

    const std::vector<SavedSet>& sets() const { return collection; }
    // Puts set in the place of the last set with the same name (byte comparison), or after
    // every line when none has it. Returns its position among the sets; replaced tells which.
    size_t store(const SavedSet& set, bool& replaced);
    // Takes out the set at position (from 0, a valid position of sets()) and its line.
    void erase(size_t position);
    // The file's text: every line ended by LF.
    std::string text() const;
    std::vector<SavedSet> takeSets() { return std::move(collection); }

private:
    std::vector<std::string_view> lines; // into the file's text, or into storedLines
    std::deque<std::string> storedLines; // the lines of sets stored here (a deque never moves them)
    std::vector<size_t> lineOfSet;       // for each set, the index of its line
    std::vector<SavedSet> collection;
};

// The collection file's full path in the data folder (the folder is created).
std::string savedSetsPath();
// The collection as the file holds it; a missing or unreadable file is an empty collection.
std::vector<SavedSet> readSavedSetsFile();
// Makes one change to the collection as the file holds it now, under the lock every instance
// takes (updateSharedFile): change edits it and returns true to have it written. setsAfter gets
// the collection with the change. Returns false when the file could not be read or written; it
// is then as it was (setsAfter may hold the change that was not written).
bool updateSavedSetsFile(const std::function<bool(SavedSetsText&)>& change, std::vector<SavedSet>& setsAfter);
// Replaces the whole collection by sets (under the same lock). Returns false when it could not
// be written; the file is then as it was.
bool writeSavedSetsFile(const std::vector<SavedSet>& sets);

} // namespace wenola
