// The drawer colour panel with its equaliser curve, the Aura panel with its two animated
// screens, the output panel with the meter, and the keyboard strip at the bottom.
#include "editor/model/EditorModel.hpp"
#include "editor/view/Painters.hpp"
#include "editor/view/Panels.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace wenola {

namespace {

using DGL_NAMESPACE::NanoVG;

const Colour kWhite{255, 255, 255};
const Colour kLabel{207, 224, 255};
const Colour kScreenText{185, 211, 245};
constexpr float kPi = 3.14159265358979f;

// The result is in [0, 1) for negative input too (-0.25 gives 0.75), so a running clock becomes a
// phase that wraps without a sign jump.
float fraction(float v) { return v - std::floor(v); }

// y0 and y1 are canvas heights, not offsets into the rectangle. Both ends of the gradient share x
// = 0, so the colour changes only downwards.
void gradientRoundedRect(Painters& p, float x, float y, float w, float h, float r, float y0, float y1, Colour top,
                         Colour bottom)
{
    NanoVG& vg = p.vg;
    vg.beginPath();
    vg.roundedRect(x, y, w, h, r);
    vg.fillPaint(vg.linearGradient(0, y0, 0, y1, toColor(top), toColor(bottom)));
    vg.fill();
}

// The drawer's colour chain as the engine designs it, on a box of ±18 dB.
void paintCurve(Painters& p, const EditorModel& m, int d)
{
    constexpr float x = 90, y = 244, w = 216, h = 52;
    // 0 dB falls on the box's middle and ±18 dB stop 3 units short of its edges: with y = 244 and
    // h = 52, +18 gives 270 - 23 = 247 and -18 gives 293.
    const auto levelY = [&](double db) { return y + h / 2 + float(db) * (3 - h / 2) / 18; };
    p.fillRoundedRect(x, y, w, h, 4, {14, 22, 34});
    for (float level : {12.0f, 0.0f, -12.0f})
        p.fillRect(x, levelY(level), w, 1, {255, 255, 255, 24});
    // The frequency axis is logarithmic, 20 Hz at the left edge and 20 kHz at the last column:
    // 1000 Hz gives ln 50 / ln 1000 = 0.566, so x is about 212.
    for (float hz : {100.0f, 1000.0f, 10000.0f})
        p.fillRect(x + (w - 1) * std::log(hz / 20) / std::log(1000.0f), y, 1, h, {255, 255, 255, 24});

    // The values are drawn one canvas unit apart, so the curve agrees with the guide lines only
    // while they cover the same 20 Hz to 20 kHz in logarithmic steps.
    const std::vector<double> response = colourResponse(m.context.settingsView(), d, int(w));
    NanoVG& vg = p.vg;
    vg.save();
    // Levels beyond about ±20 dB would leave the box; the scissor cuts them, and the restore below
    // lifts it for whatever is painted next.
    vg.scissor(x, y, w, h);
    vg.beginPath();
    for (size_t i = 0; i < response.size(); ++i) {
        if (i == 0)
            vg.moveTo(x, levelY(response[i]));
        else
            vg.lineTo(x + float(i), levelY(response[i]));
    }
    // A colour that is switched off still shows its curve, at a third of the opacity.
    const bool on = m.settingValue(drawerSetting(d, kColourOn)) > 0.5f;
    vg.strokeColor(toColor({111, 195, 255, uint8_t(on ? 255 : 85)}));
    vg.strokeWidth(2);
    vg.stroke();
    vg.restore();
}

void paintEqSliders(Painters& p, const EditorModel& m, int d)
{
    static const char* const names[4] = {"bas", "środek", "góra", "blask"};
    for (int b = 0; b < 4; ++b) {
        const float k = 46 * float(b);
        // The band's number is added to kEqBass, so the four equaliser settings must follow one
        // another in the order of the names above.
        const float v = m.settingValue(drawerSetting(d, kEqBass + b));
        p.fillRoundedRect(102 + k, 306, 8, 72, 4, {14, 22, 34});
        p.fillRect(96 + k, 341, 20, 1, {255, 255, 255, 64});
        // The handle's travel is the track's 72 units less its own 12. A value of 1 puts its top
        // at 306, 0 puts it at 366, and 0.5 centres it at 342, on the middle mark.
        const float e = (1 - v) * 60;
        p.fillRoundedRect(93 + k, 307 + e, 26, 12, 3, {0, 0, 0, 160});
        gradientRoundedRect(p, 93 + k, 306 + e, 26, 12, 3, 306 + e, 318 + e, {232, 237, 245}, {154, 166, 184});
        p.drawTextCentred(kEqLabelXs[b], 392, names[b], kEqLabelSize, kLabel);
    }
}

void paintBassCut(Painters& p, const EditorModel& m, int d)
{
    NanoVG& vg = p.vg;
    const bool on = m.settingValue(drawerSetting(d, kBassCut)) > 0.5f;
    // The glow reaches 4 units past the button on each side and goes first, so that the button
    // covers its middle and only the halo is left showing.
    if (on) {
        vg.beginPath();
        vg.roundedRect(272, 322, 42, 32, 6);
        vg.fillPaint(vg.boxGradient(276, 326, 34, 24, 4, 8, toColor({111, 179, 255, 180}), toColor({111, 179, 255, 0})));
        vg.fill();
    }
    gradientRoundedRect(p, 276, 326, 34, 24, 4, 326, 350, on ? Colour{90, 168, 255} : Colour{58, 63, 74},
                        on ? Colour{47, 106, 208} : Colour{34, 38, 46});
    p.drawTextCentred(293, 338, "⌐", 15, on ? kWhite : Colour{143, 167, 200});
    p.drawTextCentred(293, 362, "bez", 11, kLabel);
    p.drawTextCentred(293, 374, "basu", 11, kLabel);
}

// One Aura screen: a floor running towards the viewer, faster as the value grows, and the
// wave marks of the room's width or the echo's repeats.
// The horizon's height on a screen at y for the value v.
float screenHorizon(float y, float v) { return y + (0.4f - 0.22f * v) * 84; }

// The Aura screens' glass, 228 x 84 canvas units; their frames reach 3 units beyond it.
constexpr float kAuraScreenLeft = 888;
// Each glass is 84 high, so the first ends at 340 and 10 units remain before the second, enough
// for both frames.
constexpr float kAuraScreenTops[2] = {256, 350};
constexpr float kAuraScreenFrame = 3;

// The part of an Aura screen under everything that moves: its frame, glass and the floor's
// lines towards the horizon. The window keeps it with the still picture.
void paintAuraScreenUnder(Painters& p, float x, float y, float v, bool on)
{
    NanoVG& vg = p.vg;
    // The save and restore pair confines both the dimming and the scissor to this screen; without
    // it they would carry over to the next one.
    vg.save();
    if (!on)
        vg.globalAlpha(0.4f);
    p.fillRoundedRect(x - 3, y - 3, 234, 90, 8, {111, 162, 255, 85});
    p.fillRoundedRect(x - 2, y - 2, 232, 88, 7, {10, 42, 107});
    gradientRoundedRect(p, x, y, 228, 84, 6, y, y + 84, {5, 8, 28}, {13, 24, 70});
    // Set only after the frame, which lies outside the glass. The floor's lines need it: at v = 1
    // the outermost ends about 616 units from the centre, while the glass reaches 114.
    vg.scissor(x, y, 228, 84);
    const float e = x + 114, hz = screenHorizon(y, v);
    // The lines start 2 units apart on the horizon and spread to 28.5 units at the bottom for v =
    // 0, or 51.3 for v = 1, which makes the floor look wider as the value grows.
    for (int i = -12; i <= 12; ++i)
        p.line(e + 2 * float(i), hz, e + (0.8f * v + 1) * 28.5f * float(i), y + 84, 1,
               i == 0 ? Colour{127, 177, 255, 204} : Colour{58, 79, 176, 170});
    vg.restore();
}

// The rest of an Aura screen, from the moving floor up: drawn at every frame of the screens.
void paintAuraScreenOver(Painters& p, const EditorModel& m, float x, float y, bool space, float v, bool on)
{
    NanoVG& vg = p.vg;
    vg.save();
    if (!on)
        vg.globalAlpha(0.4f);
    vg.scissor(x, y, 228, 84);
    const float e = x + 114, hz = screenHorizon(y, v);
    // The added 0.3 keeps the floor moving at v = 0. When the phase wraps, each line stands where
    // the next one began, so the motion has no visible seam.
    const float phi = fraction((v + 0.3f) * m.screenClock);
    const int n = int(std::lround(9 * v)) + 7;
    for (int j = 0; j < n; ++j) {
        // Squaring the depth crowds the lines near the horizon, as perspective does. With v = 0
        // there are 7 lines; for j = 3 and phi = 0.5, mm is 0.5 and the line lies a quarter of the
        // way down the floor. Since mm stays below 1, the opacity stays under 217 and fits its
        // byte.
        const float mm = (float(j) + phi) / float(n);
        const float ly = hz + mm * mm * (y + 84 - hz);
        p.line(x, ly, x + 228, ly, 1, {90, 120, 230, uint8_t(int((0.6f * mm + 0.25f) * 255))});
    }
    // Two bands, one fading upwards and one downwards, meet at their strongest on the horizon and
    // form one glow.
    vg.beginPath();
    vg.rect(x, hz - 6, 228, 6);
    vg.fillPaint(vg.linearGradient(0, hz - 6, 0, hz, toColor({127, 177, 255, 0}), toColor({127, 177, 255, 140})));
    vg.fill();
    vg.beginPath();
    vg.rect(x, hz, 228, 6);
    vg.fillPaint(vg.linearGradient(0, hz, 0, hz + 6, toColor({127, 177, 255, 140}), toColor({127, 177, 255, 0})));
    vg.fill();

    const float u = y + 52.08f;
    if (space) {
        // Up to four fainter marks trail inside each outer one, 9 units apart. At v = 1 the outer
        // pair stands 85 units from the centre and the innermost 49; at v = 0 there are no inner
        // marks.
        const int o = int(std::lround(4 * v));
        const float t = 78 * v + 7;
        for (int k = o; k >= 1; --k) {
            // Marks further in are weaker, and each lags its outer neighbour by one radian, so the
            // pulse travels towards the centre.
            const float s = (1 - float(k) / float(o + 1)) * 0.5f * (0.4f * std::sin(3 * m.screenClock - float(k)) + 0.6f);
            p.drawWave(e - t + 9 * float(k), u, -1, s, 15);
            p.drawWave(e + t - 9 * float(k), u, +1, s, 15);
        }
        p.drawWave(e - t, u, -1, 1, 15);
        p.drawWave(e + t, u, +1, 1, 15);
    } else {
        p.drawWave(x + 107, u, -1, 1, 11);
        p.drawWave(x + 121, u, +1, 1, 11);
        if (v >= 0.01f) {
            const float ms = m.settingValue(kEchoIntervalMs);
            // The logarithm keeps long intervals on the glass: repeats are 8 units apart at 60 ms
            // and about 23 at 420 ms. The interval must be above zero, as it is also a divisor
            // below.
            const float g = std::log(ms / 60);
            const float beat = fraction(420 / ms * m.screenClock);
            float strength = 0.95f;
            for (int j = 1; j <= 9 && strength > 0.04f; ++j) {
                const int side = j % 2 == 1 ? -1 : 1;
                // Marks go in pairs, odd ones left and even ones right, so 1 and 2 share step 1,
                // and 3 and 4 share step 2. As beat runs from 0 to 1, a pair moves exactly to
                // where the next pair started, hiding the wrap.
                const float step = std::ceil(float(j) / 2);
                const float hh = (beat - 0.4f + step) * (8 + 7.81969f * g);
                // Distance does not shrink as j grows, so once one mark is too near the glass's
                // edge the later ones can be skipped too.
                if (hh > 101)
                    break;
                p.drawWave(e + float(side) * (7 + hh), u, side, (0.45f * v + 0.55f) * strength, 0.8f * float(j) + 11);
                // The first pair keeps equal strength; after it every mark is weaker than the
                // last. At v = 0.5 the factor is 0.45 and the sixth mark, at about 0.039, falls
                // under the loop's limit.
                if (j > 1)
                    strength *= 0.6f * v + 0.15f;
            }
        }
    }
    // Only the clipping ends here; the dimming of a switched-off Aura still applies to the two
    // labels until the restore.
    vg.resetScissor();
    p.drawTextLeft(x + 6, y + 9, space ? "przestrzeń" : "echo", 10, kScreenText);
    p.drawTextRight(x + 222, y + 9, std::to_string(std::lround(100 * v)) + "%", 10, kScreenText);
    vg.restore();
}

} // namespace

