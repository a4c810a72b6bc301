/*
 * Handles presses and drags on the four drawer cards, whose controls are laid out once for card 0
 * and repeated every kCardStep units. A press first selects its card, then goes through the
 * controls in order until one takes it. A slider press leaves the drag mode, setting and drawer in
 * the shared view state, from which sliderAt works on each later motion. A dropped preset goes
 * through drop to assignToDrawer, which changes settings and selection only once the core has
 * accepted it.
 */
#include "editor/model/DrawersModel.hpp"

#include "plugin/InstrumentCore.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {
// Double-click targets: 6000 to 6003 for the octave values and 7000 to 7007 for the sliders. The
// ranges must stay apart, or presses on two different controls could pair up.
constexpr int32_t kOctaveValueTarget = 6000;
constexpr int32_t kDrawerSliderTarget = 7000;
constexpr float kSliderStart = 180.0f; // slider positions of card 0: track start and length
constexpr float kSliderLength = 71.0f;
constexpr int kOctaveMin = -2, kOctaveMax = 2;

} // namespace

int DrawersModel::cardAt(float x, float y)
{
    if (y < kCardTop || y >= kCardBottom)
        return -1;
    for (int d = 0; d < kDrawerCount; ++d) {
        // The right edge is exclusive: card 0 holds x from 80 to just under 303, and card 1 starts
        // at 315.
        const float left = kCardLeft + kCardStep * float(d);
        if (x >= left && x < left + kCardWidth)
            return d;
    }
    return -1;
}

void DrawersModel::cardClick(int d, float x, float y)
{
    ViewState& view = context.view;
    if (d != view.selectedDrawer) {
        view.selectedDrawer = d;
        context.repaint();
    }
    // Measured from the card's own left edge, so one set of bounds serves all four cards: x 330 on
    // card 1 is 330 - 315 = 15.
    const float dx = x - (kCardLeft + kCardStep * float(d));
    // False without a plug-in, which also keeps the clearDrawer call below from using a null core.
    const bool holdsPreset = context.core != nullptr && context.core->drawerContents(d).holdsPreset();
    if (dx > 201.0f && y < 574.0f) { // the on lamp
        if (holdsPreset) {
            const int on = drawerSetting(d, kDrawerOn);
            context.setSetting(on, isOn(context.settingValue(on)) ? 0.0f : 1.0f);
        }
        return;
    }
    // The arrows' bounds exclude y 590 and 608, which belong to the octave value between them.
    if (dx <= 199.0f && dx < 28.0f && y > 574.0f && y < 590.0f) {
        octaveStep(d, +1);
        return;
    }
    if (dx <= 199.0f && dx < 28.0f && y > 608.0f && y < 624.0f) {
        octaveStep(d, -1);
        return;
    }
    if (dx > 199.0f && y > 576.0f && y < 596.0f) { // the clear mark
        if (holdsPreset) {
            context.core->clearDrawer(d);
            context.report("Szufladka " + std::to_string(d + 1) + " — pusta.");
        }
        return;
    }
    if (dx < 28.0f && y >= 590.0f && y <= 608.0f) { // the octave value
        if (context.isDoubleClick(kOctaveValueTarget + d)) {
            context.setSetting(drawerSetting(d, kOctaveShift), 0.0f);
            context.report(describeOctave(context.settingsView(), d));
        }
        return;
    }
    const bool onTrack = dx > 86.0f && dx < 185.0f;
    const int slider = onTrack && y > 634.0f && y < 652.0f ? 0 : onTrack && y > 664.0f && y < 682.0f ? 1 : -1;
    if (slider >= 0) {
        const int setting = drawerSetting(d, slider == 0 ? kDrawerVolume : kDrawerPan);
        // A double-click resets to full volume or centre pan and starts no drag.
        if (context.isDoubleClick(kDrawerSliderTarget + 2 * d + slider)) {
            context.setSetting(setting, slider == 0 ? 1.0f : 0.0f);
            context.repaint();
            return;
        }
        // The three drag fields must be set before sliderAt, which reads them; calling it at once
        // makes the slider jump to the pressed point.
        view.dragMode = kDragDrawerSlider;
        view.dragSetting = setting;
        view.dragDrawer = d;
        sliderAt(x);
        return;
    }
    if (y > 688.0f && y < 712.0f) { // the keyboard-half buttons
        // The card is split at 111.5, half its width.
        const int half = drawerSetting(d, dx > 111.5f ? kRightHalf : kLeftHalf);
        context.setSetting(half, isOn(context.settingValue(half)) ? 0.0f : 1.0f);
        context.report("Szufladka " + std::to_string(d + 1) + ": "
                       + splitText(isOn(context.settingValue(drawerSetting(d, kLeftHalf))),
                                   isOn(context.settingValue(drawerSetting(d, kRightHalf)))));
    }
}

