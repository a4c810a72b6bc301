#include "editor/view/Screen.hpp"

#include "editor/model/EditorModel.hpp"
#include "editor/model/TextRules.hpp"
#include "editor/view/Painters.hpp"
#include "editor/view/Panels.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {

using DGL_NAMESPACE::NanoVG;

constexpr int kLeftMiddle = NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE;
constexpr float kPi = 3.14159265358979f;
constexpr float kNarrowestPage = 0.02f; // the turning page never vanishes
const Colour kGold{255, 210, 90};

// The dark canvas under the rounded background shows only in its four corners. Filling the
// whole window costs a software renderer (no graphics card, or a virtual machine) more than
// all the rest of a frame, so the background's colour comes from clearing the frame, the dark
// corner squares are filled alone, and each gets back the background's rounded edge: the same
// curve a rounded rectangle of radius 8 has there, drawn over the square and a little beyond,
// where it falls on its own colour. The pixels are those of the two full fills.
void paintBackground(Painters& p)
{
    constexpr float kRadius = 8.0f;
    constexpr float kKappa = 0.5522847493f; // NanoVG's quarter-circle Bézier, as its rounded rectangles use
    constexpr float kBeyond = 2.0f;
    const Colour background{28, 31, 39};
    p.clearFrame(background);
    NanoVG& vg = p.vg;
    vg.beginPath();
    for (const float x : {0.0f, kCanvasWidth - kRadius})
        for (const float y : {0.0f, kCanvasHeight - kRadius})
            vg.rect(x, y, kRadius, kRadius);
    vg.fillColor(toColor({21, 23, 29}));
    vg.fill();
    // One corner at a time, mirrored: (cornerX, cornerY) is the window's corner, (dx, dy) points inwards.
    for (const float cornerX : {0.0f, kCanvasWidth})
        for (const float cornerY : {0.0f, kCanvasHeight}) {
            const float dx = cornerX == 0.0f ? 1.0f : -1.0f;
            const float dy = cornerY == 0.0f ? 1.0f : -1.0f;
            const auto at = [&](float inX, float inY) { return std::pair{cornerX + dx * inX, cornerY + dy * inY}; };
            const auto [x0, y0] = at(0, kRadius);
            const auto [c1x, c1y] = at(0, kRadius * (1 - kKappa));
            const auto [c2x, c2y] = at(kRadius * (1 - kKappa), 0);
            const auto [x1, y1] = at(kRadius, 0);
            const auto [x2, y2] = at(kRadius + kBeyond, 0);
            const auto [x3, y3] = at(kRadius + kBeyond, kRadius + kBeyond);
            const auto [x4, y4] = at(0, kRadius + kBeyond);
            vg.beginPath();
            vg.moveTo(x0, y0);
            vg.bezierTo(c1x, c1y, c2x, c2y, x1, y1);
            vg.lineTo(x2, y2);
            vg.lineTo(x3, y3);
            vg.lineTo(x4, y4);
            vg.closePath();
            vg.fillColor(toColor(background));
            vg.fill();
        }
}

void paintTitle(Painters& p, const EditorModel& model)
{
    const TitleLayout title = fitTitle(model.bankBox.x, [&](const std::string& text, float size) {
        return p.textWidth(text, size, true);
    });
    p.drawBoldText(kTitleLeftUnits, 29, "WENOLA", title.sizeUnits, {217, 226, 242}, kLeftMiddle);
    p.drawBoldText(title.secondWordX, 29, "SF2", title.sizeUnits, kGold, kLeftMiddle);
}