// The window puts back and presents just these pixels for a moving frame, so the area must hold
// everything paintAuraScreenOver draws. It spans 885 to 1119 across and 253 to 437 down, frames
// included.
CanvasArea auraScreensArea()
{
    return {kAuraScreenLeft - kAuraScreenFrame, kAuraScreenTops[0] - kAuraScreenFrame, 228 + 2 * kAuraScreenFrame,
            kAuraScreenTops[1] - kAuraScreenTops[0] + 84 + 2 * kAuraScreenFrame};
}

void paintColourPanel(Painters& p, const EditorModel& m)
{
    const int d = m.selectedDrawer;
    p.drawPanel(70, 104, 256, 400, "Barwa szufladki " + std::to_string(d + 1), 150);
    p.drawSwitch(94, 168, m.settingValue(drawerSetting(d, kColourOn)) > 0.5f, "wł.");
    p.drawKnob(198, 180, m.settingValue(drawerSetting(d, kBrightness)), "jasność", true);
    p.drawKnob(278, 180, m.settingValue(drawerSetting(d, kResonance)), "rezonans", true);
    paintCurve(p, m, d);
    paintEqSliders(p, m, d);
    paintBassCut(p, m, d);
}

void paintAuraPanel(Painters& p, const EditorModel& m)
{
    // With no engine core the panel is shown as switched on, and the setting is not consulted.
    const bool on = m.context.core == nullptr || m.settingValue(kAuraOn) > 0.5f;
    // The two screens, in the layers the painters ask for.
    const auto screens = [&] {
        const struct {
            float y;
            bool space;
            float value;
        } both[] = {{kAuraScreenTops[0], true, m.settingValue(kSpace)},
                    {kAuraScreenTops[1], false, m.settingValue(kEchoAmount)}};
        for (const auto& s : both) {
            // Everything passes both tests, under before over. Both parts take their horizon from
            // the same value, so a kept picture fits the moving part only while that value is
            // unchanged.
            if (p.layer != PaintLayer::AmbientOnly)
                paintAuraScreenUnder(p, kAuraScreenLeft, s.y, s.value, on);
            if (p.layer != PaintLayer::AllButAmbient)
                paintAuraScreenOver(p, m, kAuraScreenLeft, s.y, s.space, s.value, on);
        }
    };
    // Returning here keeps the panel's background from being painted over the kept picture.
    if (p.layer == PaintLayer::AmbientOnly) {
        screens();
        return;
    }
    p.drawPanel(kAuraPanelArea.left, kAuraPanelArea.top, kAuraPanelArea.width, kAuraPanelArea.height, "Aura główna", 150);
    p.drawSwitch(920, 174, on, "wł.");
    p.drawKnob(1052, 188, m.settingValue(kSharedReverb), "pogłos", on);
    screens();
    // At the smallest window the label would reach the slider's track and the value would run
    // over it: the label is drawn a little narrower, and the value moves under the track's end.
    constexpr float kGap = 4;
    p.drawTextWithin(888, 456, "szybkość echa", 12, {214, 230, 255, uint8_t(on ? 255 : 100)},
                     NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE, kEchoSliderLeft - kGap - 888);
    const float ms = m.settingValue(kEchoIntervalMs);
    p.drawMiniSlider(kEchoSliderLeft, kEchoSliderRight, 456, float(ControlsModel::echoPosition(ms)));
    const std::string value = std::to_string(int(ms)) + " ms";
    // Measured at size 11, the size it is drawn in below; the two must change together. A value
    // too wide for the room right of the slider goes 24 units lower.
    const bool fitsBeside = p.textWidth(value, 11, false) <= 1120 - kEchoSliderRight - kGap;
    p.drawTextRight(1120, fitsBeside ? 456 : 480, value, 11, {214, 230, 255});
}

