/*
 * Draws the editor's text, plain shapes and small controls through NanoVG, in canvas units. A
 * paint starts with beginPaint, whose scale then decides font sizes and pixel snapping, so text
 * measured or drawn before it uses the previous scale. The drawing text calls end in drawText,
 * which relies on setTextStyle for face and size and does the alignment itself. Face handles come
 * from loadFonts and may be -1, which the text calls allow for. The controls are layered from back
 * to front out of the shared shapes and their own gradient paths.
 */
#include "editor/view/Painters.hpp"

#include "editor/model/EditorModel.hpp"
#include "editor/model/TextRules.hpp"
#include "resources/BoldFont.hpp"

#include "OpenGL-include.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {

using DGL_NAMESPACE::NanoVG;

constexpr float kPi = 3.14159265358979f;
constexpr float kBoldFallbackOffsetUnits = 0.6f;
// At radius 33.5 this puts the dots about 4.8 units apart, so dots 2.6 wide stay separate.
constexpr int kKnobDots = 44;

// Takes degrees and returns radians, the unit of cos, sin and NanoVG's arcs: 180 gives π.
float degrees(float angle)
{
    return angle * kPi / 180.0f;
}

Colour withAlpha(Colour colour, int alpha)
{
    // Clamped before the cast, because a value above 255 would wrap: 300 would become 44, nearly
    // transparent instead of opaque.
    colour.a = static_cast<uint8_t>(std::clamp(alpha, 0, 255));
    return colour;
}

} // namespace

DGL_NAMESPACE::Color toColor(Colour colour)
{
    // Integer components are read as 0..255, while opacity is a fraction: an alpha of 90 becomes
    // about 0.35.
    return DGL_NAMESPACE::Color(int(colour.r), int(colour.g), int(colour.b), float(colour.a) / 255.0f);
}

void Painters::loadFonts()
{
    if (vg.loadSharedResources()) {
        fontRegular = vg.findFont(NANOVG_DEJAVU_SANS_TTF);
        // Symbols share the regular face, so both handles are available or missing together.
        fontSymbols = fontRegular;
    }
    // Looked up first, so that a face already registered in this context is reused instead of
    // added again.
    fontBold = vg.findFont("gruba");
    // The final false tells NanoVG not to free the font data, which is compiled into the program.
    if (fontBold < 0)
        fontBold = vg.createFontFromMemory("gruba", resources::dejaVuSansBold, resources::dejaVuSansBold_size, false);
    fontRegular = std::max(fontRegular, -1);
    fontSymbols = std::max(fontSymbols, -1);
    fontBold = std::max(fontBold, -1);
}

void Painters::beginPaint(float widthPixels)
{
    // A width of 900 gives 0.75 pixels per unit. A zero or negative width falls back to the
    // editor's default, so the scale never becomes zero.
    pixelsPerUnit = (widthPixels > 0.0f ? widthPixels : float(kEditorWidthPixels)) / kCanvasWidth;
    // Multiplies the current transform, so a second call in the same frame would scale the drawing
    // twice.
    vg.scale(pixelsPerUnit, pixelsPerUnit);
}

// One face serves the whole text. Symbols win over bold, so a bold text that needs the symbol face
// loses its weight but keeps its glyphs. The result can be -1 when no face loaded.
int Painters::faceFor(const std::string& text, bool bold) const
{
    if (fontSymbols >= 0 && needsSymbolFont(text))
        return fontSymbols;
    if (bold && fontBold >= 0)
        return fontBold;
    return fontRegular;
}

// The font size depends on the current scale, so the same text can have a different width in units
// at another window size. With no face available, NanoVG keeps the one it had. Callers that want
// another alignment set it afterwards.
void Painters::setTextStyle(const std::string& text, float size, bool bold)
{
    const int face = faceFor(text, bold);
    if (face >= 0)
        vg.fontFaceId(face);
    vg.fontSize(fontSizeUnits(size, pixelsPerUnit));
    vg.textAlign(NanoVG::ALIGN_LEFT | NanoVG::ALIGN_BASELINE);
}

