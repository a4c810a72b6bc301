/*
 * Routes the window's events to the drawer, browser, control and keyboard models, and decides on
 * each idle tick whether to ask for a new picture. The model passes itself to the context as the
 * view state, so the panels share its fields. A left press runs through a fixed order of hit
 * tests; whichever panel takes it may set dragMode, which steers motion until release clears it.
 * Between events, idleTick advances the page turn, clocks and meters, then compares a fresh
 * snapshot with the one last given to painted.
 */
#include "editor/model/EditorModel.hpp"

#include "plugin/InstrumentCore.hpp"
#include "WenolaBuildInfo.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace wenola {

namespace {
constexpr float kFlipPerSecond = 3.0f; // the page turns in a third of a second
constexpr float kPageSideSwitch = 0.5f; // the information side shows from half way
constexpr float kFlipSettled = 0.01f; // the plate takes clicks again below this phase
constexpr int kLeftButton = 1;

constexpr CanvasRect kLeftArrow{661, 8, 24, 40};
constexpr CanvasRect kRightArrow{691, 8, 24, 40};
constexpr CanvasRect kNameField{652, 450, 118, 22};
constexpr CanvasRect kSaveButton{775, 450, 22, 22};

constexpr const char* kInfoOpened = "Druga strona Wenoli SF2 — kliknij INFO, żeby wrócić.";
constexpr const char* kInfoClosed = "Wenola SF2 — graj!";
} // namespace

EditorModel::EditorModel(InstrumentCore* core, EditorWindowLink& window, SecondsClock clock)
    : context(core, window, *this), drawers(context), browser(context, drawers), controls(context),
      keyboardPanel(context, browser.sets), wallClock(std::move(clock))
{
    if (core != nullptr && core->bankCount() > 0)
        selectedList = 1;
    // Both times come from one reading, so the first tick measures the time since construction.
    openedSeconds = lastTickSeconds = wallClock();
}

std::string EditorModel::headerName() const
{
    const std::string name = browser.itemName(selectedList, selectedItem);
    return name.empty() ? "—" : name;
}

DrawerContents EditorModel::drawer(int d) const
{
    return context.core != nullptr ? context.core->drawerContents(d) : DrawerContents();
}

bool EditorModel::playing() const
{
    return context.core != nullptr && context.core->isPlaying();
}

void EditorModel::clampScrolls()
{
    // The scroll handler moves these offsets without bounds; here they are brought back in line
    // with the current row counts.
    bankScroll = BrowserModel::clampedScroll(bankScroll, browser.bankRows());
    itemScroll = BrowserModel::clampedScroll(itemScroll, browser.itemCount(selectedList));
}

bool EditorModel::mouseButton(int button, bool pressed, const PointerInput& at)
{
    // Stored before anything else, because a drop reads the pointer position and isDoubleClick
    // reads the event time.
    pointerX = at.x;
    pointerY = at.y;
    eventTime = at.timeMs;
    if (button != kLeftButton)
        return false;
    if (!pressed) {
        release();
        return true;
    }
    const bool wasTyping = typing;
    // Cleared before press runs, since a press in the name field starts typing anew.
    typing = false;
    const bool inBrowser = kBankListArea.contains(at.x, at.y) || kSoundListArea.contains(at.x, at.y)
                           || kNameField.contains(at.x, at.y) || kSaveButton.contains(at.x, at.y);
    const bool pageSettled = !infoShown && !(flipPhase > kFlipSettled);
    if (wasTyping && !(inBrowser && pageSettled))
        context.repaint(); // the name field loses its highlight
    return press(at);
}