void paintOutputPanel(Painters& p, const EditorModel& m)
{
    NanoVG& vg = p.vg;
    const CanvasArea& panel = kOutputPanelArea;
    p.drawPanel(panel.left, panel.top, panel.width, panel.height, "Wyjście", 90);
    for (int r = 0; r < kMeterRows; ++r)
        for (int c = 0; c < 2; ++c) {
            const bool red = r < 2;
            const Colour lit = red ? Colour{255, 74, 61} : Colour{98, 224, 79};
            const Colour dark = red ? Colour{59, 15, 18} : Colour{29, 58, 18};
            // Lamps are 12 by 9 on a grid of 16 by 12. The glow below extends 3 units around a
            // lamp, just up to the rows above and below, so it never tints a neighbour already
            // drawn.
            const float lx = 1074 + 16 * float(c), ly = 556 + 12 * float(r);
            const bool on = ControlsModel::meterRowLit(r, c == 0 ? m.meterLeft : m.meterRight);
            if (on) {
                Colour inner = lit, outer = lit;
                inner.a = 150;
                outer.a = 0;
                vg.beginPath();
                vg.roundedRect(1071 + 16 * float(c), 553 + 12 * float(r), 18, 15, 4);
                vg.fillPaint(vg.boxGradient(lx, ly, 12, 9, 2, 6, toColor(inner), toColor(outer)));
                vg.fill();
            }
            p.fillRoundedRect(lx, ly, 12, 9, 2, on ? lit : dark);
        }
    p.drawKnob(1090, 664, m.settingValue(kOutputVolume), "głośność", true);
}

