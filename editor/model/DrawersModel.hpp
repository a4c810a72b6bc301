// The "Szufladki" panel: four drawer cards with the preset slot, on lamp, octave arrows, volume
// and pan sliders and the keyboard-half buttons, and dropping a dragged preset on a card.
// Editor thread only.
#pragma once

#include "editor/model/EditorContext.hpp"

#include <string>

namespace wenola {

constexpr float kCardLeft = 80.0f;   // card 0's left edge
constexpr float kCardStep = 235.0f;  // from one card to the next
constexpr float kCardWidth = 223.0f;
constexpr float kCardTop = 552.0f;
constexpr float kCardBottom = 718.0f;
// Card 0's preset slot (outlined 2 units wide) and the centre of its clear mark "✕", which
// stands inside the slot's top right corner, clear of the outline.
constexpr float kSlotLeft = 111.0f, kSlotTop = 577.0f, kSlotWidth = 183.0f, kSlotHeight = 44.0f;
constexpr float kClearMarkX = 285.0f, kClearMarkY = 586.0f;

class DrawersModel {
public:
    explicit DrawersModel(EditorContext& context) : context(context) {}

    // The drawer whose card contains the point, or -1 (the gaps between cards belong to none).
    static int cardAt(float x, float y);
    void cardClick(int drawer, float x, float y);
    // The drawer slider being dragged follows x.
    void sliderAt(float x);
    // One octave up or down, within -2..+2, with the octave's description.
    void octaveStep(int drawer, int step);
    // Release of a sound drag: the card under the pointer receives the dragged preset.
    void drop();
    // Loads the bank row's preset into the drawer, switches the drawer on and selects it.
    void assignToDrawer(int drawer, int list, int index);

    // The values the cards show: volume "86", pan "Ś", "L25" or "P25", octave "+1", "0", "-2".
    static std::string volumeText(float volume);
    static std::string panText(float pan);
    static std::string octaveText(float shift);
    // The keyboard half a drawer plays, as the status line says it.
    static const char* splitText(bool leftHalf, bool rightHalf);

private:
    EditorContext& context;
};

} // namespace wenola