void paintBankBox(Painters& p, const EditorModel& model)
{
    const CanvasRect& box = model.bankBox;
    p.fillRoundedRect(box.x, box.y, box.w, box.h, 6, {18, 20, 26});
    p.strokeRoundedRect(box.x, box.y, box.w, box.h, 6, {0, 0, 0}, 1);

    const std::string kind = model.selectedList != 0 ? "SF2" : "MOJE";
    const float tagWidth = p.textWidth(kind, 11, true);
    p.fillRoundedRect(box.x + 12, 19, tagWidth + 12, 18, 3, {58, 65, 82});
    p.drawBoldText(box.x + 18, 28, kind, 11, {207, 216, 234}, kLeftMiddle);

    const std::string name = p.fitText(model.headerName(), box.w - 90 - (tagWidth + 12), 18);
    p.drawTextLeft(box.x + 22 + tagWidth + 12, 28, name, 18, {234, 242, 255});

    const Colour arrow{230, 236, 248};
    p.drawTextCentred(box.x + box.w - 52, 28, "\xE2\x97\x80", 18, model.hoverTarget == 1 ? kGold : arrow); // ◀
    p.drawTextCentred(box.x + box.w - 22, 28, "\xE2\x96\xB6", 18, model.hoverTarget == 2 ? kGold : arrow); // ▶
}

void paintButtonIcon(Painters& p, int index, float cx, float y, Colour label)
{
    NanoVG& vg = p.vg;
    switch (index) {
    case 0: // a folder
        vg.beginPath();
        vg.moveTo(cx - 8, y + 8);
        vg.lineTo(cx - 3, y + 8);
        vg.lineTo(cx - 1, y + 10);
        vg.lineTo(cx + 8, y + 10);
        vg.lineTo(cx + 8, y + 19);
        vg.lineTo(cx - 8, y + 19);
        vg.closePath();
        vg.fillColor(toColor({242, 193, 78}));
        vg.fill();
        break;
    case 1: // notes
        for (const float stem : {-6.7f, -0.7f, 5.3f})
            p.fillRect(cx + stem, y + 7, 1.4f, 12, label);
        p.fillRect(cx - 8, y + 9, 4, 3, label);
        p.fillRect(cx - 2, y + 14, 4, 3, label);
        p.fillRect(cx + 4, y + 9, 4, 3, label);
        break;
    case 2: // a box with its lid
        p.fillRect(cx - 7, y + 9, 14, 10, {176, 122, 60});
        p.fillRect(cx - 8, y + 7, 16, 3, {211, 154, 85});
        break;
    default: // information
        vg.beginPath();
        vg.circle(cx, y + 13, 6.5f);
        vg.strokeColor(toColor(label));
        vg.strokeWidth(1.3f);
        vg.stroke();
        p.drawTextCentred(cx, y + 13.5f, "i", 10, label);
        break;
    }
}

void paintButtons(Painters& p, const EditorModel& model)
{
    constexpr int kInfoButton = 3;
    for (int i = 0; i < 4; ++i) {
        const CanvasRect& r = model.buttonRects[i];
        const float cx = r.x + r.w / 2;
        const bool infoLit = i == kInfoButton && model.infoShown;
        p.fillRoundedRect(r.x, r.y, r.w, r.h, 6, {18, 20, 26});
        p.strokeRoundedRect(r.x, r.y, r.w, r.h, 6, infoLit ? Colour{107, 90, 34} : Colour{0, 0, 0}, 1);
        const Colour label = infoLit ? kGold : model.hoverTarget == 10 + i ? Colour{255, 255, 255} : Colour{201, 211, 230};
        // At the narrowest window the 13-pixel floor makes a label wider in canvas units; one
        // that would cross its button's outline is narrowed, never shortened.
        const float squeeze = labelSqueeze(p.textWidth(model.buttonLabels[i], 11, false), r.w);
        p.vg.save();
        p.vg.translate(cx, 0);
        p.vg.scale(squeeze, 1);
        p.vg.translate(-cx, 0);
        p.drawTextCentred(cx, r.y + 30, model.buttonLabels[i], 11, label);
        p.vg.restore();
        paintButtonIcon(p, i, cx, r.y, label);
    }
}

void paintHeader(Painters& p, const EditorModel& model)
{
    NanoVG& vg = p.vg;
    vg.beginPath();
    vg.rect(0, 0, kCanvasWidth, 56);
    vg.fillPaint(vg.linearGradient(0, 0, 0, 56, toColor({42, 46, 56}), toColor({30, 33, 41})));
    vg.fill();
    p.fillRect(0, 55, kCanvasWidth, 1, {0, 0, 0});
    paintTitle(p, model);
    paintBankBox(p, model);
    paintButtons(p, model);
}