void DrawersModel::sliderAt(float x)
{
    ViewState& view = context.view;
    // On card 1 the track starts at 180 + 235 = 415, so x 450.5 gives 35.5 / 71 = 0.5. Positions
    // past either end are held at 0 or 100 percent.
    const float t = (x - (kSliderStart + kCardStep * float(view.dragDrawer))) / kSliderLength;
    const double percent = t >= 1.0f ? 100.0 : t > 0.0f ? 100.0 * double(t) : 0.0;
    const bool pan = view.dragSetting % kSettingsPerDrawer == kDrawerPan;
    // Both kinds snap to the whole steps that the cards show: 75 percent is volume 0.75, or pan
    // 0.02 * 25 = 0.5, shown as "P25".
    const float value = pan ? float(0.02 * std::round(percent - 50.0)) : float(0.01 * std::round(percent));
    context.setSetting(view.dragSetting, value);
    context.repaint();
}

void DrawersModel::octaveStep(int d, int step)
{
    const int setting = drawerSetting(d, kOctaveShift);
    // At either limit the value stays put, but the description is still reported.
    const int octave = std::clamp(int(std::trunc(context.settingValue(setting))) + step, kOctaveMin, kOctaveMax);
    context.setSetting(setting, float(octave));
    context.report(describeOctave(context.settingsView(), d));
}

void DrawersModel::drop()
{
    const ViewState& view = context.view;
    const int d = cardAt(view.pointerX, view.pointerY);
    if (d >= 0 && view.dragItem >= 0)
        assignToDrawer(d, view.selectedList, view.dragItem);
}

void DrawersModel::assignToDrawer(int d, int list, int index)
{
    // Lists 1 to bankCount are banks, while the core counts banks from 0, hence list - 1 below.
    if (context.core == nullptr || list < 1 || list > context.core->bankCount())
        return;
    std::string failure;
    const std::string prefix = "Szufladka " + std::to_string(d + 1) + ": ";
    if (!context.core->assignDrawer(d, list - 1, index, &failure)) {
        // The bank's samples could not be had: reported as every other failure of a bank.
        context.report("✖ " + context.core->bankRow(list - 1).fileName + ": " + failure + ".");
        return;
    }
    context.setSetting(drawerSetting(d, kDrawerOn), 1.0f);
    context.view.selectedDrawer = d;
    context.report(prefix + context.core->drawerContents(d).presetName);
}

std::string DrawersModel::volumeText(float volume)
{
    return std::to_string(int(std::round(100.0 * double(volume))));
}

std::string DrawersModel::panText(float pan)
{
    // Tested after rounding, so a pan of -0.009 gives 0 and reads as centre rather than "L0".
    const int q = int(std::round(50.0 * double(pan)));
    if (q == 0)
        return "Ś";
    return (q < 0 ? "L" : "P") + std::to_string(std::abs(q));
}

std::string DrawersModel::octaveText(float shift)
{
    const int octave = int(std::trunc(shift));
    return (octave >= 1 ? "+" : "") + std::to_string(octave);
}

const char* DrawersModel::splitText(bool leftHalf, bool rightHalf)
{
    // Equal flags, both on or both off, are worded as the whole keyboard.
    if (leftHalf == rightHalf)
        return "cała klawiatura";
    return leftHalf ? "lewa strona (poniżej c¹)" : "prawa strona (od c¹ w górę)";
}

} // namespace wenola
