/*
 * Drives the two browser lists: list number 0 upwards, where number n >= 1 stands for bank n - 1
 * of the core and kSavedSetsList for the saved sets. Clicks, keys and thumb drags all change the
 * selection and the scroll positions kept in the shared context.view, then ask for a repaint;
 * counts and names are fetched from the core or the saved sets at each use. Selecting another list
 * sets selectedItem and itemScroll back to 0, because both count rows of the list selected before.
 * Without a core the saved sets stay usable and the bank side is empty.
 */
#include "editor/model/BrowserModel.hpp"

#include "banks/BankLibrary.hpp"
#include "common/Files.hpp"
#include "editor/model/DrawersModel.hpp"
#include "plugin/InstrumentCore.hpp"
#include "platform/Platform.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {
constexpr float kRemoveMarkX = 570.0f; // bank rows: right of it lies the remove mark
constexpr float kDeleteMarkX = 780.0f; // saved-set rows: right of it lies the delete mark
// A row's double-click target is 1000 + 100000 * list + row, so row 5 of list 2 is 201005 and the
// same row of another list is a different target.
constexpr int32_t kSoundRowTarget = 1000;
constexpr int32_t kSoundListTarget = 100000;
constexpr const char* kAllDrawersFull =
    "Wszystkie szufladki są zajęte — opróżnij jedną (✕) albo przeciągnij barwę na zajętą.";
} // namespace

// The first filled line wins; once folder is set, later lines are ignored. With no filled line the
// result is empty, which openBankDialog takes as "no folder kept".
std::string lastBankFolder()
{
    std::string folder;
    forEachFilledLine(readSharedFile(dataFolder() + kLastBankFolderFile), [&](std::string_view line) {
        if (folder.empty())
            folder = line;
    });
    return folder;
}

