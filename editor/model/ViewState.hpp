// The editor's view state: selections, scroll positions, hover, drags, the status line and the
// animations. It lives only as long as one editor window; nothing of it is saved. The panel
// models change it and the window paints from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wenola {

// A rectangle in canvas units; contains() takes the left and top edges and leaves out the
// right and bottom ones, as every hit test of the editor does.
struct CanvasRect {
    float x, y, w, h;
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The fixed drawing space: every position of the editor is in these units, scaled to the
// window by its width.
constexpr float kCanvasWidth = 1200.0f;
constexpr float kCanvasHeight = 880.0f;
constexpr int kEditorWidthPixels = 900; // the editor's size at scale 1
constexpr int kEditorHeightPixels = 660;

// Pixels to canvas units: both axes use the window's width (900 when the window reports 0).
float toCanvas(double pixels, double widthPixels);

constexpr int32_t kSavedSetsList = 0; // the "Moje barwy" row of the bank list
constexpr int kKeyboardKeys = 128;

// Hover targets.
enum HoverTarget : int32_t {
    kHoverNothing = 0,
    kHoverLeftArrow = 1,
    kHoverRightArrow = 2,
    kHoverHeaderButton = 10, // + button 0..3
    kHoverSaveButton = 20,
    kHoverClearMark = 30, // + drawer 0..3
    kHoverSoundModel = 40,
};

// Drag modes: what moving the pointer with the button down does.
enum DragMode : int32_t {
    kDragNone = 0,
    kDragKnob = 1,
    kDragEqSlider = 2,
    kDragScreen = 3,
    kDragEchoInterval = 4,
    kDragDrawerSlider = 5,
    kDragSound = 6,
    kDragKeyboard = 7,
    kDragWheel = 8, // dragItem: the wheel
    kDragListThumb = 9, // dragSetting: 0 the bank list, 1 the sound list
};

struct ViewState {
    std::string status = "Wczytaj bank SF2, przeciągnij barwę do szufladki i graj.";
    std::string typedName; // the name being typed for a saved set
    bool typing = false;   // the name field has the keyboard
    int32_t selectedList = kSavedSetsList; // 0 = "Moje barwy", n >= 1 = bank n of the list
    int32_t selectedItem = 0;
    int32_t bankScroll = 0; // first visible rows of the two lists
    int32_t itemScroll = 0;
    int32_t selectedDrawer = 0;
    int32_t hoverTarget = kHoverNothing;
    int32_t hoverBankRow = -1;
    int32_t hoverItemRow = -1;
    int32_t hoverBankRemove = -1;
    int32_t hoverItemRemove = -1;
    int32_t dragMode = kDragNone;
    int32_t dragSetting = 0;
    int32_t dragDrawer = 0;
    int32_t dragItem = -1; // list index of a sound being dragged
    int32_t mouseKey = -1; // key held by the mouse on the on-screen keyboard
    int32_t wheelSent = -1; // the value a wheel drag sent last
    float dragStartPointX = 0.0f, dragStartPointY = 0.0f; // where a sound drag began
    float dragStartY = 0.0f;     // pointer y at the start of a value drag
    float dragStartValue = 0.0f; // setting value at the start of a value drag
    float pointerX = 0.0f, pointerY = 0.0f;
    bool volumeGestureOpen = false; // the host was told a volume gesture began
    int32_t wheelGestureTicks = 0;  // idle ticks left before a wheel gesture on the volume ends
    uint32_t eventTime = 0;      // ms, of the last button event
    uint32_t lastClickTime = 0;  // ms, of the previous recorded click
    int32_t lastClickTarget = -1;
    bool heldKeys[kKeyboardKeys] = {}; // keys held down by the computer keyboard
    float clock = 0.0f;       // seconds of wall-clock time since the editor opened
    float screenClock = 0.0f; // the Aura screens' animation time: runs while the Aura panel is on
    float flipPhase = 0.0f; // page turn: 0 main page, 1 information page
    bool infoShown = false; // the page the turn heads for
    float meterLeft = -99.0f, meterRight = -99.0f; // dB
    CanvasRect bankBox{205, 8, 520, 40};
    const char* buttonLabels[4] = {"WCZYTAJ SF2", "SAMPLER MIDI", "BANKI SF2", "INFO"};
    CanvasRect buttonRects[4] = {{739, 8, 104, 40}, {857, 8, 112, 40}, {983, 8, 96, 40}, {1093, 8, 91, 40}};
    std::vector<int32_t> whiteKeys = whiteKeyNumbers(); // the on-screen keyboard's white keys

    static std::vector<int32_t> whiteKeyNumbers();
};

} // namespace wenola
