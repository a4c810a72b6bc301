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
    // The scroll thumb of a list with this many rows: its top y and height, or height 0 when
    // every row fits.
    static void scrollThumb(int scroll, int rows, float& top, float& height);

    void bankListClick(float x, float y);
    void soundListClick(float x, float y);
    // Header arrows: the next or previous entry of the selected list, wrapping, kept visible;
    // a bank's preset is auditioned.
    void stepItem(int delta);
    // The preset into the first drawer without one.
    void putInFreeDrawer(int index);
    void removeBank(int row);
    // The file chosen in the bank dialog; null or empty when the dialog was cancelled.
    void addBankFile(const char* utf8Path);

    SavedSetsModel sets;

private:
    EditorContext& context;
    DrawersModel& drawers;
};

// " barwa.", " barwy." or " barw." after a number of presets (Polish plural forms).
const char* presetCountWord(int count);

} // namespace wenola
