/*
 * Turns sizes, widths and positions in canvas units into values the view can draw with. textPixels
 * is the base rule for text size, and fontSizeUnits converts its whole pixels back to units. The
 * fitting functions take widths from the caller's measurer, so their results are right only for
 * the face and scale it measures with.
 */
#include "editor/model/TextRules.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6"; // "…"
constexpr float kTitleSizeStepUnits = 0.25f;      // finer than one pixel at every scale up to 3
constexpr float kSmallestTitleUnits = 8.0f;

bool isContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

int textPixels(float sizeUnits, float scale)
{
    // At scale 0.75, 14 units give 10.5, grown to 13.125 and rounded to 13. The growth depends on
    // the size asked for, not on the pixels.
    float pixels = sizeUnits * scale;
    if (sizeUnits < kSmallTextUnits)
        pixels *= kSmallTextGrowth;
    return std::max(static_cast<int>(std::round(pixels)), kMinimumTextPixels);
}

float fontSizeUnits(float sizeUnits, float scale)
{
    return static_cast<float>(textPixels(sizeUnits, scale)) / scale;
}

bool needsSymbolFont(const std::string& utf8)
{
    for (size_t i = 0; i + 1 < utf8.size(); ++i) {
        if (static_cast<unsigned char>(utf8[i]) != 0xE2)
            continue;
        switch (static_cast<unsigned char>(utf8[i + 1])) {
        case 0x8C:
        case 0x96:
        case 0x97:
        case 0x99:
        case 0x9C:
        case 0x9D:
            return true;
        default:
            break;
        }
    }
    return false;
}

float snapToPixel(float units, float scale)
{
    return std::round(units * scale) / scale;
}

std::string fitText(const std::string& utf8, float maxWidth, const TextMeasure& measure)
{
    if (measure(utf8) <= maxWidth)
        return utf8;
    std::string remainder = utf8;
    std::string candidate = kEllipsis;
    while (!remainder.empty()) {
        // The cut steps back over continuation bytes to a lead byte, so "ć" loses both its bytes
        // at once and no broken character is measured.
        size_t cut = remainder.size() - 1;
        while (cut > 0 && isContinuationByte(static_cast<unsigned char>(remainder[cut])))
            --cut;
        remainder.erase(cut);
        candidate = remainder + kEllipsis;
        if (measure(candidate) <= maxWidth)
            break;
    }
    return candidate;
}

TitleLayout fitTitle(float bankBoxLeft, const SizedMeasure& measureBold)
{
    const float limit = bankBoxLeft - kTitleGapUnits;
    TitleLayout layout;
    // The sizes run from 30 down to 8. If none fits, the layout for 8 is returned, even though it
    // passes the limit.
    for (float size = kTitleSizeUnits; size >= kSmallestTitleUnits; size -= kTitleSizeStepUnits) {
        layout.sizeUnits = size;
        layout.secondWordX = kTitleLeftUnits + kTitleSecondWordGapUnits + measureBold("WENOLA ", size);
        layout.rightEdge = layout.secondWordX + measureBold("SF2", size);
        if (layout.rightEdge <= limit)
            break;
    }
    return layout;
}

float labelSqueeze(float labelWidth, float buttonWidth)
{
    const float room = buttonWidth - 2.0f * kLabelMarginUnits;
    // A label 120 wide on a button 100 wide has room 97 and gets about 0.81. The test for zero
    // width also prevents a division by zero.
    if (labelWidth <= room || labelWidth <= 0.0f)
        return 1.0f;
    return std::max(room, 0.0f) / labelWidth;
}

FieldScroll scrollFieldToCaret(float textLeftUnits, float visibleRightUnits, float textWidthUnits)
{
    FieldScroll at;
    // With text from 657, a visible edge at 766 and a width of 120, the overflow is 14: the text
    // starts at 643 and the caret covers 765 to 766.
    const float overflow = textLeftUnits + textWidthUnits + kCaretGapUnits + kCaretWidthUnits - visibleRightUnits;
    at.textX = overflow > 0.0f ? textLeftUnits - overflow : textLeftUnits;
    at.caretX = at.textX + textWidthUnits + kCaretGapUnits;
    return at;
}

} // namespace wenola
