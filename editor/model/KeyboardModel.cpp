#include "editor/model/KeyboardModel.hpp"

#include "plugin/InstrumentCore.hpp"

#include <cmath>
#include <cstring>

namespace wenola {

namespace {
// Two rows of the computer keyboard: z..m and "," play 48..60, q..i play 60..72 ("4" none).
constexpr const char kKeyCharacters[] = "zsxdcvgbhnjm,q2w3e4r5t6y7ui";
constexpr int kKeyNumbers[] = {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 60,
                               61, 62, 63, 64, -1, 65, 66, 67, 68, 69, 70, 71, 72};
static_assert(sizeof(kKeyNumbers) / sizeof(kKeyNumbers[0]) == sizeof(kKeyCharacters) - 1);

// AltGr letters: Control + Alt with one of these gives the Polish letter at the same place.
constexpr const char kPolishBase[] = "acelnoszx";
constexpr const char* kPolishLower[] = {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ż", "ź"};
constexpr const char* kPolishUpper[] = {"Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś", "Ż", "Ź"};

constexpr float kBlackKeyShare = 0.64f;

uint32_t lowerAscii(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
} // namespace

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
    if (y < kKeyboardTop + kBlackKeyHeight)
        for (int n = white.front() + 1; n < white.back(); ++n)
            if (isBlack(n)) {
                const float left = blackKeyLeft(n);
                if (x >= left && x < left + kBlackKeyShare * d)
                    return n;
            }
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
        return;
    } else if (lower >= 'a' && lower <= 'z') {
        name += char(shift ? lower - ('a' - 'A') : lower);
    } else if (key == '-' && shift) {
        name += '_';
    } else {
        name += char(key);
    }
    context.repaint();
}

} // namespace wenola
