// Drawing on the editor's canvas: a fixed space of 1200 x 880 units scaled to the window's width,
// the text calls with the editor's size, face and snapping rules (editor/model/TextRules.hpp),
// and the small painters the screens reuse (panel, knob, switch, lamp, screw, tag, mini slider,
// wave mark). Colours are 0..255 components, opacity last.
//
// Editor thread only, between the framework's begin and end of a NanoVG frame (text widths may
// also be asked outside one).
#pragma once

#include "NanoVG.hpp"

#include <cstdint>
#include <string>

namespace wenola {

struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Which part of a still page a paint draws: all of it; all but what moves by itself (the window
// keeps that in an image while only that moves); or what moves alone, over that image. What
// moves is on the main page the two Aura screens, on the information page the fan's blades. It
// is drawn over everything below it and lies under nothing drawn after it but what is drawn with
// it (a screen's glow, marks and labels; the fan's grille and hub), so the three give the same
// pixels.
enum class PaintLayer { Everything, AllButAmbient, AmbientOnly };

class Painters {
public:
    using NanoVG = DGL_NAMESPACE::NanoVG;

    explicit Painters(NanoVG& vg) : vg(vg) {}

    // Registers the faces: the framework's DejaVu Sans as regular and symbol face, the
    // compiled-in DejaVu Sans Bold as "gruba". A face that fails stays -1 and the text calls
    // fall back (bold drawn twice with the regular face).
    void loadFonts();

    // Scales NanoVG so that the canvas's 1200 units fill widthPixels; call at the start of a paint.
    void beginPaint(float widthPixels);
    float scale() const { return pixelsPerUnit; }

    // Text (positions and sizes in canvas units; align takes NanoVG's flags).
    float textWidth(const std::string& text, float size, bool bold);
    void drawText(float x, float y, const std::string& text, float size, Colour colour, int align, bool bold);
    void drawTextLeft(float x, float y, const std::string& text, float size, Colour colour);
    void drawTextCentred(float x, float y, const std::string& text, float size, Colour colour);
    void drawTextRight(float x, float y, const std::string& text, float size, Colour colour);
    void drawBoldText(float x, float y, const std::string& text, float size, Colour colour, int align);
    // The text shortened with "…" on whole characters to at most maxWidth (regular face).
    std::string fitText(const std::string& text, float maxWidth, float size);

    // A text drawn narrower (horizontally only) where it would be wider than maxWidth, so that
    // it stays whole and clear of its neighbours at the smallest window; align as drawText.
    void drawTextWithin(float x, float y, const std::string& text, float size, Colour colour, int align,
                        float maxWidth);

    // Painters.
    void drawPanel(float x, float y, float w, float h, const std::string& title, float minTab);
    void drawKnob(float cx, float cy, float value, const char* label, bool enabled);
    void drawSwitch(float x, float y, bool on, const std::string& label);
    void drawLamp(float cx, float cy, float radius, bool on, Colour colour);
    void drawScrew(float x, float y, float size);
    void drawTag(float x, float y, float ruleLength, const std::string& text);
    void drawMiniSlider(float x0, float x1, float cy, float value);
    void drawWave(float cx, float cy, int side, float strength, float radius);

    // Fills the whole window with one colour by clearing the frame; call before any drawing of
    // the paint (NanoVG sends its drawing when the frame ends).
    void clearFrame(Colour colour);

    // Shapes the screens share.
    void fillRect(float x, float y, float w, float h, Colour colour);
    void fillRoundedRect(float x, float y, float w, float h, float radius, Colour colour);
    void strokeRoundedRect(float x, float y, float w, float h, float radius, Colour colour, float width);
    void fillCircle(float cx, float cy, float radius, Colour colour);
    void line(float x0, float y0, float x1, float y1, float width, Colour colour);

    // Sets the face (by the text's characters), the size rule and left + baseline alignment, as
    // every text call does; for text laid out by NanoVG itself (wrapped paragraphs).
    void setTextStyle(const std::string& text, float size, bool bold);

    PaintLayer layer = PaintLayer::Everything;

    // The faces' NanoVG handles, -1 when not available.
    int fontRegular = -1;
    int fontBold = -1;
    int fontSymbols = -1;

    NanoVG& vg;

private:
    int faceFor(const std::string& text, bool bold) const;

    float pixelsPerUnit = 900.0f / 1200.0f;
};

// NanoVG's colour from ours.
DGL_NAMESPACE::Color toColor(Colour colour);

} // namespace wenola