// Returns the advance width in canvas units, including trailing spaces and any letter spacing in
// force. It leaves the face, size and alignment changed.
float Painters::textWidth(const std::string& text, float size, bool bold)
{
    if (text.empty()) // the framework refuses empty texts (an empty name field, say)
        return 0.0f;
    setTextStyle(text, size, bold);
    DGL_NAMESPACE::Rectangle<float> bounds;
    return vg.textBounds(0.0f, 0.0f, text.c_str(), nullptr, bounds);
}

// Turns the requested alignment into an offset of the left end of the baseline, because NanoVG
// itself stays at left and baseline after setTextStyle. That way the point that gets snapped is
// the one the glyphs start from.
void Painters::drawText(float x, float y, const std::string& text, float size, Colour colour, int align, bool bold)
{
    if (text.empty())
        return;
    setTextStyle(text, size, bold);
    vg.fillColor(toColor(colour));
    float ascender = 0.0f, descender = 0.0f, lineHeight = 0.0f;
    vg.textMetrics(&ascender, &descender, &lineHeight);
    // NanoVG's descender is negative. With an ascender of 14 and a descender of -4, middle moves
    // the baseline 5 down, top 14 down and bottom 4 up.
    if (align & NanoVG::ALIGN_MIDDLE)
        y += (ascender + descender) / 2.0f;
    else if (align & NanoVG::ALIGN_TOP)
        y += ascender;
    else if (align & NanoVG::ALIGN_BOTTOM)
        y += descender;
    // A text 60 wide starts 30 left of x when centred and 60 left when right-aligned.
    if (align & (NanoVG::ALIGN_CENTER | NanoVG::ALIGN_RIGHT)) {
        DGL_NAMESPACE::Rectangle<float> bounds;
        const float width = vg.textBounds(0.0f, 0.0f, text.c_str(), nullptr, bounds);
        x -= (align & NanoVG::ALIGN_CENTER) ? width / 2.0f : width;
    }
    // Snapping comes last, since halving a width or the metrics can leave a fraction of a pixel.
    vg.text(snapToPixel(x, pixelsPerUnit), snapToPixel(y, pixelsPerUnit), text.c_str(), nullptr);
}

void Painters::drawTextLeft(float x, float y, const std::string& text, float size, Colour colour)
{
    drawText(x, y, text, size, colour, NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE, false);
}

void Painters::drawTextCentred(float x, float y, const std::string& text, float size, Colour colour)
{
    drawText(x, y, text, size, colour, NanoVG::ALIGN_CENTER | NanoVG::ALIGN_MIDDLE, false);
}

void Painters::drawTextRight(float x, float y, const std::string& text, float size, Colour colour)
{
    drawText(x, y, text, size, colour, NanoVG::ALIGN_RIGHT | NanoVG::ALIGN_MIDDLE, false);
}

void Painters::drawBoldText(float x, float y, const std::string& text, float size, Colour colour, int align)
{
    drawText(x, y, text, size, colour, align, true);
    // Without the bold face the first call used a thinner one, so a second copy shifted by 0.6
    // units thickens the strokes.
    if (fontBold < 0)
        drawText(x + kBoldFallbackOffsetUnits, y, text, size, colour, align, true);
}

std::string Painters::fitText(const std::string& text, float maxWidth, float size)
{
    // The qualified name reaches the free function, which this member would otherwise hide.
    // Candidates are measured in the regular face, so the result fits only when drawn in that face
    // at the same size.
    return wenola::fitText(text, maxWidth, [&](const std::string& candidate) { return textWidth(candidate, size, false); });
}

