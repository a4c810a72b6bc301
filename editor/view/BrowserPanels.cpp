// The sampler unit (title, sound model switch, activity lamp, screen with the bank and sound lists, name display,
// name field and save button) and the drawers panel with its four cards.
#include "editor/model/EditorModel.hpp"
#include "editor/model/TextRules.hpp"
#include "editor/view/Painters.hpp"
#include "editor/view/Panels.hpp"

#include <cmath>
#include <string>

namespace wenola {

namespace {

using DGL_NAMESPACE::NanoVG;

// With middle alignment the y passed to a text call is the line's vertical centre, which is why
// list rows 19 high draw their text at y + 9.5.
constexpr int kLeftMiddle = NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE;
constexpr int kCentreMiddle = NanoVG::ALIGN_CENTER | NanoVG::ALIGN_MIDDLE;
const Colour kWhite{255, 255, 255};
const Colour kPale{185, 220, 255};
const Colour kGreen{182, 255, 90};
const Colour kGold{255, 210, 90};
const Colour kSelectedRow{44, 74, 120};
const Colour kHoverRow{29, 42, 61};
const Colour kDim{95, 125, 168};
const Colour kSplitOff{95, 134, 200}; // a drawer half's glyph when that half is off

// The name field's text starts here and is clipped to [654, 768); the caret keeps a margin
// from the clip's right edge.
constexpr float kNameFieldTextLeft = 657.0f;
constexpr float kNameFieldClipLeft = 654.0f, kNameFieldClipRight = 768.0f;
constexpr float kNameFieldCaretMargin = 2.0f;

void verticalGradientRoundedRect(Painters& p, float x, float y, float w, float h, float r, Colour top, Colour bottom)
{
    NanoVG& vg = p.vg;
    vg.beginPath();
    vg.roundedRect(x, y, w, h, r);
    // Both gradient points share the same x, so the colour changes only downwards, from top at y
    // to bottom at y + h.
    vg.fillPaint(vg.linearGradient(x, y, x, y + h, toColor(top), toColor(bottom)));
    vg.fill();
}

// Draws the marker of a bank row, 12 units wide and high, centred on (404, y + 9.5). y is the top
// of the row; x is fixed because only the bank list uses it.
void hexagon(Painters& p, float y)
{
    NanoVG& vg = p.vg;
    vg.beginPath();
    vg.moveTo(404, y + 3.5f);
    vg.lineTo(410, y + 6.5f);
    vg.lineTo(410, y + 12.5f);
    vg.lineTo(404, y + 15.5f);
    vg.lineTo(398, y + 12.5f);
    vg.lineTo(398, y + 6.5f);
    vg.closePath();
    vg.fillColor(toColor({185, 211, 245}));
    vg.fill();
}

// Selection wins over hover when both apply. A row with neither gets no fill, so the screen behind
// it shows through.
void rowBackground(Painters& p, float x, float y, bool selected, bool hovered)
{
    if (selected)
        p.fillRoundedRect(x, y, 194, 19, 2, kSelectedRow);
    else if (hovered)
        p.fillRoundedRect(x, y, 194, 19, 2, kHoverRow);
}

void scrollThumb(Painters& p, float x, int scroll, int rows)
{
    float top = 0, height = 0;
    // The model works out the thumb's place from the first visible row and the row count. The
    // class name is needed in the call, since this helper has the same name. A height of 0 draws
    // nothing.
    BrowserModel::scrollThumb(scroll, rows, top, height);
    if (height > 0)
        p.fillRoundedRect(x, top, 3, height, 1.5f, {185, 211, 245});
}

// Row i is drawn at its distance from bankScroll, so the first visible row stands at kListTop. The
// loop allows one row more than kListFullRows, and the scissor cuts whatever part of it passes the
// list area. The thumb is painted after restore, outside the scissor.
void paintBankList(Painters& p, const EditorModel& m)
{
    const int rows = m.browser.bankRows();
    p.vg.save();
    p.vg.scissor(kBankListArea.x, kBankListArea.y, kBankListArea.w, kBankListArea.h);
    for (int i = m.bankScroll; i < rows && i <= m.bankScroll + kListFullRows; ++i) {
        const float y = kListTop + kListRowHeight * float(i - m.bankScroll);
        const bool selected = i == m.selectedList;
        rowBackground(p, 394, y, selected, i == m.hoverBankRow);
        hexagon(p, y);
        const Colour text = selected ? kWhite : kPale;
        // Row 0 is the user's own collection, not a bank, so it gets neither the note sign nor the
        // cross for removal, and its text may start further left and run wider.
        if (i == 0) {
            p.drawTextLeft(416, y + 9.5f, p.fitText("Moje barwy", 170, 14), 14, text);
            continue;
        }
        p.drawTextLeft(416, y + 9.5f, "♫", 13, text);
        p.drawTextLeft(432, y + 9.5f, p.fitText(m.browser.bankName(i), 136, 14), 14, text);
        p.drawTextCentred(580, y + 9.5f, "✕", 11, i == m.hoverBankRemove ? kWhite : kDim);
    }
    p.vg.restore();
    scrollThumb(p, 590, m.bankScroll, rows);
}

// Lists the items of whichever row is selected in the bank list, with the same scrolling and
// clipping as the bank list. itemScroll and selectedItem therefore count within that row's items.
void paintSoundList(Painters& p, const EditorModel& m)
{
    const int count = m.browser.itemCount(m.selectedList);
    const bool mySets = m.selectedList == kSavedSetsList;
    p.vg.save();
    p.vg.scissor(kSoundListArea.x, kSoundListArea.y, kSoundListArea.w, kSoundListArea.h);
    if (count == 0) {
        // bankRows counts the "Moje barwy" row too, so more than 1 means that a bank is loaded.
        // The invitation to load one appears only when the empty list is the user's own and no
        // bank is there; otherwise the list is just called empty.
        const char* hint = !mySets || m.browser.bankRows() > 1 ? "(na razie pusto)" : "wczytaj bank SF2";
        p.drawTextLeft(608, 221.5f, hint, 14, kDim);
    }
    for (int i = m.itemScroll; i < count && i <= m.itemScroll + kListFullRows; ++i) {
        const float y = kListTop + kListRowHeight * float(i - m.itemScroll);
        const bool selected = i == m.selectedItem;
        rowBackground(p, 604, y, selected, i == m.hoverItemRow);
        const Colour text = selected ? kWhite : kPale;
        // Saved sets can be removed from here, so their names end by 774 and leave room for the
        // cross centred at 790. Sounds of a bank have no cross and may run to 794.
        if (mySets) {
            p.drawTextLeft(608, y + 9.5f, "✉", 13, text);
            p.drawTextLeft(626, y + 9.5f, p.fitText(m.browser.itemName(kSavedSetsList, i), 148, 14), 14, text);
            p.drawTextCentred(790, y + 9.5f, "✕", 11, i == m.hoverItemRemove ? kWhite : Colour{143, 176, 224});
        } else {
            p.drawTextLeft(608, y + 9.5f, p.fitText(m.browser.itemName(m.selectedList, i), 186, 14), 14, text);
        }
    }
    p.vg.restore();
    scrollThumb(p, 800, m.itemScroll, count);
}

// Paints the field in one of two states: the typed name with its caret, or a placeholder when the
// name is empty and the field lacks the keyboard. An empty field that has the keyboard shows only
// the caret, at 659.
void paintNameField(Painters& p, const EditorModel& m)
{
    p.fillRoundedRect(652, 450, 118, 22, 3, {11, 18, 32});
    p.strokeRoundedRect(652, 450, 118, 22, 3, m.typing ? Colour{185, 211, 245} : Colour{61, 93, 143}, 1);
    p.vg.save();
    // The scissor is what hides the start of a name that has slid left; without it the text would
    // run over the field's border and beyond.
    p.vg.scissor(kNameFieldClipLeft, 450, kNameFieldClipRight - kNameFieldClipLeft, 22);
    if (!m.typedName.empty() || m.typing) {
        // A long name slides left under the clip so that its end and the caret stay in view.
        const FieldScroll at = scrollFieldToCaret(kNameFieldTextLeft, kNameFieldClipRight - kNameFieldCaretMargin,
                                                  p.textWidth(m.typedName, 12, false));
        p.drawTextLeft(at.textX, 461, m.typedName, 12, kWhite);
        // The caret blinks once a second, visible during the first half: at clock 3.2 it is drawn,
        // at 3.7 it is not.
        if (m.typing && m.clock - std::floor(m.clock) < 0.5f)
            p.fillRect(at.caretX, 454, kCaretWidthUnits, 14, kWhite);
    } else {
        // The placeholder stays whole: where the long form would be cut by the field, the short
        // one is shown.
        const char* placeholder = "nazwa barwy…";
        // 114 is the clip's width, 654 to 768, and 3 is the inset of the text from the clip's left
        // edge, so 111 units are available.
        if (p.textWidth(placeholder, 12, false) > 114 - 3)
            placeholder = "nazwa…";
        p.drawTextLeft(657, 461, placeholder, 12, {79, 106, 150});
    }
    p.vg.restore();

    const bool hovered = m.hoverTarget == kHoverSaveButton;
    p.fillRoundedRect(775, 450, 22, 22, 3, {19, 32, 58});
    p.strokeRoundedRect(775, 450, 22, 22, 3, hovered ? kGreen : Colour{61, 93, 143}, 1);
    p.drawTextCentred(786, 461, "✉", 14, hovered ? kGreen : Colour{185, 211, 245});
}

} // namespace

// Paints from back to front: shadow, body, grooves, title, lamps, screen, then the lists and the
// name area on the screen. The shadow is the body's own shape moved 3 units down, so only its
// lower rim shows. A step moved earlier may be covered by a later fill.
void paintSamplerUnit(Painters& p, const EditorModel& m)
{
    NanoVG& vg = p.vg;
    p.fillRoundedRect(348, 79, 500, 470, 14, {0, 0, 0, 130});
    verticalGradientRoundedRect(p, 348, 76, 500, 470, 14, {45, 111, 227}, {23, 72, 168});
    p.line(362, 77, 834, 77, 2, {255, 255, 255, 80});
    // The two groups of grooves mirror each other about x 598, the middle of the body: 366 to 382
    // on the left and 814 to 830 on the right.
    for (float x : {366.0f, 814.0f})
        for (float y : {128.0f, 135.0f, 142.0f})
            p.fillRect(x, y, 16, 3, {15, 29, 60});

    // Letter spacing is NanoVG state and affects measuring as well as drawing. It is set before
    // the widths are taken, so the start of "SF2" allows for the spread letters of "WENOLA", and
    // it goes back to 0 so that later texts keep normal spacing.
    vg.textLetterSpacing(8);
    const float wA = p.textWidth("WENOLA ", 32, true), wS = p.textWidth("SF2", 32, true);
    // The space measured with "WENOLA " is not drawn; it only makes the gap before the second
    // word.
    const float c = 598 - (wA + wS) / 2;
    p.drawBoldText(c, 110, "WENOLA", 32, kWhite, kLeftMiddle);
    vg.textLetterSpacing(0);
    p.drawBoldText(c + wA, 110, "SF2", 32, kGold, kLeftMiddle);

    p.drawLamp(758, 152, 6, m.playing(), kGreen);
    p.drawTextRight(812, 152, "midi", 15, {234, 242, 255});
    p.drawLamp(kSoundModelLampX, kSoundModelRowY, 6, isOn(m.settingValue(kSoundModel)), kGreen);
    p.drawTextLeft(kSoundModelLabelX, kSoundModelRowY, kSoundModelLabel, kSoundModelLabelSize,
                   m.hoverTarget == kHoverSoundModel ? kGold : Colour{234, 242, 255});

    p.fillRoundedRect(375, 169, 446, 336, 4, {60, 125, 240});
    p.fillRoundedRect(378, 172, 440, 330, 3, {10, 13, 18});
    p.fillRect(384, 178, 428, 318, {14, 22, 34});
    p.drawTag(394, 190, 200, "kategoria");
    p.drawTag(604, 190, 200, "dźwięk");
    paintBankList(p, m);
    paintSoundList(p, m);

    p.drawTag(394, 426, 0, "nazwa");
    // The large display repeats the selected item in full size, cut to 250 units. An empty name is
    // shown as a dash, so the place never looks blank.
    const std::string name = m.browser.itemName(m.selectedList, m.selectedItem);
    p.drawTextLeft(394, 462, p.fitText(name.empty() ? "—" : name, 250, 22), 22, {185, 220, 255});
    p.drawTag(652, 426, 0, "zapisz barwę");
    paintNameField(p, m);
}

namespace {

const Colour kCardText{214, 230, 255};

void paintDashes(Painters& p, float c, Colour colour)
{
    // Dashes are 4 long with gaps of 4. On the first card the last one starts at 290 and is cut to
    // end at 291, so it does not stick out past the slot's corner.
    for (float x = 114 + c; x < 291 + c; x += 8) {
        const float end = std::fmin(x + 4, 291 + c);
        p.line(x, 577, end, 577, 2, colour);
        p.line(x, 621, end, 621, 2, colour);
    }
    for (float y : {580.0f, 588.0f, 596.0f, 604.0f, 612.0f}) {
        p.line(111 + c, y, 111 + c, y + 4, 2, colour);
        p.line(294 + c, y, 294 + c, y + 4, 2, colour);
    }
}

// The empty slot's invitation stays whole: on one line where it fits between the dashes,
// else on two.
void paintDropHint(Painters& p, float c)
{
    const std::string hint = "przeciągnij tu dźwięk";
    const float inside = 185 - 2 * 8; // the slot less room for the dashes
    if (p.textWidth(hint, 13, false) <= inside) {
        p.drawTextCentred(202.5f + c, 599, hint, 13, kCardText);
        return;
    }
    // Splitting at the last space gives "przeciągnij tu" above "dźwięk", and the space itself is
    // dropped. The hint must contain a space: without one, both lines would show the whole text.
    const size_t cut = hint.rfind(' ');
    p.drawTextCentred(202.5f + c, 590, hint.substr(0, cut), 13, kCardText);
    p.drawTextCentred(202.5f + c, 608, hint.substr(cut + 1), 13, kCardText);
}

// The coordinates are those of the first card, and c moves them right by one card step per drawer.
// A new element must add c to its x, or it would land on the first card for every drawer.
void paintCard(Painters& p, const EditorModel& m, int d)
{
    NanoVG& vg = p.vg;
    const float c = kCardStep * float(d);
    const DrawerContents held = m.drawer(d);
    // The drop highlight depends on the pointer being over this card during a sound drag, whether
    // or not the drawer already holds a preset.
    const bool dropping = m.dragMode == kDragSound && DrawersModel::cardAt(m.pointerX, m.pointerY) == d;
    const bool selected = d == m.selectedDrawer;
    // The frame is a larger filled rectangle behind the card, so it has to come before the card's
    // own fill. It shows 3 units wide for a drop target and 2 for the selected card; the drop
    // target wins.
    if (dropping)
        p.fillRoundedRect(77 + c, 549, 229, 172, 8, kGreen);
    else if (selected)
        p.fillRoundedRect(78 + c, 550, 227, 170, 8, {255, 211, 106});

    p.fillRoundedRect(80 + c, 552, 223, 166, 6, {18, 63, 153});
    // The half-unit inset puts the 1-unit stroke just inside the card's edge, from 80 to 81 on the
    // left.
    p.strokeRoundedRect(80.5f + c, 552.5f, 222, 165, 6, {111, 162, 255, 85}, 1);
    // A dark strip fades out over the top 6 units and gives the card some depth.
    vg.beginPath();
    vg.roundedRect(80 + c, 552, 223, 6, 6);
    vg.fillPaint(vg.linearGradient(0, 552, 0, 558, toColor({0, 0, 0, 110}), toColor({0, 0, 0, 0})));
    vg.fill();

    p.drawTextLeft(88 + c, 565, "szufladka " + std::to_string(d + 1), 12,
                   selected ? Colour{255, 211, 106} : kCardText);
    // The lamp needs both a preset and the drawer switched on, so an empty drawer stays dark
    // whatever its switch says.
    p.drawLamp(289 + c, 564, 6, held.holdsPreset() && m.settingValue(drawerSetting(d, kDrawerOn)) > 0.5f, kGreen);

    const Colour arrow{95, 134, 200};
    p.drawTextCentred(96 + c, 582, "▲", 9, arrow);
    p.drawTextCentred(96 + c, 616, "▼", 9, arrow);
    const float octave = m.settingValue(drawerSetting(d, kOctaveShift));
    // The colour follows the whole part of the shift: 0.6 counts as 0 and stays muted, while 1 or
    // -1 turns green.
    p.drawBoldText(96 + c, 599, DrawersModel::octaveText(octave), 13,
                   int(std::trunc(octave)) != 0 ? kGreen : Colour{127, 159, 214}, kCentreMiddle);

    // A filled slot has a solid border, the preset name cut to 163 units and a cross to clear it.
    // An empty slot has dashes and the hint, plus a lighter fill while a sound is held over it.
    if (held.holdsPreset()) {
        p.fillRoundedRect(110 + c, 576, 185, 46, 5, {14, 22, 34});
        p.strokeRoundedRect(kSlotLeft + c, kSlotTop, kSlotWidth, kSlotHeight, 5, {185, 211, 245}, 2);
        p.drawTextCentred(202.5f + c, 599, p.fitText(held.presetName, 163, 14), 14, kWhite);
        p.drawTextCentred(kClearMarkX + c, kClearMarkY, "✕", 13,
                          m.hoverTarget == kHoverClearMark + d ? kWhite : kCardText);
    } else {
        if (dropping)
            p.fillRoundedRect(110 + c, 576, 185, 46, 5, {29, 85, 196});
        paintDashes(p, c, dropping ? kWhite : Colour{111, 162, 255, 136});
        paintDropHint(p, c);
    }

    // Row 0 is the volume and row 1 the pan. The slider wants 0 to 1, so pan is mapped from -1 to
    // 1: centre 0 becomes 0.5. The text beside it gets the unmapped value.
    for (int w = 0; w < 2; ++w) {
        const float y0 = 642 + 30 * float(w);
        const float value = m.settingValue(drawerSetting(d, w == 0 ? kDrawerVolume : kDrawerPan));
        p.drawTextLeft(88 + c, y0, w == 0 ? "Głośność" : "Panorama", 11, kCardText);
        p.drawMiniSlider(172 + c, 259 + c, y0, w == 0 ? value : (1 + value) / 2);
        p.drawTextRight(297 + c, y0, w == 0 ? DrawersModel::volumeText(value) : DrawersModel::panText(value), 11,
                        kCardText);
    }

    // The pills start at 88 and 194.5, and each glyph stands in the middle of its pill: 88 + 50.25
    // gives 138.25.
    for (int h = 0; h < 2; ++h) {
        const float x = 88 + c + 106.5f * float(h);
        p.fillRoundedRect(x, 692, 100.5f, 16, 8, {10, 42, 107});
        p.strokeRoundedRect(x, 692, 100.5f, 16, 8, {0, 0, 0, 110}, 1);
        const float gx = 138.25f + c + 106.5f * float(h);
        const char* glyph = h == 0 ? "◀" : "▶";
        // A half that is on gets a larger translucent glyph under the solid one, which reads as a
        // glow. Without a core both halves are shown as off, whatever settingValue returns.
        if (m.settingValue(drawerSetting(d, h == 0 ? kLeftHalf : kRightHalf)) > 0.5f && m.context.core != nullptr) {
            p.drawTextCentred(gx, 700, glyph, 13, {182, 255, 90, 90});
            p.drawTextCentred(gx, 700, glyph, 11, kGreen);
        } else {
            p.drawTextCentred(gx, 700, glyph, 11, kSplitOff); // off: plain, yet readable on the pill
        }
    }
}

} // namespace

void paintDrawersPanel(Painters& p, const EditorModel& m)
{
    // The panel background goes first because the cards are painted over it.
    p.drawPanel(70, 516, 948, 210, "Szufladki", 150);
    for (int d = 0; d < kDrawerCount; ++d)
        paintCard(p, m, d);
}

// Paints the name of the sound being dragged beside the pointer. dragItem is an index into the
// selected list, so the name is looked up there; a negative index means no sound is held and
// nothing is drawn.
void paintDraggedLabel(Painters& p, const EditorModel& m)
{
    if (m.dragMode != kDragSound || m.dragItem < 0)
        return;
    const std::string name = m.browser.itemName(m.selectedList, m.dragItem);
    const float px = m.pointerX, py = m.pointerY;
    // The box is the text's width plus 10 units on each side. It starts 10 right of and 6 below
    // the pointer, so the spot being aimed at stays visible, and the text is centred in its height
    // of 24.
    const float w = p.textWidth(name, 13, false) + 20;
    p.fillRoundedRect(px + 10, py + 6, w, 24, 5, {14, 22, 34, 230});
    p.strokeRoundedRect(px + 10, py + 6, w, 24, 5, {185, 211, 245}, 1);
    p.drawTextLeft(px + 20, py + 18, name, 13, kWhite);
}

} // namespace wenola
