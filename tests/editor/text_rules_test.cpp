// The editor's text rules: pixel sizes at the window's scales, the symbol face, pixel snapping,
// shortening on whole UTF-8 characters, and the header's texts measured with the faces and the
// rasteriser the window draws with, at 900 and at 1200 pixels.
#include "TextMeasurer.hpp"
#include "editor/model/ControlsModel.hpp"
#include "editor/model/DrawersModel.hpp"
#include "editor/model/TextRules.hpp"
#include "editor/model/ViewState.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wenola {
namespace {

constexpr float kScale900 = 900.0f / 1200.0f;
constexpr float kScale1200 = 1.0f;

TEST(TextRules, PixelSizesFollowTheScaleTheQuarterAndTheFloor)
{
    struct Case {
        float sizeUnits;
        float scale;
        int pixels;
    };
    const Case cases[] = {
        {11, kScale900, 13},  // 10.3 -> 10, raised to the 13-pixel floor
        {30, kScale900, 23},  // 22.5 rounds away from zero
        {11, kScale1200, 14}, // 13.75 -> 14
        {15, kScale1200, 19}, // 18.75: the quarter still applies just below 16
        {16, kScale1200, 16}, // no quarter from 16 on
        {18, kScale900, 14},  // 13.5 -> 14
        {30, 1.125f, 34},     // 1350 pixels wide: 33.75 -> 34
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textPixels(c.sizeUnits, c.scale), c.pixels) << c.sizeUnits << " at " << c.scale;
        EXPECT_FLOAT_EQ(fontSizeUnits(c.sizeUnits, c.scale), c.pixels / c.scale);
    }
}

TEST(TextRules, SymbolBlocksChooseTheSymbolFace)
{
    const std::pair<const char*, bool> cases[] = {
        {"\xE2\x9C\x95", true},           // ✕
        {"Usu\xC5\x84 \xE2\x9C\x96", true}, // "Usuń ✖"
        {"\xE2\x97\x80", true},           // ◀
        {"\xE2\x99\xAB", true},           // ♫
        {"\xE2\x8C\x90", true},           // ⌐
        {"\xE2\x80\xA6", false},          // … (General Punctuation stays in the chosen face)
        {"\xE2\x80\x94", false},          // —
        {"G\xC5\x82o\xC5\x9Bno\xC5\x9B\xC4\x87", false}, // Głośność
        {"\xE2", false},                  // a cut lead byte alone
    };
    for (const auto& [text, symbol] : cases)
        EXPECT_EQ(needsSymbolFont(text), symbol) << text;
}

