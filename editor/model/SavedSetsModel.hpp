// What the editor holds for the user's saved drawer sets ("Moje barwy"): its copy of the
// collection, the browser selection and name entry the saving touches, the status line, and the
// operations that store, delete and apply sets. It needs no window, so the editor embeds it and
// draws from its fields.
//
// Editor thread only. The file is the shared store: every change re-reads it first (so sets
// saved meanwhile by other instances are kept) and writes it right after.
#pragma once

#include "banks/SavedSets.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wenola {

class InstrumentCore;

class SavedSetsModel {
public:
    // plugin may be null (the editor has no plug-in): the collection then stays empty and the
    // operations change nothing but the name entry. Reads the collection file.
    explicit SavedSetsModel(InstrumentCore* plugin);

    // Replaces savedSets by the file's content; without a plug-in the list is left empty.
    void loadSavedSets();
    // Writes the whole list to the file; a failed write is not reported.
    void saveSavedSets();
    // Saves the current drawers and Aura under typedName (trimmed of spaces; "Moja barwa N"
    // when empty). A set of the same name is replaced where it stands, else the set is added
    // at the end. Selects the stored set in the "Moje barwy" list.
    void storeCurrentSet();
    // Removes the set at index (from 0) of the re-read list; an index outside it does nothing.
    void deleteSavedSet(int index);
    // Loads the set at index into the drawers and settings. Drawers whose bank file is not on
    // the bank list (or lacks the preset) are emptied and named in the status line. The file
    // is not touched.
    void applySavedSet(int index);

    InstrumentCore* const plugin;
    std::vector<SavedSet> savedSets;
    int32_t selectedList = 0; // 0 = "Moje barwy", n >= 1 = the n-th bank of the bank list
    int32_t selectedItem = 0; // row in the selected list
    std::string typedName;    // the name entry's text
    bool typing = false;      // the name entry has the keyboard
    std::string status;       // the status line's text
    // Called after every status change; the editor asks for a repaint here.
    std::function<void()> repaint;

private:
    void report(const std::string& text);
    // The drawers and Aura as they are now, under name.
    SavedSet currentSet(const std::string& name);
    std::string freeDefaultName() const;
};

} // namespace wenola