void paintKeyboard(Painters& p, const EditorModel& m)
{
    NanoVG& vg = p.vg;
    const KeyboardModel& keys = m.keyboardPanel;
    const float d = keys.whiteKeyWidth();
    p.fillRect(86, 778, 14 * d, 4, {90, 211, 138});
    // The second strip takes what is left up to 1184, so the two always meet after the fourteenth
    // white key, two octaves up, whatever the key width.
    p.fillRect(86 + 14 * d, 778, 1184 - (86 + 14 * d), 4, {110, 141, 245});
    p.fillRoundedRect(10, 782, 1180, 90, 6, {16, 18, 23});

    for (const int w : {kPitchWheelIndex, kModulationWheelIndex}) {
        const float bx = kWheelLefts[w];
        vg.beginPath();
        vg.roundedRect(bx, 792, 22, 70, 3);
        vg.fillPaint(vg.linearGradient(bx, 0, bx + 22, 0, toColor({20, 22, 27}), toColor({48, 52, 62})));
        vg.fill();
        // This covers the right half with the colours reversed, so the wheel darkens towards both
        // edges and looks round.
        vg.beginPath();
        vg.roundedRect(bx + 11, 792, 11, 70, 3);
        vg.fillPaint(vg.linearGradient(bx + 11, 0, bx + 22, 0, toColor({48, 52, 62}), toColor({20, 22, 27})));
        vg.fill();
        p.strokeRoundedRect(bx, 792, 22, 70, 3, {0, 0, 0}, 1);
        p.fillRoundedRect(bx + 2, keys.wheelMarkerTop(w), 18, kWheelMarkerHeight, 2, {217, 226, 242});
    }

    const std::vector<int32_t>& white = m.whiteKeys;
    for (size_t i = 0; i < white.size(); ++i) {
        const float x = 86 + float(i) * d;
        const bool pressed = keys.shownPressed(white[i]);
        vg.beginPath();
        vg.roundedRect(x, 788, d, 78, 3);
        vg.fillPaint(vg.linearGradient(0, 788, 0, 866, toColor(pressed ? Colour{159, 192, 245} : Colour{205, 216, 236}),
                                       toColor(pressed ? Colour{207, 224, 251} : Colour{238, 243, 251})));
        vg.fill();
        // Moved in by half a unit at the left and right, so the one-unit outline stays within its
        // own key.
        p.strokeRoundedRect(86.5f + float(i) * d, 788, d - 1, 77.5f, 3, {111, 125, 150}, 1);
    }
    // Black keys overlap the white ones and must come after them. The list of white keys must not
    // be empty and must ascend, since its ends bound this loop over note numbers.
    for (int n = white.front() + 1; n < white.back(); ++n) {
        if (!KeyboardModel::isBlack(n))
            continue;
        const float bx = keys.blackKeyLeft(n), w = 0.64f * d;
        const bool pressed = keys.shownPressed(n);
        p.fillRoundedRect(bx, 790, w, kBlackKeyHeight, 2, {0, 0, 0, 130});
        vg.beginPath();
        vg.roundedRect(bx, 788, w, kBlackKeyHeight, 2);
        vg.fillPaint(vg.linearGradient(0, 788, 0, 788 + kBlackKeyHeight,
                                       toColor(pressed ? Colour{44, 114, 230} : Colour{31, 36, 48}),
                                       toColor(pressed ? Colour{90, 150, 245} : Colour{58, 64, 80})));
        vg.fill();
    }
}

} // namespace wenola