TEST(TextRules, SnappingLandsOnWholePixelsHalvesAwayFromZero)
{
    const struct {
        float units, scale, snapped;
    } cases[] = {
        {10.3f, kScale900, 8.0f / kScale900},  // 7.725 px -> 8
        {2.0f / 3.0f, kScale900, 1.0f / kScale900}, // 0.5 px -> 1
        {-2.0f / 3.0f, kScale900, -1.0f / kScale900},
        {763.4f, kScale1200, 763.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(snapToPixel(c.units, c.scale), c.snapped) << c.units;
}

// Ten units per character (code point), so the expected cuts are easy to read.
float countingWidth(const std::string& text)
{
    float width = 0;
    for (const unsigned char byte : text)
        if ((byte & 0xC0) != 0x80)
            width += 10;
    return width;
}

bool wholeUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

TEST(TextRules, FitTextCutsWholeCharactersAndAddsTheEllipsis)
{
    const std::string polish = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85"; // Zażółć gęślą
    const struct {
        float maxWidth;
        std::string expected;
    } cases[] = {
        {120, polish},                              // fits: unchanged
        {50, "Za\xC5\xBC\xC3\xB3\xE2\x80\xA6"},     // cut right after the two-byte "ó"
        {40, "Za\xC5\xBC\xE2\x80\xA6"},             // and after "ż"
        {10, "\xE2\x80\xA6"},                       // nothing fits beside the ellipsis
        {0, "\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        const std::string fitted = fitText(polish, c.maxWidth, countingWidth);
        EXPECT_EQ(fitted, c.expected) << c.maxWidth;
        EXPECT_TRUE(wholeUtf8(fitted));
    }
    for (float width = 0; width <= 130; width += 5)
        EXPECT_TRUE(wholeUtf8(fitText(polish, width, countingWidth))) << width;
}

TEST(TextRules, LabelSqueezeOnlyWhereTheLabelDoesNotFit)
{
    EXPECT_FLOAT_EQ(labelSqueeze(90, 104), 1.0f);
    EXPECT_FLOAT_EQ(labelSqueeze(101, 104), 1.0f);
    EXPECT_FLOAT_EQ(labelSqueeze(120, 104), 101.0f / 120.0f);
    EXPECT_FLOAT_EQ(labelSqueeze(0, 104), 1.0f);
}

// The header at the window's default width (900 pixels) and at the canvas's own (1200), measured
// as the window measures: the title ends before the bank box (at size 30 it ran under it), at
// the largest size that does; every button label lies inside its button; a long preset name is
// cut before the box's arrows.
// The name field (text from 657, seen up to 766): a short name stays put with the caret 2 units
// after it; a name of 40 letters, measured as the window measures, moves left so the caret
// stays inside, still 2 units after the last letter.
TEST(TextRules, TheNameFieldScrollsToKeepItsCaretInView)
{
    const struct {
        float width, textX, caretX;
    } cases[] = {{0, 657, 659}, {50, 657, 709}, {106, 657, 765}, {107, 656, 765}, {300, 463, 765}};
    for (const auto& c : cases) {
        const FieldScroll at = scrollFieldToCaret(657, 766, c.width);
        EXPECT_FLOAT_EQ(at.textX, c.textX) << c.width;
        EXPECT_FLOAT_EQ(at.caretX, c.caretX) << c.width;
        EXPECT_FLOAT_EQ(at.caretX - (at.textX + c.width), kCaretGapUnits) << c.width;
    }
    const test::TextMeasurer measurer;
    const float longName = measurer.width(std::string(40, 'w'), 12, false, kScale900);
    EXPECT_GT(657 + longName, 768.0f) << "40 letters do not fit the field";
    const FieldScroll at = scrollFieldToCaret(657, 766, longName);
    EXPECT_LE(at.caretX + kCaretWidthUnits, 766.0f);
    EXPECT_GE(at.caretX, 654.0f);
}

TEST(HeaderTexts, WholeAndApartAtTheWindowsSizes)
{
    const test::TextMeasurer measurer;
    const ViewState view;
    for (const float scale : {kScale900, kScale1200}) {
        SCOPED_TRACE(scale);
        const auto bold = [&](const std::string& text, float size) { return measurer.width(text, size, true, scale); };
        const TitleLayout title = fitTitle(view.bankBox.x, bold);
        EXPECT_LE(title.rightEdge, view.bankBox.x - kTitleGapUnits);
        EXPECT_GT(title.sizeUnits, 0.9f * kTitleSizeUnits) << "the title keeps its look";
        const float largerEnd = kTitleLeftUnits + kTitleSecondWordGapUnits + bold("WENOLA ", title.sizeUnits + 0.25f)
            + bold("SF2", title.sizeUnits + 0.25f);
        EXPECT_GT(largerEnd, view.bankBox.x - kTitleGapUnits) << "no larger size fits";
        const float designEnd = kTitleLeftUnits + kTitleSecondWordGapUnits + bold("WENOLA ", 30) + bold("SF2", 30);
        EXPECT_GT(designEnd, view.bankBox.x) << "the fault this mends: at size 30 the title runs under the box";

        for (int i = 0; i < 4; ++i) {
            const CanvasRect& button = view.buttonRects[i];
            const float width = measurer.width(view.buttonLabels[i], 11, false, scale);
            const float drawn = width * labelSqueeze(width, button.w);
            EXPECT_LE(drawn, button.w - 2 * kLabelMarginUnits) << view.buttonLabels[i];
            if (scale == kScale1200) {
                EXPECT_EQ(drawn, width) << view.buttonLabels[i] << " keeps its width where it fits";
            }
        }

        const float tagWidth = measurer.width("MOJE", 11, true, scale);
        const float nameLeft = view.bankBox.x + 22 + tagWidth + 12;
        const float nameRoom = view.bankBox.w - 90 - (tagWidth + 12);
        const std::string longName = "Fortepian koncertowy z pogłosem sali i długim wybrzmieniem strun";
        const std::string fitted = fitText(longName, nameRoom, [&](const std::string& text) {
            return measurer.width(text, 18, false, scale);
        });
        const float arrowLeft = view.bankBox.x + view.bankBox.w - 52 - measurer.width("\xE2\x97\x80", 18, false, scale) / 2;
        EXPECT_LT(nameLeft + measurer.width(fitted, 18, false, scale), arrowLeft) << fitted;
    }
}

// Panel texts at the smallest window (900 pixels), measured as the window measures: the name
// field's long placeholder would be cut by its 114-unit clip, so the short one is drawn; the
// echo speed value would run over the slider's track, so it moves under it. The empty drawer's
// invitation and the echo speed label fit as they stand (the window narrows or wraps them only
// where they would not).
TEST(PanelTexts, WholeAndApartAtTheSmallestWindow)
{
    const test::TextMeasurer measurer;
    const auto width = [&](const std::string& text, float size) { return measurer.width(text, size, false, kScale900); };
    EXPECT_GT(width("nazwa barwy…", 12), 114.0f - 3.0f) << "the long placeholder would be cut";
    EXPECT_LE(width("nazwa…", 12), 114.0f - 3.0f);
    EXPECT_LE(width("przeciągnij tu dźwięk", 13), 185.0f - 16.0f) << "one line clear of the dashes";
    EXPECT_LE(888.0f + width("szybkość echa", 12), 1014.0f - 4.0f) << "the label ends before the track";
    EXPECT_GT(width("375 ms", 11), 1120.0f - 1064.0f - 4.0f) << "the value would run over the track";
    EXPECT_LE(width("375 ms", 11), 1120.0f - 888.0f) << "under the track the value has the row";
}

// The sound model switch's label lies within the switch's area at the window's sizes, so a press
// on any letter turns it, and clear of the "midi" lamp's row across the sampler unit.
TEST(PanelTexts, TheSoundModelLabelLiesWithinItsSwitch)
{
    const test::TextMeasurer measurer;
    for (const float scale : {kScale900, kScale1200, 1.5f, 2.0f}) {
        const float right = kSoundModelLabelX + measurer.width(kSoundModelLabel, kSoundModelLabelSize, false, scale);
        EXPECT_LE(right, kSoundModelSwitch.x + kSoundModelSwitch.w) << scale;
        EXPECT_LT(right, 598.0f) << scale << ": the left half of the unit";
    }
}

// Neighbours that stood close at the smallest window (900 x 660), measured as the window
// measures (advance widths of centred texts): the gap each leaves to the next, in canvas units,
// at least its minimum. Texts keep 5 units (nearly 4 pixels) from each other; the clear mark
// keeps 2 from the slot outline's inner edge (it sat on the outline's corner).
TEST(PanelTexts, NeighboursKeepAGapAtTheSmallestWindow)
{
    const test::TextMeasurer measurer;
    const auto half = [&](const std::string& text, float size) { return measurer.width(text, size, false, kScale900) / 2; };
    const char* const eqLabels[4] = {"bas", "środek", "góra", "blask"};
    struct Gap {
        std::string between;
        float units, minimum;
    };
    std::vector<Gap> gaps;
    for (int b = 0; b < 3; ++b)
        gaps.push_back({std::string(eqLabels[b]) + " | " + eqLabels[b + 1],
                        (kEqLabelXs[b + 1] - half(eqLabels[b + 1], kEqLabelSize))
                            - (kEqLabelXs[b] + half(eqLabels[b], kEqLabelSize)),
                        5.0f});
    constexpr float kOutlineHalfWidth = 1.0f;
    gaps.push_back({"✕ | slot outline", kSlotLeft + kSlotWidth - kOutlineHalfWidth - (kClearMarkX + half("✕", 13)), 2.0f});
    for (const Gap& gap : gaps)
        EXPECT_GE(gap.units, gap.minimum) << gap.between;
}

} // namespace
} // namespace wenola