bool EditorModel::press(const PointerInput& at)
{
    const float x = at.x, y = at.y;
    // The header and the keyboard are tested before the page check below, so they answer on both
    // sides of the plate; the controls after it answer only on the settled front.
    if (kLeftArrow.contains(x, y)) {
        browser.stepItem(-1);
        return true;
    }
    if (kRightArrow.contains(x, y)) {
        browser.stepItem(+1);
        return true;
    }
    if (buttonRects[0].contains(x, y)) {
        browser.openBankDialog();
        return true;
    }
    if (buttonRects[1].contains(x, y) || buttonRects[2].contains(x, y)) {
        context.window.openWebPage(std::string(WENOLA_WEB_HOST)
                                   + (buttonRects[1].contains(x, y) ? kSamplerPagePath : kBanksPagePath));
        return true;
    }
    if (buttonRects[3].contains(x, y)) {
        // Only the goal changes here; flipPhase follows over the next idle ticks.
        infoShown = !infoShown;
        context.report(infoShown ? kInfoOpened : kInfoClosed);
        return true;
    }
    if (const int key = keyboardPanel.keyAt(x, y); key >= 0) {
        keyboardPanel.mousePress(key);
        return true;
    }
    if (const int wheel = KeyboardModel::wheelAt(x, y); wheel >= 0) {
        keyboardPanel.wheelPress(wheel, y);
        return true;
    }
    // Both tests are needed: just after opening, flipPhase is still 0, and just after closing,
    // infoShown is already false while the plate is still turning back.
    if (infoShown || flipPhase > kFlipSettled)
        return true; // the plate is turned or turning: swallowed
    // Asked before the list areas, so the scroll track wins wherever they overlap.
    if (browser.thumbTrackPress(x, y))
        return true;
    if (kBankListArea.contains(x, y)) {
        browser.bankListClick(x, y);
        return true;
    }
    if (kSoundListArea.contains(x, y)) {
        browser.soundListClick(x, y);
        return true;
    }
    if (kNameField.contains(x, y)) {
        keyboardPanel.startTyping();
        return true;
    }
    if (kSaveButton.contains(x, y)) {
        browser.sets.storeCurrentSet();
        return true;
    }
    if (controls.press(x, y))
        return true;
    if (const int d = DrawersModel::cardAt(x, y); d >= 0) {
        drawers.cardClick(d, x, y);
        return true;
    }
    return false;
}

void EditorModel::release()
{
    // The finishing step runs before the drag fields are cleared, because drop still reads
    // dragItem. The remaining modes have applied their changes during motion and need no step of
    // their own.
    if (dragMode == kDragKeyboard)
        keyboardPanel.mouseRelease();
    else if (dragMode == kDragWheel)
        keyboardPanel.wheelRelease();
    else if (dragMode == kDragScreen || dragMode == kDragKnob)
        controls.release();
    else if (dragMode == kDragSound && dragItem >= 0)
        drawers.drop();
    dragMode = kDragNone;
    dragItem = -1;
    context.repaint();
}

bool EditorModel::motion(const PointerInput& at)
{
    pointerX = at.x;
    pointerY = at.y;
    switch (dragMode) {
    case kDragKnob:
    case kDragEqSlider:
    case kDragScreen:
    case kDragEchoInterval:
        controls.drag(at.x, at.y, (at.modifiers & kModifierShift) != 0);
        return true;
    case kDragDrawerSlider:
        drawers.sliderAt(at.x);
        return true;
    case kDragSound:
        context.repaint(); // the dragged label follows the pointer
        return true;
    case kDragKeyboard:
        keyboardPanel.mouseGlide(at.x, at.y);
        return true;
    case kDragWheel:
        keyboardPanel.wheelDrag(at.y);
        return true;
    case kDragListThumb:
        browser.thumbDrag(at.y);
        return true;
    default:
        // Hover is tracked only while no drag is under way, and the motion is then reported as not
        // taken.
        trackHover(at.x, at.y);
        return false;
    }
}

