// The editor's rules for text that need no window: how large a text is drawn at a display scale,
// which face draws it, how positions snap to whole pixels, how a text is shortened to a width,
// and how the header fits its title and button labels. The view measures with NanoVG, the tests
// with the same fonts through fontstash; both hand their measurer to these functions.
//
// Any thread; nothing here keeps state.
#pragma once

#include <functional>
#include <string>

namespace wenola {

// Texts below this size in canvas units are drawn a quarter larger.
constexpr float kSmallTextUnits = 16.0f;
constexpr float kSmallTextGrowth = 1.25f;
// No text is drawn smaller than this many pixels, whatever the scale.
constexpr int kMinimumTextPixels = 13;

// Pixel size of a text asked for at sizeUnits canvas units on a canvas drawn at scale pixels
// per unit: sizeUnits * scale, a quarter larger below 16 units, rounded half away from zero,
// at least 13.
int textPixels(float sizeUnits, float scale);

// The font size handed to NanoVG, in canvas units: textPixels / scale.
float fontSizeUnits(float sizeUnits, float scale);

// True when the text holds a character of the blocks U+2300-U+233F, U+2580-U+25FF,
// U+2640-U+267F or U+2700-U+277F (UTF-8 lead bytes E2 8C, E2 96, E2 97, E2 99, E2 9C, E2 9D);
// such texts are drawn with the symbol face whether bold was asked or not.
bool needsSymbolFont(const std::string& utf8);

// A canvas coordinate moved to the nearest whole pixel (halves away from zero) at the scale.
float snapToPixel(float units, float scale);

// Width of a text in canvas units as the caller measures it (regular face, one size).
using TextMeasure = std::function<float(const std::string&)>;

// The text, or the text cut after a whole UTF-8 character with "…" appended, so that its
// measured width is at most maxWidth; just "…" when nothing fits.
std::string fitText(const std::string& utf8, float maxWidth, const TextMeasure& measure);

// The header's fixes for texts that would collide at the window's own sizes.
//
// The title "WENOLA SF2" (bold) starts at x 16 with "SF2" 2 units after the measured
// "WENOLA "; at size 30 it runs under the bank box. The title keeps size 30 where it ends at
// least kTitleGapUnits before the box and is otherwise drawn at the largest size that does.
constexpr float kTitleSizeUnits = 30.0f;
constexpr float kTitleLeftUnits = 16.0f;
constexpr float kTitleSecondWordGapUnits = 2.0f; // "SF2" starts this much after "WENOLA "
constexpr float kTitleGapUnits = 8.0f; // as far as the header's boxes stand from its top

// Where the title's two words stand at one size: x of "SF2" and the right end of the title.
struct TitleLayout {
    float sizeUnits = kTitleSizeUnits;
    float secondWordX = 0.0f;
    float rightEdge = 0.0f;
};

// measureBold(text, sizeUnits) is the bold width in canvas units at the display scale the
// title is drawn at (the pixel-size rule makes it a step function of the size, so sizes are
// tried downwards in tenth-of-a-unit steps).
using SizedMeasure = std::function<float(const std::string&, float)>;
TitleLayout fitTitle(float bankBoxLeft, const SizedMeasure& measureBold);

// Button labels keep at least 13 pixels, which makes them wider in canvas units the narrower the
// window; where a label is wider than its button less kLabelMarginUnits on each side (clear of
// the outline), it is drawn narrower by this factor (horizontally only), so the whole label stays
// inside its button. 1 where it fits.
constexpr float kLabelMarginUnits = 1.5f;
float labelSqueeze(float labelWidth, float buttonWidth);

// A one-line text field whose text starts at textLeftUnits and is seen up to visibleRightUnits:
// the caret (kCaretWidthUnits wide) stands kCaretGapUnits after the text's end, clear of its
// last letter; where it would pass the visible edge the text moves left under the field's
// clip, so the caret and the end of the text stay in view however long the text grows.
constexpr float kCaretGapUnits = 2.0f;
constexpr float kCaretWidthUnits = 1.0f;
struct FieldScroll {
    float textX = 0.0f;  // where the text is drawn from
    float caretX = 0.0f; // the caret's left edge
};
FieldScroll scrollFieldToCaret(float textLeftUnits, float visibleRightUnits, float textWidthUnits);

} // namespace wenola