// The file holds one line, so a path with a line break would come back cut short; it is dropped,
// as are an empty path and one with a NUL byte. The search set needs its explicit length 3, or it
// would end at the NUL.
void rememberLastBankFolder(const std::string& folder)
{
    // The newest folder wins over what any instance wrote before. A folder that cannot be
    // remembered only means the next dialog opens elsewhere.
    if (folder.empty() || folder.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return;
    updateSharedFile(dataFolder() + kLastBankFolderFile, [&](std::string& bytes) {
        const std::string wanted = folder + "\n";
        // The callback returns whether it changed the bytes, so choosing a bank from the same
        // folder again reports no change.
        if (bytes == wanted)
            return false;
        bytes = wanted;
        return true;
    });
}

// The last digit picks the form, except that 12 to 14 go with the many: 1 gives "barwa", 3 and 22
// "barwy", while 0, 5, 12, 21 and 112 give "barw".
const char* presetCountWord(int count)
{
    if (count == 1)
        return " barwa.";
    const int last = count % 10, lastTwo = count % 100;
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return " barwy.";
    return " barw.";
}

// Both references are kept, so the context and the drawers model must outlive this object. The
// saved sets work on the same context.
BrowserModel::BrowserModel(EditorContext& context, DrawersModel& drawers)
    : sets(context), context(context), drawers(drawers)
{
}

// The row of the saved sets is there even without a core, so the list is never empty.
int BrowserModel::bankRows() const
{
    return 1 + (context.core != nullptr ? context.core->bankCount() : 0);
}

// The saved sets are answered before the core is looked at, as they do not need one. A list number
// above the bank count is passed on to the core's bankRow.
int BrowserModel::itemCount(int list) const
{
    if (list == kSavedSetsList)
        return int(sets.savedSets.size());
    if (context.core == nullptr || list < 0)
        return 0;
    return context.core->bankRow(list - 1).presetCount;
}

// The index is checked here for the saved sets alone; for a bank it goes to the core as given.
std::string BrowserModel::itemName(int list, int index) const
{
    if (list == kSavedSetsList)
        return index >= 0 && size_t(index) < sets.savedSets.size() ? sets.savedSets[size_t(index)].name
                                                                   : std::string();
    if (context.core == nullptr || list < 0)
        return {};
    return context.core->presetName(list - 1, index);
}

std::string BrowserModel::bankName(int row) const
{
    if (context.core == nullptr || row < 1)
        return {};
    return context.core->bankRow(row - 1).displayName;
}

// The cast cuts towards zero: y = 250 with firstRow 3 gives 38 / 19 = 2, so row 5. A y less than
// one row above the list still gives firstRow, and nothing limits the result to the rows there
// are, so callers compare it with their count.
int BrowserModel::rowAt(float y, int firstRow)
{
    return firstRow + int((y - kListTop) / kListRowHeight);
}

// With 30 rows the scroll runs from 0 to 19. The inner max keeps the upper bound at 0 for a short
// list, since std::clamp needs its bounds in order.
int BrowserModel::clampedScroll(int scroll, int rows)
{
    return std::clamp(scroll, 0, std::max(0, rows - kListFullRows));
}

// The thumb's height is the visible share of the list: 33 rows give 2310 / 33 = 70, and scroll 11
// of 22 puts the top at 212 + 11 * 140 / 22 = 282. The early return also keeps the last division
// from a zero divisor at exactly 11 rows.
void BrowserModel::scrollThumb(int scroll, int rows, float& top, float& height)
{
    top = kListTop;
    height = 0.0f;
    if (rows <= kListFullRows)
        return;
    height = std::max(kThumbMinHeight, float(kListFullRows) * kListHeight / float(rows)); // 2310 / rows
    top = kListTop + float(scroll) * (kListHeight - height) / float(rows - kListFullRows);
}

void BrowserModel::bankListClick(float x, float y)
{
    ViewState& view = context.view;
    const int row = rowAt(y, view.bankScroll);
    if (row < 0 || row >= bankRows())
        return;
    // Row 0 has no remove mark, so a click there selects at any x.
    if (row >= 1 && x > kRemoveMarkX) {
        removeBank(row);
        return;
    }
    view.selectedList = row;
    view.selectedItem = 0;
    view.itemScroll = 0;
    context.repaint();
}

// Takes a row of the bank list, not a bank index. The core hands back the name during the removal,
// because afterwards the row number belongs to another bank.
void BrowserModel::removeBank(int row)
{
    if (context.core == nullptr)
        return;
    std::string name, failure;
    if (!context.core->removeBank(row - 1, &name, &failure))
        return;
    ViewState& view = context.view;
    // A selection below the removed row keeps its number and so moves on to the next bank.
    if (view.selectedList > context.core->bankCount() || view.selectedList == row)
        view.selectedList = kSavedSetsList;
    view.selectedItem = 0;
    view.itemScroll = 0;
    // Taken off for this session even when "banki.txt" could not be rewritten; the user is told.
    context.report("Bank " + name + " zniknął z listy" + (failure.empty() ? "." : " — ⚠ " + failure + "."));
}

// A press on the delete mark ends before selection and double-click are considered. Otherwise the
// first press selects, and for a bank also auditions and prepares a drag; the second press on the
// same row applies the saved set or fills a free drawer.
void BrowserModel::soundListClick(float x, float y)
{
    ViewState& view = context.view;
    const int row = rowAt(y, view.itemScroll);
    if (row < 0 || row >= itemCount(view.selectedList))
        return;
    if (view.selectedList == kSavedSetsList && x > kDeleteMarkX) {
        sets.deleteSavedSet(row, itemName(kSavedSetsList, row));
        return;
    }
    if (context.isDoubleClick(kSoundRowTarget + kSoundListTarget * view.selectedList + row)) {
        view.selectedItem = row;
        if (view.selectedList == kSavedSetsList)
            sets.applySavedSet(row);
        else
            putInFreeDrawer(row);
        context.repaint();
        return;
    }
    view.selectedItem = row;
    if (view.selectedList != kSavedSetsList) {
        if (context.core != nullptr)
            context.core->postAudition(view.selectedList - 1, row);
        // The drag carries just the row; its bank is the selected list. Saved sets never get here,
        // so they cannot be dragged to a drawer.
        view.dragItem = row;
        view.dragMode = kDragSound;
        view.dragStartPointX = view.pointerX;
        view.dragStartPointY = view.pointerY;
    }
    context.repaint();
}

void BrowserModel::stepItem(int delta)
{
    ViewState& view = context.view;
    const int count = itemCount(view.selectedList);
    if (count <= 0)
        return;
    // The remainder of a negative number is negative in C++, hence the second count: with 5
    // entries, entry 0 and delta -7, -2 becomes 3. The test above keeps an empty list from
    // dividing by zero.
    selectItem(((count + view.selectedItem + delta) % count + count) % count);
}

// The index must already be in range; stepItem wraps it and listKey clamps it. The list scrolls
// just far enough to show it: from scroll 0, entry 11 gives scroll 1.
void BrowserModel::selectItem(int index)
{
    ViewState& view = context.view;
    view.selectedItem = index;
    if (view.selectedItem < view.itemScroll)
        view.itemScroll = view.selectedItem;
    if (view.selectedItem > view.itemScroll + kListFullRows - 1)
        view.itemScroll = view.selectedItem - (kListFullRows - 1);
    if (view.selectedList != kSavedSetsList && context.core != nullptr)
        context.core->postAudition(view.selectedList - 1, view.selectedItem);
    context.repaint();
}

// Returns a reference into the view, so writing to it scrolls the list.
int& BrowserModel::scrollOf(int list)
{
    return list == kBankListId ? context.view.bankScroll : context.view.itemScroll;
}

int BrowserModel::rowsOf(int list) const
{
    return list == kBankListId ? bankRows() : itemCount(context.view.selectedList);
}

// The tracks lie inside the list areas, at x values where a row click means remove or delete (584
// > 570, 794 > 780). A press must therefore be offered here before the row clicks.
bool BrowserModel::thumbTrackPress(float x, float y)
{
    const int list = kBankThumbTrack.contains(x, y) ? kBankListId : kSoundThumbTrack.contains(x, y) ? kSoundListId : -1;
    if (list < 0)
        return false;
    const int rows = rowsOf(list);
    int& scroll = scrollOf(list);
    // The stored scroll can lie past the end, for instance after a bank was removed, and the thumb
    // must be worked out from a valid one.
    scroll = clampedScroll(scroll, rows);
    float top = 0, height = 0;
    scrollThumb(scroll, rows, top, height);
    if (height <= 0.0f)
        return false; // every row fits: the rows take the press
    ViewState& view = context.view;
    if (y < top || y >= top + height) {
        scroll = clampedScroll(scroll + (y < top ? -kListFullRows : kListFullRows), rows);
    } else {
        // dragSetting holds the list id here, not a setting number, and dragStartValue the scroll
        // at the press; thumbDrag relies on both.
        view.dragMode = kDragListThumb;
        view.dragSetting = list;
        view.dragStartY = y;
        view.dragStartValue = float(scroll);
    }
    context.repaint();
    return true;
}

void BrowserModel::thumbDrag(float y)
{
    ViewState& view = context.view;
    const int rows = rowsOf(view.dragSetting);
    float top = 0, height = 0;
    // Just the height is wanted, and it does not depend on the scroll, so 0 will do.
    scrollThumb(0, rows, top, height);
    if (height <= 0.0f)
        return;
    // The thumb's travel (the list height less its own) spans every first row there can be.
    const float rowsPerUnit = float(rows - kListFullRows) / (kListHeight - height);
    // Measured from the press rather than the last motion, so rounding does not add up. With 33
    // rows, 22 / 140 rows per unit turn a pull of 70 units into 11 rows.
    const int wanted = int(std::lround(view.dragStartValue + (y - view.dragStartY) * rowsPerUnit));
    int& scroll = scrollOf(view.dragSetting);
    const int clamped = clampedScroll(wanted, rows);
    if (clamped != scroll) {
        scroll = clamped;
        context.repaint();
    }
}

bool BrowserModel::listKey(bool press, uint32_t key)
{
    ViewState& view = context.view;
    const int list = kBankListArea.contains(view.pointerX, view.pointerY)    ? kBankListId
                     : kSoundListArea.contains(view.pointerX, view.pointerY) ? kSoundListId
                                                                             : -1;
    const bool listKeyCode = key == kKeyCodeUp || key == kKeyCodeDown || key == kKeyCodePageUp
                             || key == kKeyCodePageDown || key == kKeyCodeHome || key == kKeyCodeEnd;
    if (list < 0 || !listKeyCode || view.infoShown)
        return false;
    const int rows = rowsOf(list);
    // Releases and keys over an empty list are still reported as taken. Past this point rows is at
    // least 1, which the clamp below needs.
    if (!press || rows <= 0)
        return true;
    const int current = list == kBankListId ? view.selectedList : view.selectedItem;
    int wanted = current;
    switch (key) {
    case kKeyCodeUp: wanted = current - 1; break;
    case kKeyCodeDown: wanted = current + 1; break;
    case kKeyCodePageUp: wanted = current - kListFullRows; break;
    case kKeyCodePageDown: wanted = current + kListFullRows; break;
    case kKeyCodeHome: wanted = 0; break;
    default: wanted = rows - 1; break;
    }
    // Keys stop at the ends, unlike the wrapping stepItem: PageUp from row 3 gives -8, so 0.
    wanted = std::clamp(wanted, 0, rows - 1);
    if (list == kSoundListId) {
        if (wanted != current) {
            selectItem(wanted);
        } else if (wanted < view.itemScroll || wanted > view.itemScroll + kListFullRows - 1) {
            // already selected but scrolled away: brought back into view
            view.itemScroll = std::min(wanted, std::max(0, rows - kListFullRows));
            context.repaint();
        }
        return true;
    }
    if (wanted == current)
        return true;
    if (context.core == nullptr && wanted != kSavedSetsList)
        return true; // without a plug-in only "Moje barwy" can be selected
    view.selectedList = wanted;
    view.selectedItem = 0;
    view.itemScroll = 0;
    if (wanted < view.bankScroll)
        view.bankScroll = wanted;
    if (wanted > view.bankScroll + kListFullRows - 1)
        view.bankScroll = wanted - (kListFullRows - 1);
    context.repaint();
    return true;
}

// Drawers are tried from 0 up, and one whose preset name is empty counts as free. When all are
// taken nothing is replaced. The selected list must be a bank, as soundListClick makes sure.
void BrowserModel::putInFreeDrawer(int index)
{
    if (context.core == nullptr)
        return;
    for (int d = 0; d < kDrawerCount; ++d) {
        const DrawerContents contents = context.core->drawerContents(d);
        if (!contents.holdsPreset() || contents.presetName.empty()) {
            drawers.assignToDrawer(d, context.view.selectedList, index);
            return;
        }
    }
    context.report(kAllDrawersFull);
}

void BrowserModel::openBankDialog()
{
    const std::string folder = lastBankFolder();
    context.window.openBankDialog(folder.empty() ? platform::homeFolder() : folder);
}

void BrowserModel::addBankFile(const char* utf8Path)
{
    if (utf8Path == nullptr || *utf8Path == '\0' || context.core == nullptr)
        return;
    const std::string path = utf8Path;
    std::string failure;
    // The sign of position tells how to read failure: negative means the bank was not added,
    // otherwise a filled text is just a warning.
    const int position = context.core->addBank(path, &failure);
    if (position < 0) {
        context.report("✖ " + fileNameOf(path) + ": " + failure + ".");
        return;
    }
    const size_t folderEnd = path.find_last_of("/\\");
    // The separator stays on, so a file directly under "/" gives "/" and not an empty folder,
    // which would not be remembered.
    if (folderEnd != std::string::npos)
        rememberLastBankFolder(path.substr(0, folderEnd + 1));
    ViewState& view = context.view;
    view.selectedList = position + 1;
    view.selectedItem = 0;
    view.itemScroll = 0;
    const BankRow row = context.core->bankRow(position);
    std::string text = row.displayName + ": " + std::to_string(row.presetCount) + presetCountWord(row.presetCount);
    if (!failure.empty()) // added, but "banki.txt" could not be rewritten
        text += " — ⚠ " + failure + ".";
    context.report(text);
}

} // namespace wenola
