// What the editor holds for the user's saved drawer sets ("Moje barwy"): its copy of the
// collection and the operations that store, delete and apply sets; they move the browser
// selection, the name entry and the status line of the editor's view state.
//
// Editor thread only. The file is the shared store: every change re-reads it first (so sets
// saved meanwhile by other instances are kept) and writes it right after.
#pragma once

#include "banks/SavedSets.hpp"
#include "editor/model/EditorContext.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace wenola {

class SavedSetsModel {
public:
    // Reads the collection file; without a plug-in the collection stays empty and the
    // operations change nothing but the name entry.
    explicit SavedSetsModel(EditorContext& context);

    // Replaces savedSets by the file's content; without a plug-in the list is left empty.
    void loadSavedSets();
    // Writes the whole list to the file; false when it could not be written.
    bool saveSavedSets();
    // Saves the current drawers and Aura under the typed name (trimmed of spaces; "Moja barwa
    // N" when empty). A set of the same name is replaced where it stands, else the set is
    // added at the end. Selects the stored set in the "Moje barwy" list.
    void storeCurrentSet();
    // Removes the set the user clicked: the one at index (from 0) of the re-read list when it
    // still has the name shown, else the set of that name wherever it now stands; when no set
    // has that name any more the file is left untouched and the status line says so.
    void deleteSavedSet(int index, const std::string& shownName);
    // Loads the set at index into the drawers and settings. Drawers whose bank file is not on
    // the bank list (or lacks the preset) are emptied and named in the status line. The file
    // is not touched.
    void applySavedSet(int index);

    std::vector<SavedSet> savedSets;

private:
    // The drawers and Aura as they are now, under name.
    SavedSet currentSet(const std::string& name);
    std::string freeDefaultName() const;

    EditorContext& context;
};

} // namespace wenola
