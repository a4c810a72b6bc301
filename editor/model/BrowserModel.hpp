// The bank and sound browser of the sampler unit: the bank list ("Moje barwy" and the loaded
// banks), the sound list of the selected one, the header arrows' stepping, adding and removing
// banks, and the saved sets of "Moje barwy". Editor thread only.
#pragma once

#include "editor/model/EditorContext.hpp"
#include "editor/model/SavedSetsModel.hpp"

#include <string>

namespace wenola {

class DrawersModel;

constexpr float kListTop = 212.0f;     // first row of both lists
constexpr float kListRowHeight = 19.0f;
constexpr float kListHeight = 210.0f;  // eleven full rows and part of a twelfth
constexpr int kListFullRows = 11;
constexpr CanvasRect kBankListArea{394, 212, 200, 210};
constexpr CanvasRect kSoundListArea{604, 212, 200, 210};
// A scroll thumb is never shorter than this, so the pointer finds it in a long list.
constexpr float kThumbMinHeight = 24.0f;
// Where the thumbs of the two lists take presses: a strip along the list's right edge, wider
// than the 3-unit thumb drawn in it and clear of the rows' remove marks.
constexpr CanvasRect kBankThumbTrack{584, 212, 10, 210};
constexpr CanvasRect kSoundThumbTrack{794, 212, 10, 210};
constexpr int kBankListId = 0, kSoundListId = 1; // dragSetting of a thumb drag

// The framework's codes of the keys that move a list's selection.
constexpr uint32_t kKeyCodeUp = 0xE00D, kKeyCodeDown = 0xE00F;
constexpr uint32_t kKeyCodePageUp = 0xE010, kKeyCodePageDown = 0xE011;
constexpr uint32_t kKeyCodeHome = 0xE012, kKeyCodeEnd = 0xE013;

class BrowserModel {
public:
    BrowserModel(EditorContext& context, DrawersModel& drawers);

    // Rows of the bank list: "Moje barwy" and every bank.
    int bankRows() const;
    // Entries of a list: the bank's presets or the saved sets (0 for a list that does not exist).
    int itemCount(int list) const;
    // The preset or set name, or the empty text when there is none.
    std::string itemName(int list, int index) const;
    // The bank's shown name for bank row n >= 1.
    std::string bankName(int row) const;
    // The row under y in a list scrolled to firstRow.
    static int rowAt(float y, int firstRow);
    // The first visible row, clamped so that the list is never scrolled past its end.
    static int clampedScroll(int scroll, int rows);
    // The scroll thumb of a list with this many rows: its top y and height (at least
    // kThumbMinHeight), or height 0 when every row fits.
    static void scrollThumb(int scroll, int rows, float& top, float& height);

    // A press on a list's thumb track: on the thumb it starts a thumb drag, beside it the list
    // moves one screen towards the press. False when the point is on no track of a list that
    // scrolls.
    bool thumbTrackPress(float x, float y);
    // Pointer motion during a thumb drag: the list follows the thumb.
    void thumbDrag(float y);
    // Up, Down, PageUp, PageDown, Home and End with the pointer over a list move that list's
    // selection (a bank's preset is auditioned as by the header arrows). False for other keys
    // or with the pointer elsewhere.
    bool listKey(bool press, uint32_t key);

    void bankListClick(float x, float y);
    void soundListClick(float x, float y);
    // Header arrows: the next or previous entry of the selected list, wrapping, kept visible;
    // a bank's preset is auditioned.
    void stepItem(int delta);
    // The preset into the first drawer without one.
    void putInFreeDrawer(int index);
    void removeBank(int row);
    // Opens the bank dialog in the folder of the last bank loaded (the home folder the first
    // time).
    void openBankDialog();
    // The file chosen in the bank dialog; null or empty when the dialog was cancelled. A bank
    // that loads makes its folder the dialog's next start folder.
    void addBankFile(const char* utf8Path);

    SavedSetsModel sets;

private:
    // Selects entry index of the sound list, scrolls it into view and auditions a preset.
    void selectItem(int index);
    int& scrollOf(int list);
    int rowsOf(int list) const;

    EditorContext& context;
    DrawersModel& drawers;
};

// The folder the bank dialog last loaded a bank from, kept in the data folder's
// "ostatni-folder.txt" (one line; older versions never read it) for every instance and session:
// read (empty when none is kept) and replaced. Any thread but audio.
constexpr const char* kLastBankFolderFile = "ostatni-folder.txt";
std::string lastBankFolder();
void rememberLastBankFolder(const std::string& folder);

// " barwa.", " barwy." or " barw." after a number of presets (Polish plural forms).
const char* presetCountWord(int count);

} // namespace wenola
