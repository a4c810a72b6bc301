// The back of the plate: the instrument's name, how it works in four paragraphs, a turning fan
// and two socket panels.
#include "editor/model/EditorModel.hpp"
#include "editor/view/Painters.hpp"
#include "editor/view/Panels.hpp"
#include "WenolaBuildInfo.h"

#include <string>

namespace wenola {

namespace {

using DGL_NAMESPACE::NanoVG;

constexpr float kPi = 3.14159265358979f;
// Radians per second, since the clock is multiplied by it and passed to rotate: 2π/5 is about
// 1.257, so 1.25 s turns the blades by a quarter. The four blades are alike, so the picture
// repeats after that time.
constexpr float kFanTurnsPerSecond = 2 * kPi / 5; // one turn every 5 s of animation time
// The column spans x from 84 to 724, clear of the fan, whose stroked rim begins at 862.5.
constexpr float kColumnX = 84, kColumnTop = 222, kColumnWidth = 640;
constexpr float kLineHeight = 1.45f;

const Colour kParagraph{195, 202, 214};
constexpr float kSocketSpacing = 54;
constexpr float kSocketLabelGap = 6;

// One paragraph of the text column; y moves past it.
void paragraph(Painters& p, float& y, const std::string& text, float size, Colour colour)
{
    NanoVG& vg = p.vg;
    // Save and restore keep the line height and top alignment set here from reaching text drawn
    // later.
    vg.save();
    p.setTextStyle(text, size, false);
    // Has to follow setTextStyle, which sets baseline alignment; with it, y would be the first
    // row's baseline instead of its top.
    vg.textAlign(NanoVG::ALIGN_LEFT | NanoVG::ALIGN_TOP);
    vg.textLineHeight(kLineHeight);
    vg.fillColor(toColor(colour));
    float bounds[4] = {};
    // Measured with the same width and style as the draw below, because the number of rows is not
    // known beforehand: line breaks depend on the font size, which setTextStyle derives from the
    // window's scale. The array receives left, top, right and bottom.
    vg.textBoxBounds(kColumnX, y, kColumnWidth, text.c_str(), nullptr, bounds);
    vg.textBox(kColumnX, y, kColumnWidth, text.c_str(), nullptr);
    vg.restore();
    // A block measured from 222 to 262 moves y by 48: its height of 40 and a gap of 8.
    y += bounds[3] - bounds[1] + 8;
}

// Uses 26 units of the column: with y at 300 the text's middle lands at 312 and y leaves at 326.
void heading(Painters& p, float& y, const char* text)
{
    y += 4;
    p.drawTextLeft(kColumnX, y + 8, text, 14, {159, 176, 200});
    y += 22;
}

constexpr float kFanX = 985, kFanY = 505;
// fanArea computes its rectangle from these two, so a change to the grille carries over to the
// ambient area.
constexpr float kGrilleRadius = 104, kGrilleWidth = 3;

// The fan's housing: what stays still under the blades.
void paintFanHousing(Painters& p)
{
    NanoVG& vg = p.vg;
    constexpr float cx = kFanX, cy = kFanY;
    p.fillCircle(cx, cy, 120, {21, 24, 29});
    vg.beginPath();
    vg.circle(cx, cy, 120);
    vg.strokeColor(toColor({74, 81, 92}));
    vg.strokeWidth(5);
    vg.stroke();
}

// The blades at the clock's angle, the grille and the hub over them.
void paintFanOver(Painters& p, float clock)
{
    NanoVG& vg = p.vg;
    constexpr float cx = kFanX, cy = kFanY;
    vg.save();
    vg.translate(cx, cy);
    vg.rotate(kFanTurnsPerSecond * clock);
    for (int i = 0; i < 4; ++i) {
        // Rotations accumulate, so the first blade keeps the clock's angle and each later one adds
        // 90 degrees to the one before.
        if (i > 0)
            vg.rotate(kPi / 2);
        vg.beginPath();
        vg.moveTo(0, 0);
        // The farthest control point is about 74 units from the centre, and a Bézier curve stays
        // within the hull of its points, so the blades keep inside the 104 ring at every angle.
        vg.bezierTo(15, -45, 50, -55, 65, -30);
        vg.bezierTo(45, -25, 25, -15, 0, 0);
        vg.closePath();
        vg.fillColor(toColor({63, 70, 81}));
        vg.fill();
        vg.strokeColor(toColor({90, 98, 110}));
        vg.strokeWidth(1.5f);
        vg.stroke();
    }
    // Drops the shift and the rotation, so the grille and hub stand still and use canvas
    // coordinates again.
    vg.restore();

    vg.beginPath();
    for (float r : {kGrilleRadius, 80.0f, 56.0f, 32.0f})
        vg.circle(cx, cy, r);
    vg.moveTo(cx, cy - kGrilleRadius);
    vg.lineTo(cx, cy + kGrilleRadius);
    vg.moveTo(cx - kGrilleRadius, cy);
    vg.lineTo(cx + kGrilleRadius, cy);
    vg.strokeColor(toColor({106, 114, 126}));
    vg.strokeWidth(kGrilleWidth);
    vg.stroke();

    p.fillCircle(cx, cy, 18, {43, 48, 56});
    vg.beginPath();
    vg.circle(cx, cy, 18);
    vg.strokeColor(toColor({122, 130, 142}));
    vg.strokeWidth(3);
    vg.stroke();
}

// x is the panel's left edge, and labels must hold three entries, because the array parameter is
// only a pointer and its length is not checked.
void paintSockets(Painters& p, float x, const char* title, const char* const labels[3])
{
    NanoVG& vg = p.vg;
    p.fillRoundedRect(x, 636, 200, 78, 8, {32, 36, 43});
    p.strokeRoundedRect(x, 636, 200, 78, 8, {74, 81, 92}, 2);
    const float w = p.textWidth(title, 12, false) + 16;
    // Covers the stretch of border behind the title, 8 units beyond the text on each side, so the
    // line does not run through the letters.
    p.fillRect(x + 100 - w / 2, 628, w, 16, {35, 39, 46});
    p.drawTextCentred(x + 100, 636, title, 12, {170, 179, 192});
    const float centres[3] = {x + 47, x + 47 + kSocketSpacing, x + 47 + 2 * kSocketSpacing};
    for (int i = 0; i < 3; ++i) {
        const float cx = centres[i];
        vg.beginPath();
        vg.circle(cx, 677, 17);
        vg.fillPaint(vg.radialGradient(cx, 677, 6, 17, toColor({91, 98, 109}), toColor({43, 48, 56})));
        vg.fill();
        p.fillCircle(cx, 677, 6.5f, {11, 12, 15});
        // Labels of neighbouring sockets stay apart at the smallest window.
        p.drawTextWithin(cx, 652, labels[i], 9, {139, 148, 161}, NanoVG::ALIGN_CENTER | NanoVG::ALIGN_MIDDLE,
                         kSocketSpacing - kSocketLabelGap);
    }
}

} // namespace

void paintFanBlades(Painters& p, const EditorModel& m)
{
    paintFanOver(p, m.clock);
}

// The reach is 104 + 1.5 = 105.5, which gives a square of 211 units with its corner at (879.5,
// 399.5).
CanvasArea fanArea()
{
    // The grille is the widest of what the layer draws: its outer ring and its stroke.
    constexpr float reach = kGrilleRadius + kGrilleWidth / 2;
    return {kFanX - reach, kFanY - reach, 2 * reach, 2 * reach};
}

void paintInformationSide(Painters& p, const EditorModel& m)
{
    NanoVG& vg = p.vg;
    p.fillRoundedRect(10, 67, 1180, 676, 12, {0, 0, 0, 130});
    vg.beginPath();
    vg.roundedRect(10, 64, 1180, 676, 12);
    vg.fillPaint(vg.linearGradient(10, 64, 608, 1064, toColor({44, 49, 58}), toColor({27, 30, 36})));
    vg.fill();
    for (const auto& [x, y] : {std::pair{24.0f, 78.0f}, {1160.0f, 78.0f}, {24.0f, 710.0f}, {1160.0f, 710.0f}})
        p.drawScrew(x, y, 16);
    p.drawTextRight(1144, 88, "kliknij INFO, żeby wrócić do grania", 12, {127, 138, 154});

    // Set before the name is measured as well as drawn, so that the position of "SF2" includes the
    // spacing. It stays in NanoVG's state until it is put back to 0 below.
    vg.textLetterSpacing(4);
    constexpr int leftMiddle = NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE;
    p.drawBoldText(80, 140, "WENOLA", 96, {154, 163, 176}, leftMiddle);
    p.drawBoldText(80 + p.textWidth("WENOLA ", 96, true), 140, "SF2", 96, {201, 165, 74}, leftMiddle);
    vg.textLetterSpacing(0);

    // Each call below moves y on, so their order is the layout, and longer text pushes the rest
    // down. The socket panels do not follow: their titles start at 628.
    float y = kColumnTop;
    paragraph(p, y, std::string("Instrument we wtyczce VST3. Pomysł i projekt: ") + WENOLA_MAKER + ".", 17,
              {229, 234, 242});
    paragraph(p, y,
              "Wenola SF2 ma cztery szufladki. Do każdej wkładasz inny dźwięk i grasz nimi naraz. Każdą "
              "szufladkę można wyciszyć, przesunąć o oktawę albo ustawić tak, żeby grała tylko na lewej lub "
              "tylko na prawej stronie klawiatury (podział na c¹).",
              15, kParagraph);
    heading(p, y, "DŹWIĘKI: BANKI SF2");
    paragraph(p, y,
              "Wenola SF2 nie ma barw w środku — gra bankami SF2: tymi z „Wenola Sampler SF2” i każdymi "
              "innymi. WCZYTAJ SF2 — bank pojawia się na liście z lewej, kliknięty pokazuje swoje barwy. "
              "Kliknięta barwa gra próbkę, przeciągnięta do szufladki — gra na klawiaturze. Wczytane banki "
              "Wenola pamięta.",
              15, kParagraph);
    heading(p, y, "W PROGRAMIE DO MUZYKI");
    paragraph(p, y,
              "Gra tym, co przychodzi z MIDI: nuty z siłą uderzenia i pedał. Szufladki, barwę szufladki i "
              "Aurę zapisuje projekt.",
              15, kParagraph);

    paintFanHousing(p);
    // Without the ambient part only the housing is drawn, and paintFanBlades later adds the same
    // blades, grille and hub over the kept image.
    if (p.layer != PaintLayer::AllButAmbient)
        paintFanOver(p, m.clock);
    static const char* const outputs[3] = {"LEWE", "PRAWE", "SŁUCH."};
    static const char* const midi[3] = {"WE", "WY", "DALEJ"};
    paintSockets(p, 70, "WYJŚCIE", outputs);
    paintSockets(p, 300, "MIDI", midi);
}

} // namespace wenola