void EditorModel::trackHover(float x, float y)
{
    int32_t target = kHoverNothing;
    // The same zone as the clear mark in cardClick: for card 0, x 279 to 303 is 199 to 223 from
    // the card's edge. The tests that follow run only while no target is found, so the first hit
    // wins.
    for (int d = 0; d < kDrawerCount && target == kHoverNothing; ++d)
        if (y > 576.0f && y < 596.0f && x > 279.0f + kCardStep * float(d) && x < 303.0f + kCardStep * float(d))
            target = kHoverClearMark + d;
    if (target == kHoverNothing && kSaveButton.contains(x, y))
        target = kHoverSaveButton;
    for (int i = 0; i < 4 && target == kHoverNothing; ++i)
        if (buttonRects[i].contains(x, y))
            target = kHoverHeaderButton + i;
    if (target == kHoverNothing && kLeftArrow.contains(x, y))
        target = kHoverLeftArrow;
    if (target == kHoverNothing && kRightArrow.contains(x, y))
        target = kHoverRightArrow;
    if (target == kHoverNothing && !infoShown && kSoundModelSwitch.contains(x, y))
        target = kHoverSoundModel;

    const int bankRow = !infoShown && kBankListArea.contains(x, y) ? BrowserModel::rowAt(y, bankScroll) : -1;
    // Row 0 of the bank list offers no removal, and in the sound list only saved sets do; -1 means
    // none.
    const int bankRemove = bankRow > 0 && x > 570.0f ? bankRow : -1;
    const int itemRow = !infoShown && kSoundListArea.contains(x, y) ? BrowserModel::rowAt(y, itemScroll) : -1;
    const int itemRemove = itemRow >= 0 && selectedList == kSavedSetsList && x > 780.0f ? itemRow : -1;
    // Motion within the same row or button changes nothing and so asks for no repaint.
    if (target != hoverTarget || bankRow != hoverBankRow || bankRemove != hoverBankRemove
        || itemRow != hoverItemRow || itemRemove != hoverItemRemove) {
        hoverTarget = target;
        hoverBankRow = bankRow;
        hoverBankRemove = bankRemove;
        hoverItemRow = itemRow;
        hoverItemRemove = itemRemove;
        if (target == kHoverSoundModel)
            controls.hoverSoundModel(); // says what the switch does
        else
            context.repaint();
    }
}

bool EditorModel::scroll(const PointerInput& at, float deltaY)
{
    if (infoShown)
        return false;
    // Only the direction counts: a delta of any size is one notch. A positive one lowers the
    // offset and so shows earlier rows, one at a time for banks and two for sounds.
    const int step = deltaY > 0.0f ? 1 : deltaY < 0.0f ? -1 : 0;
    if (kBankListArea.contains(at.x, at.y)) {
        bankScroll -= step;
        context.repaint();
        return true;
    }
    if (kSoundListArea.contains(at.x, at.y)) {
        itemScroll -= 2 * step;
        context.repaint();
        return true;
    }
    return controls.wheel(at.x, at.y, step);
}

bool EditorModel::keyboard(bool pressed, uint32_t key, uint32_t modifiers)
{
    // While a name is being typed, the lists get no keys, so they cannot take them from the text.
    if (!typing && browser.listKey(pressed, key))
        return true;
    return keyboardPanel.keyboard(pressed, key, modifiers);
}

void EditorModel::idleTick()
{
    const double now = wallClock();
    // A clock that steps back counts as no time, and lastTickSeconds never moves back with it.
    // Readings of 10, 8 and 11 give 0 and then 1 second, not 3.
    const float elapsed = float(std::max(0.0, now - lastTickSeconds));
    lastTickSeconds = std::max(lastTickSeconds, now);
    clock = float(std::max(0.0, now - openedSeconds));
    // The screens' clock stands still while they are stopped, so they resume where they left off
    // instead of jumping.
    if (auraScreensRun())
        screenClock += elapsed;
    controls.idleTick();
    const float target = infoShown ? 1.0f : 0.0f;
    // Ticks of 0.1 s move the phase by 0.3: 0.3, 0.6, 0.9, then exactly 1, since min and max stop
    // it at the target.
    if (flipPhase < target)
        flipPhase = std::min(target, flipPhase + kFlipPerSecond * elapsed);
    else if (flipPhase > target)
        flipPhase = std::max(target, flipPhase - kFlipPerSecond * elapsed);
    if (context.core != nullptr) {
        float left = 0.0f, right = 0.0f;
        context.core->takePeaks(left, right);
        meterLeft = ControlsModel::meterAfter(meterLeft, left, elapsed);
        meterRight = ControlsModel::meterAfter(meterRight, right, elapsed);
    }
    snapshotInto(tickSnapshot);
    const bool pictureChanged = !tickSnapshot.samePicture(lastPainted);
    // A changed picture asks for a full repaint even if the ambient part moved too. When the pacer
    // holds a frame back, lastPainted stays as it was, so the difference is found again at the
    // next tick.
    if (pacer.frameDue(now, pictureChanged, !tickSnapshot.sameAmbient(lastPainted))) {
        if (pictureChanged)
            context.repaint();
        else
            context.window.repaintAmbient();
    }
}

void EditorModel::painted(const PaintSnapshot& shown)
{
    // Must be the snapshot that was drawn, not a newer one, or a change made in between would be
    // taken as already shown.
    lastPainted = shown;
    pacer.painted(wallClock());
}

