// Playing without a MIDI keyboard: the five-octave on-screen keyboard under the mouse (holder
// 1, with glissando), two rows of the computer keyboard (holder 2), and typing a set's name
// into the name field while it has the keyboard. Editor thread only.
#pragma once

#include "editor/model/EditorContext.hpp"
#include "editor/model/SavedSetsModel.hpp"

#include <string>

namespace wenola {

constexpr float kKeyboardLeft = 86.0f;
constexpr float kKeyboardWidth = 1098.0f;
constexpr float kKeyboardTop = 788.0f;
constexpr float kKeyboardBottom = 866.0f;
constexpr float kBlackKeyHeight = 45.24f;
constexpr size_t kNameMaxBytes = 40; // a character is taken while the name is at most this long

// The two wheels left of the keyboard, 22 x 70 units from y 792: the pitch wheel at x 25 and the
// modulation wheel at x 55. Their markers (18 x 10) travel from y 796 (the top value) to 848.
enum WheelIndex : int { kPitchWheelIndex = 0, kModulationWheelIndex = 1 };
constexpr float kWheelLefts[2] = {25.0f, 55.0f};
constexpr float kWheelTop = 792.0f;
constexpr float kWheelWidth = 22.0f;
constexpr float kWheelHeight = 70.0f;
constexpr float kWheelMarkerHighest = 796.0f;
constexpr float kWheelMarkerLowest = 848.0f;
constexpr float kWheelMarkerHeight = 10.0f;

// The computer-keyboard key codes the editor handles besides characters.
constexpr uint32_t kKeyBackspace = 8;
constexpr uint32_t kKeyEnter = 13;
constexpr uint32_t kKeyEscape = 27;

class KeyboardModel {
public:
    KeyboardModel(EditorContext& context, SavedSetsModel& sets) : context(context), sets(sets) {}
    // Releases every key the mouse or the computer keyboard still holds.
    ~KeyboardModel();

    // The key of the on-screen keyboard under the point, or -1.
    int keyAt(float x, float y) const;
    static bool isBlack(int key);
    // Left edge of a black key (its width is 0.64 of a white key's).
    float blackKeyLeft(int key) const;
    float whiteKeyWidth() const { return kKeyboardWidth / float(context.view.whiteKeys.size()); }
    // Key 0..127 shown pressed (from the plug-in's held-key mask).
    bool shownPressed(int key) const;

    void mousePress(int key);
    void mouseGlide(float x, float y);
    void mouseRelease();

    // The wheel under the point, or -1.
    static int wheelAt(float x, float y);
    // The top of a wheel's marker, from the instance's controller value after its last block
    // (the wheel's rest without a plug-in).
    float wheelMarkerTop(int wheel) const;
    // A press on a wheel starts dragging it (a double-click puts the modulation wheel to 0);
    // the drag moves the value by the pointer's travel, the whole range over the marker's;
    // letting go springs the pitch wheel back to its centre. Values go to the instance as MIDI.
    void wheelPress(int wheel, float y);
    void wheelDrag(float y);
    void wheelRelease();

    // A framework keyboard event; true when consumed.
    bool keyboard(bool press, uint32_t key, uint32_t modifiers);
    void startTyping();

    // The MIDI key a character plays, -1 for none.
    static int keyForCharacter(uint32_t character);

private:
    void typeKey(uint32_t key, uint32_t modifiers);
    void postNote(int key, bool on, int holder);
    int wheelValue(int wheel) const;
    // Sends the wheel's value (0..its maximum) unless it is the last one sent, and says it.
    void sendWheel(int wheel, int value);

    EditorContext& context;
    SavedSetsModel& sets; // Enter stores the drawers under the typed name
};

} // namespace wenola
