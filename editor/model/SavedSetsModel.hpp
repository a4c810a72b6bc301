// What the editor holds for the user's saved drawer sets ("Moje barwy"): its copy of the
// collection and the operations that store, delete and apply sets; they move the browser
// selection, the name entry and the status line of the editor's view state.
//
// Editor thread only. The file is the shared store: every change is made to the file as it is
// at that moment, under the lock all instances take, so sets that other instances saved
// meanwhile are kept; the list then holds the file's collection with the change.
#pragma once

#include "banks/SavedSets.hpp"
#include "editor/model/EditorContext.hpp"

#include <cstdint>
#include <functional>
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
    // Saves the current drawers and Aura under the typed name (trimmed of spaces; "Moja barwa
    // N" when empty, N the first free number from the number of sets + 1 on). A set of the
    // same name is replaced where it stands, else the set is added at the end. Selects the
    // stored set in the "Moje barwy" list.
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
    // Makes the change to the file's collection (updateSavedSetsFile) and takes the result as
    // the list. When the file could not be written, the list is read again, the status line says
    // so and the answer is false.
    bool changeCollection(const std::function<bool(SavedSetsText&)>& change);

    EditorContext& context;
};

} // namespace wenola