bool EditorModel::auraScreensRun() const
{
    // Without a plug-in the screens run whatever the Aura switch's default is.
    return flipPhase < kPageSideSwitch && (context.core == nullptr || settingValue(kAuraOn) > 0.5f);
}

PaintSnapshot EditorModel::snapshot() const
{
    PaintSnapshot s;
    snapshotInto(s);
    return s;
}

void EditorModel::snapshotInto(PaintSnapshot& s) const
{
    // Whatever the painting depends on has to be recorded here, or a change to it alone brings no
    // frame from idleTick.
    s.flipPhase = flipPhase;
    s.infoShown = infoShown;
    s.view = {selectedList, selectedItem,    bankScroll,      itemScroll, selectedDrawer, hoverTarget, hoverBankRow,
              hoverItemRow, hoverBankRemove, hoverItemRemove, dragMode,   dragItem,       mouseKey};
    const bool draggingSound = dragMode == kDragSound;
    // Zero outside a sound drag, so ordinary pointer motion does not count as a change.
    s.draggedLabelX = draggingSound ? pointerX : 0.0f;
    s.draggedLabelY = draggingSound ? pointerY : 0.0f;
    s.typing = typing;
    // The caret shows in the first half of each second: at clock 12.3 but not at 12.7.
    s.caretShown = typing && clock - std::floor(clock) < 0.5f;
    s.typedName.assign(typedName);
    s.status.assign(status);
    for (int i = 0; i < kSettingCount; ++i)
        s.settings[size_t(i)] = settingValue(i);
    s.keysShown = {};
    // One bit per key, 32 to a word: key 40 is bit 8 of word 1.
    for (int k = 0; k < kKeyboardKeys; ++k)
        if (keyboardPanel.shownPressed(k))
            s.keysShown[size_t(k / 32)] |= 1u << (k % 32);
    s.playing = playing();
    s.meterLamps = 0;
    for (int r = 0; r < kMeterRows; ++r) {
        // The left channel takes the low six bits and the right the next six, so row 2 on the
        // right is bit 8. Storing lit rows rather than levels means a small meter movement that
        // changes no lamp leaves the picture equal.
        s.meterLamps |= ControlsModel::meterRowLit(r, meterLeft) ? 1u << r : 0u;
        s.meterLamps |= ControlsModel::meterRowLit(r, meterRight) ? 1u << (kMeterRows + r) : 0u;
    }
    for (int w = 0; w < 2; ++w)
        s.wheelMarkers[size_t(w)] = keyboardPanel.wheelMarkerTop(w);
    // The list of texts keeps its room from tick to tick; each text is the copy the core answers.
    size_t text = 0;
    const auto put = [&](std::string&& value) {
        if (text == s.texts.size())
            s.texts.emplace_back();
        // The slot takes the new text and the old one goes away with the temporary.
        s.texts[text++].swap(value);
    };
    put(headerName());
    const int bankRows = browser.bankRows();
    // Starts at row 1, leaving out row 0, and the inclusive upper bound records one row beyond
    // kListFullRows. The max also covers an offset that scrolling has driven below zero.
    for (int i = std::max(bankScroll, 1); i < bankRows && i <= bankScroll + kListFullRows; ++i)
        put(browser.bankName(i));
    const int items = browser.itemCount(selectedList);
    for (int i = std::max(itemScroll, 0); i < items && i <= itemScroll + kListFullRows; ++i)
        put(browser.itemName(selectedList, i));
    s.counts[0] = bankRows;
    s.counts[1] = items;
    for (int d = 0; d < kDrawerCount; ++d) {
        DrawerContents held = drawer(d);
        // Read before the name is moved out of held; slots 2 to 5 belong to the four drawers.
        s.counts[size_t(2 + d)] = held.presetIndex;
        put(std::move(held.presetName));
    }
    // Drops texts left from an earlier, longer snapshot.
    s.texts.resize(text);
    // The clock of a side that is not showing is held at zero, so a hidden animation causes no
    // ambient repaint.
    s.screenClock = auraScreensRun() ? screenClock : 0.0f;
    s.fanClock = flipPhase >= kPageSideSwitch ? clock : 0.0f;
}

void EditorModel::bankFileChosen(const char* utf8Path)
{
    browser.addBankFile(utf8Path);
}

} // namespace wenola