void paintPlate(Painters& p)
{
    NanoVG& vg = p.vg;
    p.fillRoundedRect(10, 67, 1180, 676, 12, {0, 0, 0, 130});
    vg.beginPath();
    vg.roundedRect(10, 64, 1180, 676, 12);
    vg.fillPaint(vg.linearGradient(10, 64, 530, 964, toColor({44, 114, 230}), toColor({22, 75, 176})));
    vg.fill();
    p.line(22, 65, 1178, 65, 2, {255, 255, 255, 64});
}

void paintMainPage(Painters& p, const EditorModel& model)
{
    paintPlate(p);
    for (const auto& [x, y] : {std::pair{26.0f, 154.0f}, {1144.0f, 154.0f}, {26.0f, 564.0f}, {1144.0f, 564.0f}})
        p.drawScrew(x, y, 30);
    paintColourPanel(p, model);
    paintAuraPanel(p, model);
    paintSamplerUnit(p, model);
    paintDrawersPanel(p, model);
    paintOutputPanel(p, model);
}

void paintPageTurn(Painters& p, const EditorModel& model)
{
    NanoVG& vg = p.vg;
    const float c = std::cos(kPi * model.flipPhase);
    vg.save();
    vg.translate(600, 0);
    vg.scale(std::max(std::fabs(c), kNarrowestPage), 1);
    vg.translate(-600, 0);
    if (!informationSideShown(model))
        paintMainPage(p, model);
    else
        paintInformationSide(p, model);
    vg.restore();
}

void paintStatus(Painters& p, const EditorModel& model)
{
    p.vg.save();
    p.vg.scissor(kStatusArea.left, kStatusArea.top, kStatusArea.width, kStatusArea.height);
    p.drawTextLeft(16, 763, model.status, 11, {185, 198, 221});
    p.vg.restore();
}

} // namespace

bool informationSideShown(const EditorModel& model)
{
    return std::cos(kPi * model.flipPhase) < 0;
}

std::vector<CanvasArea> panelsChanged(const PaintSnapshot& now, const PaintSnapshot& before)
{
    // Each panel with the values only it shows. The Aura panel shows the Aura's settings (its
    // screens move in the ambient layer); the output panel the volume and the meter's lamps.
    constexpr float kMargin = 6; // a panel's shadow falls 2 below it; knobs and lamps stay inside
    const auto around = [](const CanvasArea& a, float margin) {
        return CanvasArea{a.left - margin, a.top - margin, a.width + 2 * margin, a.height + 2 * margin};
    };
    PaintSnapshot rest = now;
    bool aura = false;
    for (int i = kAuraOn; i <= kEchoIntervalMs; ++i) {
        aura = aura || now.settings[size_t(i)] != before.settings[size_t(i)];
        rest.settings[size_t(i)] = before.settings[size_t(i)];
    }
    const bool output =
        now.settings[kOutputVolume] != before.settings[kOutputVolume] || now.meterLamps != before.meterLamps;
    rest.settings[kOutputVolume] = before.settings[kOutputVolume];
    rest.meterLamps = before.meterLamps;
    const bool status = now.status != before.status;
    rest.status = before.status;
    std::vector<CanvasArea> areas;
    if (!rest.samePicture(before))
        return areas;
    if (aura)
        areas.push_back(around(kAuraPanelArea, kMargin));
    if (output)
        areas.push_back(around(kOutputPanelArea, kMargin));
    if (status)
        areas.push_back(around(kStatusArea, 1)); // the text is cut at the line's edges
    return areas;
}

void paintScreen(Painters& painters, const EditorModel& model, float widthPixels)
{
    painters.beginPaint(widthPixels);
    if (painters.layer == PaintLayer::AmbientOnly) {
        // The page stands still and whole: no page transform.
        if (informationSideShown(model))
            paintFanBlades(painters, model);
        else
            paintAuraPanel(painters, model);
        return;
    }
    paintBackground(painters);
    paintHeader(painters, model);
    paintPageTurn(painters, model);
    paintStatus(painters, model);
    paintKeyboard(painters, model);
    paintDraggedLabel(painters, model);
}

} // namespace wenola