void Painters::clearFrame(Colour colour)
{
    glClearColor(float(colour.r) / 255.0f, float(colour.g) / 255.0f, float(colour.b) / 255.0f, float(colour.a) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void Painters::fillRect(float x, float y, float w, float h, Colour colour)
{
    vg.beginPath();
    vg.rect(x, y, w, h);
    vg.fillColor(toColor(colour));
    vg.fill();
}

void Painters::fillRoundedRect(float x, float y, float w, float h, float radius, Colour colour)
{
    vg.beginPath();
    vg.roundedRect(x, y, w, h, radius);
    vg.fillColor(toColor(colour));
    vg.fill();
}

// The stroke is centred on the outline, so half of its width falls outside the given rectangle.
void Painters::strokeRoundedRect(float x, float y, float w, float h, float radius, Colour colour, float width)
{
    vg.beginPath();
    vg.roundedRect(x, y, w, h, radius);
    vg.strokeColor(toColor(colour));
    vg.strokeWidth(width);
    vg.stroke();
}

void Painters::fillCircle(float cx, float cy, float radius, Colour colour)
{
    vg.beginPath();
    vg.circle(cx, cy, radius);
    vg.fillColor(toColor(colour));
    vg.fill();
}

void Painters::line(float x0, float y0, float x1, float y1, float width, Colour colour)
{
    vg.beginPath();
    vg.moveTo(x0, y0);
    vg.lineTo(x1, y1);
    vg.strokeColor(toColor(colour));
    vg.strokeWidth(width);
    vg.stroke();
}

// Layers shadow, body, top highlight, title tab and rule. The shadow reaches 2 units below the
// given rectangle.
void Painters::drawPanel(float x, float y, float w, float h, const std::string& title, float minTab)
{
    fillRoundedRect(x, y + 2, w, h, 8, {0, 0, 0, 90});
    vg.beginPath();
    vg.roundedRect(x, y, w, h, 8);
    vg.fillPaint(vg.linearGradient(x, y, x, y + h, toColor({36, 99, 211}), toColor({26, 82, 187})));
    vg.fill();
    line(x + 8, y + 1, x + w - 8, y + 1, 1, {255, 255, 255, 48});
    const float e = x + 8;
    // The tab grows with its title but not below minTab: a title 80 wide gives 106, even if minTab
    // is 90.
    const float f = std::max(26 + textWidth(title, 15, false), minTab);
    vg.beginPath();
    vg.moveTo(e, y + 8);
    vg.lineTo(e + f, y + 8);
    vg.lineTo(e + 0.92f * f, y + 30);
    vg.lineTo(e, y + 30);
    vg.closePath();
    vg.fillColor(toColor({242, 246, 253}));
    vg.fill();
    drawTextLeft(x + 16, y + 19.5f, title, 15, {26, 63, 134});
    // The rule starts 6 units inside the tab's top corner, so the slanted edge leaves no gap, and
    // ends 8 before the panel's right side.
    fillRect(e + f - 6, y + 8, (x + w - 8) - (e + f - 6), 2, {232, 240, 255});
}

// value is expected in 0..1. A null label draws no text, and enabled dims only the label, not the
// knob.
void Painters::drawKnob(float cx, float cy, float value, const char* label, bool enabled)
{
    fillCircle(cx, cy + 3, 32, {0, 0, 0, 70});
    fillCircle(cx, cy, 32, {232, 240, 255, 85});
    fillCircle(cx, cy, 30, {26, 76, 176});
    vg.beginPath();
    // The dots form one path, so a single fill paints them all.
    for (int k = 0; k < kKnobDots; ++k) {
        const float angle = float(k) * 2.0f * kPi / float(kKnobDots);
        vg.circle(cx + 33.5f * std::cos(angle), cy + 33.5f * std::sin(angle), 1.3f);
    }
    vg.fillColor(toColor({232, 240, 255, 204}));
    vg.fill();
    // Both gradients below share this point up and to the left of the centre, so the shading
    // agrees on where the light comes from.
    const float lightX = cx - 5.2f, lightY = cy - 9.36f;
    vg.beginPath();
    vg.circle(cx, cy, 26);
    vg.fillPaint(vg.radialGradient(lightX, lightY, 2, 27.3f, toColor({139, 149, 165}), toColor({42, 47, 57})));
    vg.fill();
    vg.beginPath();
    vg.circle(cx, cy, 16.12f);
    vg.fillPaint(vg.radialGradient(lightX, lightY, 1, 23.4f, toColor({139, 149, 165, 0}), toColor({75, 83, 97, 90})));
    vg.fill();
    // The pointer sweeps 270 degrees with y growing downwards: 0 gives -225, lower left; 0.5 gives
    // -90, straight up; 1 gives 45, lower right.
    const float alpha = degrees(270.0f * value - 225.0f);
    vg.beginPath();
    vg.moveTo(cx + 5 * std::cos(alpha), cy + 5 * std::sin(alpha));
    vg.lineTo(cx + 20 * std::cos(alpha), cy + 20 * std::sin(alpha));
    vg.lineCap(NanoVG::ROUND);
    vg.strokeColor(toColor({255, 255, 255}));
    vg.strokeWidth(3);
    vg.stroke();
    // The cap style persists in NanoVG's state, so it is put back for the strokes that follow.
    vg.lineCap(NanoVG::BUTT);
    if (label != nullptr)
        drawTextCentred(cx, cy + 44, label, 15, {207, 224, 255, uint8_t(enabled ? 255 : 110)});
}

// x and y are the button's corner, but the drawing reaches further: the lit lamp's glow rises to
// about 27 above y and the label is centred 58 below it. The state shows only in the lamp.
void Painters::drawSwitch(float x, float y, bool on, const std::string& label)
{
    drawLamp(x + 22, y - 14, 6, on, {182, 255, 90});
    fillRoundedRect(x, y + 2, 44, 44, 3, {0, 0, 0, 140});
    vg.beginPath();
    vg.roundedRect(x, y, 44, 44, 3);
    vg.fillPaint(vg.linearGradient(x, y, x, y + 44, toColor({58, 63, 74}), toColor({34, 38, 46})));
    vg.fill();
    line(x + 2, y + 1, x + 42, y + 1, 1, {255, 255, 255, 32});
    drawTextLeft(x + 8, y + 58, label, 15, {232, 240, 255});
}

// A lit lamp's glow reaches 2.2 times the radius, so it needs room around it. An unlit lamp
// ignores the given colour and uses a fixed dark green.
void Painters::drawLamp(float cx, float cy, float radius, bool on, Colour colour)
{
    if (on) {
        vg.beginPath();
        vg.circle(cx, cy, 2.2f * radius);
        vg.fillPaint(vg.radialGradient(cx, cy, 0.5f * radius, 2.2f * radius, toColor(withAlpha(colour, 140)),
                                       toColor(withAlpha(colour, 0))));
        vg.fill();
        fillCircle(cx, cy, radius, colour);
        return;
    }
    vg.beginPath();
    vg.circle(cx, cy, radius);
    vg.fillColor(toColor({47, 61, 28}));
    vg.fill();
    // Filling keeps the path, so the outline follows the same circle without building it again.
    vg.strokeColor(toColor({0, 0, 0, 120}));
    vg.strokeWidth(1);
    vg.stroke();
}

// x and y are the top left corner, unlike the centre that knobs and lamps take. Size 16 gives a
// disc of radius 8 and a recess of radius 3.68.
void Painters::drawScrew(float x, float y, float size)
{
    const float d = size / 2.0f;
    fillCircle(x + d, y + d + 1, d, {0, 0, 0, 150});
    vg.beginPath();
    vg.circle(x + d, y + d, d);
    vg.fillPaint(vg.radialGradient(x + 0.4f * size, y + 0.35f * size, 1, 0.6f * size, toColor({233, 238, 246}),
                                   toColor({59, 66, 77})));
    vg.fill();
    fillCircle(x + d, y + d, 0.23f * size, {42, 47, 55});
}

// ruleLength counts from x, not from the tag's end: for text 40 wide the tag is 70, and a length
// of 200 draws the rule from x + 68 to x + 200. Zero or less leaves the rule out and makes the tag
// 16 high instead of 18.
void Painters::drawTag(float x, float y, float ruleLength, const std::string& text)
{
    const Colour tagColour{185, 211, 245};
    const float w = textWidth(text, 11, true) + 30;
    const float h = ruleLength > 0 ? 18.0f : 16.0f;
    vg.beginPath();
    vg.moveTo(x, y);
    vg.lineTo(x + w, y);
    vg.lineTo(x + 0.88f * w, y + h);
    vg.lineTo(x, y + h);
    vg.closePath();
    vg.fillColor(toColor(tagColour));
    vg.fill();
    drawBoldText(x + 8, ruleLength > 0 ? y + 9 : y + 8, text, 11, {14, 29, 51}, NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE);
    if (ruleLength > 0)
        fillRect(x + w - 2, y, (x + ruleLength) - (x + w - 2), 1, tagColour);
}

void Painters::drawMiniSlider(float x0, float x1, float cy, float value)
{
    vg.beginPath();
    vg.roundedRect(x0, cy - 3, x1 - x0, 6, 3);
    vg.fillColor(toColor({10, 42, 107}));
    vg.fill();
    vg.strokeColor(toColor({0, 0, 0, 120}));
    vg.strokeWidth(1);
    vg.stroke();
    // The travel is shortened by the handle's radius at both ends. For a track from 100 to 200,
    // values 0, 0.5 and 1 put it at 108, 150 and 192, so it stays on the track while value is
    // within 0..1.
    const float kx = x0 + 8 + (x1 - x0 - 16) * value;
    fillCircle(kx, cy + 1, 8, {0, 0, 0, 120});
    vg.beginPath();
    vg.circle(kx, cy, 8);
    vg.fillPaint(vg.radialGradient(kx - 2, cy - 3, 1, 9, toColor({255, 255, 255}), toColor({169, 180, 196})));
    vg.fill();
}

void Painters::drawWave(float cx, float cy, int side, float strength, float radius)
{
    if (strength <= 0.01f)
        return;
    // Both arcs span 108 degrees, centred on 180 for a negative side and on 0 otherwise, so they
    // open as mirror images.
    const float from = side < 0 ? degrees(126) : degrees(-54);
    const float to = side < 0 ? degrees(234) : degrees(54);
    const auto stroke = [&](int alpha, float width) {
        vg.beginPath();
        vg.arc(cx, cy, radius, from, to, NanoVG::CW);
        vg.strokeColor(toColor(withAlpha({182, 255, 90}, alpha)));
        vg.strokeWidth(width);
        vg.stroke();
    };
    vg.lineCap(NanoVG::ROUND);
    // The wide faint stroke goes first as a glow under the narrow bright one. At strength 0.5
    // their alphas are 35 and 127; withAlpha caps them for strengths above 1.
    stroke(static_cast<int>(70.0f * strength), 7);
    stroke(static_cast<int>(255.0f * strength), 2.5f);
    vg.lineCap(NanoVG::BUTT);
}

} // namespace wenola

namespace wenola {

void Painters::drawTextWithin(float x, float y, const std::string& text, float size, Colour colour, int align,
                              float maxWidth)
{
    const float width = textWidth(text, size, false);
    if (width <= maxWidth) {
        drawText(x, y, text, size, colour, align, false);
        return;
    }
    vg.save();
    // Moving x to the origin, scaling and moving back keeps the anchor in place. A centred text 60
    // wide with a limit of 48 is scaled by 0.8 and spans 24 on each side of x instead of 30.
    vg.translate(x, 0);
    vg.scale(maxWidth / width, 1);
    vg.translate(-x, 0);
    drawText(x, y, text, size, colour, align, false);
    vg.restore();
}

} // namespace wenola
