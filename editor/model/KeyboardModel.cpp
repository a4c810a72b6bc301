/*
 * Turns mouse, computer-keyboard and wheel input into notes and MIDI messages for the instrument,
 * and key presses into text while a name is typed. What is held lives in the shared view state:
 * one mouse key, a flag per computer-keyboard note and the wheel drag. Each note is posted with
 * its holder, on and off alike. A wheel drag needs the press before it, which records the starting
 * point it measures from. Without an instrument the view state still changes, but no note or MIDI
 * message goes out.
 */
#include "editor/model/KeyboardModel.hpp"

#include "plugin/InstrumentCore.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wenola {

namespace {
// Two rows of the computer keyboard: z..m and "," play 48..60, q..i play 60..72 ("4" none).
constexpr const char kKeyCharacters[] = "zsxdcvgbhnjm,q2w3e4r5t6y7ui";
// Entry i belongs to character i of kKeyCharacters, so the two change together; "," and "q" both
// give 60.
constexpr int kKeyNumbers[] = {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 60,
                               61, 62, 63, 64, -1, 65, 66, 67, 68, 69, 70, 71, 72};
static_assert(sizeof(kKeyNumbers) / sizeof(kKeyNumbers[0]) == sizeof(kKeyCharacters) - 1);

// AltGr letters: Control + Alt with one of these gives the Polish letter at the same place.
constexpr const char kPolishBase[] = "acelnoszx";
// In the order of kPolishBase: the last two, z and x, give ż and ź.
constexpr const char* kPolishLower[] = {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ż", "ź"};
constexpr const char* kPolishUpper[] = {"Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ż", "Ź"};

constexpr float kBlackKeyShare = 0.64f;

uint32_t lowerAscii(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

constexpr int32_t kModulationWheelTarget = 7000; // double-click target
// The low four bits are zero, so both messages go out on the first MIDI channel.
constexpr uint8_t kControlChange = 0xB0, kPitchBend = 0xE0;
constexpr int kModulationMax = 127;

int wheelMax(int wheel) { return wheel == kPitchWheelIndex ? kPitchWheelMax : kModulationMax; }
// Where the marker stands at the value, as a share of its travel from the bottom; the pitch
// wheel's centre 8192 stands halfway.
float wheelShare(int wheel, int value)
{
    // Dividing by one more than the pitch maximum puts the centre exactly halfway; the top value
    // then stops just short of a full share.
    return wheel == kPitchWheelIndex ? float(value) / float(kPitchWheelMax + 1) : float(value) / float(kModulationMax);
}
} // namespace

// Reads and writes the context, which must therefore outlive this object; EditorModel ensures it
// by declaring context before keyboardPanel.
KeyboardModel::~KeyboardModel()
{
    // Keys still down when the window closes would otherwise sound until the plug-in goes.
    ViewState& view = context.view;
    if (view.mouseKey >= 0)
        postNote(view.mouseKey, false, kHolderMouse);
    view.mouseKey = -1;
    for (int k = 0; k < kKeyboardKeys; ++k)
        if (view.heldKeys[k]) {
            view.heldKeys[k] = false;
            postNote(k, false, kHolderComputerKeyboard);
        }
}

bool KeyboardModel::isBlack(int key)
{
    const int step = key % 12;
    return step == 1 || step == 3 || step == 6 || step == 8 || step == 10;
}

float KeyboardModel::blackKeyLeft(int key) const
{
    // Finds the white key just below, whose right edge is the line the black key is centred on. If
    // it is the first white key, j is 0 and the left edge lies 1 - 0.32 = 0.68 white widths from
    // the keyboard's left.
    const std::vector<int32_t>& white = context.view.whiteKeys;
    int j = 0;
    while (j < int(white.size()) && white[size_t(j)] != key - 1)
        ++j;
    const float d = whiteKeyWidth();
    return kKeyboardLeft - kBlackKeyShare / 2.0f * d + float(j + 1) * d;
}

int KeyboardModel::keyAt(float x, float y) const
{
    if (x < kKeyboardLeft || x >= kKeyboardLeft + kKeyboardWidth || y < kKeyboardTop || y >= kKeyboardBottom)
        return -1;
    const std::vector<int32_t>& white = context.view.whiteKeys;
    if (white.empty())
        return -1;
    const float d = whiteKeyWidth();
    // Black keys overlap the white ones in the upper part, so they are tried first; below it only
    // white keys can be hit.
    if (y < kKeyboardTop + kBlackKeyHeight)
        for (int n = white.front() + 1; n < white.back(); ++n)
            if (isBlack(n)) {
                const float left = blackKeyLeft(n);
                if (x >= left && x < left + kBlackKeyShare * d)
                    return n;
            }
    // With 36 white keys, x 147 gives 61 * 36 / 1098 = 2, the third one. The range check below
    // guards against rounding at the right edge.
    const int i = int((x - kKeyboardLeft) * float(white.size()) / kKeyboardWidth);
    return i >= 0 && i < int(white.size()) ? white[size_t(i)] : -1;
}

bool KeyboardModel::shownPressed(int key) const
{
    return context.core != nullptr && context.core->keyHeld(key);
}

void KeyboardModel::postNote(int key, bool on, int holder)
{
    if (context.core != nullptr)
        context.core->postNote(key, on, on ? kEditorVelocity : 0.0f, holder);
}

void KeyboardModel::mousePress(int key)
{
    ViewState& view = context.view;
    view.mouseKey = key;
    view.dragMode = kDragKeyboard;
    postNote(key, true, kHolderMouse);
}

void KeyboardModel::mouseGlide(float x, float y)
{
    ViewState& view = context.view;
    const int key = keyAt(x, y);
    // Moving within one key must not strike it again. Off the keyboard the key is -1: the old note
    // ends, none starts, and gliding back on starts a new one.
    if (key == view.mouseKey)
        return;
    if (view.mouseKey >= 0)
        postNote(view.mouseKey, false, kHolderMouse);
    view.mouseKey = key;
    if (key >= 0)
        postNote(key, true, kHolderMouse);
}

void KeyboardModel::mouseRelease()
{
    ViewState& view = context.view;
    if (view.mouseKey >= 0)
        postNote(view.mouseKey, false, kHolderMouse);
    view.mouseKey = -1;
}

int KeyboardModel::keyForCharacter(uint32_t character)
{
    const uint32_t c = lowerAscii(character);
    // Zero must be refused here: strchr would find the string's closing zero and index one past
    // the end of kKeyNumbers.
    if (c == 0 || c > 127)
        return -1;
    const char* at = std::strchr(kKeyCharacters, int(c));
    return at != nullptr ? kKeyNumbers[at - kKeyCharacters] : -1;
}

void KeyboardModel::startTyping()
{
    context.view.typing = true;
    context.window.takeKeyboardFocus();
    context.repaint();
}

bool KeyboardModel::keyboard(bool press, uint32_t key, uint32_t modifiers)
{
    ViewState& view = context.view;
    if (view.typing) {
        if (press) // releases are taken and ignored while typing
            typeKey(key, modifiers);
        return true;
    }

    const uint32_t c = lowerAscii(key);
    if (c == 0 || c > 127 || std::strchr(kKeyCharacters, int(c)) == nullptr)
        return false;
    const int note = keyForCharacter(c);
    // "4" is found in the characters but maps to -1, which must not reach heldKeys as an index.
    if (note < 0 || (modifiers & (kModifierControl | kModifierAlt)) != 0)
        return false;
    if (press) {
        if (view.heldKeys[note])
            return true; // auto-repeat, or the other character of the same key
        view.heldKeys[note] = true;
        postNote(note, true, kHolderComputerKeyboard);
    } else {
        view.heldKeys[note] = false;
        postNote(note, false, kHolderComputerKeyboard);
    }
    return true;
}

void KeyboardModel::typeKey(uint32_t key, uint32_t modifiers)
{
    ViewState& view = context.view;
    std::string& name = view.typedName;
    if (key == kKeyBackspace) {
        // A whole UTF-8 character: its continuation bytes and their lead byte.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.pop_back();
        // For ą, bytes C4 85, the loop drops 85 and this drops C4; an ASCII letter skips the loop.
        if (!name.empty())
            name.pop_back();
        context.repaint();
        return;
    }
    if (key == kKeyEnter) {
        sets.storeCurrentSet();
        return;
    }
    if (key == kKeyEscape) {
        view.typing = false;
        context.repaint();
        return;
    }
    // The length is tested before adding, so a 40-byte name can still take a two-byte letter and
    // end at 42. The range also keeps zero out of the strchr below.
    if (key < 32 || key > 126 || name.size() > kNameMaxBytes)
        return;
    const uint32_t controlAlt = modifiers & (kModifierControl | kModifierAlt);
    const bool shift = (modifiers & kModifierShift) != 0;
    const uint32_t lower = lowerAscii(key);
    if (controlAlt == (kModifierControl | kModifierAlt)) {
        const char* at = std::strchr(kPolishBase, int(lower));
        if (at == nullptr)
            return;
        name += (shift ? kPolishUpper : kPolishLower)[at - kPolishBase];
    } else if (controlAlt != 0) {
        // Control or Alt alone types nothing; only the two together choose a Polish letter.
        return;
    } else if (lower >= 'a' && lower <= 'z') {
        // Case follows Shift alone: "A" arriving without Shift is added as "a".
        name += char(shift ? lower - ('a' - 'A') : lower);
    } else if (key == '-' && shift) {
        name += '_';
    } else {
        name += char(key);
    }
    context.repaint();
}

int KeyboardModel::wheelAt(float x, float y)
{
    for (int w : {kPitchWheelIndex, kModulationWheelIndex})
        if (x >= kWheelLefts[w] && x < kWheelLefts[w] + kWheelWidth && y >= kWheelTop && y < kWheelTop + kWheelHeight)
            return w;
    return -1;
}

int KeyboardModel::wheelValue(int wheel) const
{
    const InstrumentCore* core = context.core;
    if (wheel == kPitchWheelIndex)
        return core != nullptr ? core->pitchWheelValue() : kPitchWheelCentre;
    return core != nullptr ? core->modulationValue() : 0;
}

float KeyboardModel::wheelMarkerTop(int wheel) const
{
    // y grows downwards, so a larger value gives a smaller top: the pitch centre stands at 848 -
    // 52 * 0.5 = 822, full modulation at 796.
    return kWheelMarkerLowest - (kWheelMarkerLowest - kWheelMarkerHighest) * wheelShare(wheel, wheelValue(wheel));
}

void KeyboardModel::wheelPress(int wheel, float y)
{
    ViewState& view = context.view;
    // Adding the index makes the wheels separate double-click targets, 7000 and 7001.
    const bool doubleClick = context.isDoubleClick(kModulationWheelTarget + wheel);
    view.dragMode = kDragWheel;
    view.dragItem = wheel;
    view.dragStartY = y;
    view.dragStartValue = float(wheelValue(wheel));
    // -1 equals no wheel value, so the first value of this drag is sent whatever went before.
    view.wheelSent = -1;
    if (wheel == kModulationWheelIndex && doubleClick) {
        // The drag that may follow then measures from 0, not from the value before the
        // double-click.
        view.dragStartValue = 0.0f;
        sendWheel(wheel, 0);
    }
}

void KeyboardModel::wheelDrag(float y)
{
    const ViewState& view = context.view;
    const int wheel = view.dragItem;
    if (wheel != kPitchWheelIndex && wheel != kModulationWheelIndex)
        return;
    const float travel = kWheelMarkerLowest - kWheelMarkerHighest;
    // Uses the same scale as wheelShare, so the marker keeps up with the pointer. Modulation
    // dragged up 13 units from 0 gives 13 / 52 * 127 = 31.75, sent as 32; pitch dragged up 26 from
    // its centre reaches 16384 and is clamped to the maximum.
    const float moved = (view.dragStartY - y) / travel * float(wheelMax(wheel) + (wheel == kPitchWheelIndex ? 1 : 0));
    sendWheel(wheel, std::clamp(int(std::lround(view.dragStartValue + moved)), 0, wheelMax(wheel)));
}

void KeyboardModel::wheelRelease()
{
    ViewState& view = context.view;
    // Only the pitch wheel springs back; modulation stays where the drag left it.
    if (view.dragItem == kPitchWheelIndex)
        sendWheel(kPitchWheelIndex, kPitchWheelCentre);
    view.wheelSent = -1;
}

void KeyboardModel::sendWheel(int wheel, int value)
{
    ViewState& view = context.view;
    // Pointer moves that round to the same value send no message and report nothing.
    if (value == view.wheelSent)
        return;
    view.wheelSent = value;
    if (InstrumentCore* core = context.core) {
        // A pitch bend carries 14 bits, the low seven first: the centre 8192 goes out as 0x00,
        // 0x40.
        if (wheel == kPitchWheelIndex)
            core->postMidi(kPitchBend, uint8_t(value & 0x7F), uint8_t(value >> 7));
        else
            core->postMidi(kControlChange, kCcModulation, uint8_t(value));
    }
    context.report(wheel == kPitchWheelIndex
                       ? describePitchWheel(value, context.core != nullptr ? context.core->bendRangeCents()
                                                                           : kDefaultBendRangeCents)
                       : describeModulation(value));
}

} // namespace wenola
