/*
 * Turns pointer input on the sound controls into setting changes and a status text for each. A
 * press either flips a switch at once or stores the drag's mode, setting and start in
 * context.view, from which drag computes values until release closes the drag. Two settings need
 * more than a write: output volume changes from the knob are wrapped in a begin and end gesture
 * for the host, and changes of the space end in refreshRoom on the core. Wheel moves have no
 * release, so idleTick ends their volume gesture. Drawer controls act on the selected drawer.
 */
#include "editor/model/ControlsModel.hpp"

#include "plugin/InstrumentCore.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {
constexpr int32_t kEqSliderTarget = 2000;
constexpr int32_t kSpaceScreenTarget = 3000;
constexpr int32_t kEchoScreenTarget = 3001;
constexpr int32_t kEchoSliderTarget = 4000;
// The setting number is added, so each knob has its own double-click target, 5065 for the shared
// reverb; brightness and resonance also differ from drawer to drawer.
constexpr int32_t kKnobTarget = 5000;

constexpr float kKnobRadius = 32.0f;
constexpr float kEqSliderXs[4] = {106.0f, 152.0f, 198.0f, 244.0f};
// The slider centres are 46 apart, so 10 units between neighbours belong to no slider: x = 129
// lies 23 from both 106 and 152.
constexpr float kEqHalfWidth = 18.0f;
constexpr CanvasRect kColourSwitch{94, 168, 44, 44};
constexpr CanvasRect kBassCutButton{276, 326, 34, 24};
constexpr CanvasRect kAuraSwitch{920, 174, 44, 44};
constexpr CanvasRect kSpaceScreen{888, 256, 228, 84};
constexpr CanvasRect kEchoScreen{888, 350, 228, 84};
constexpr CanvasRect kEchoSliderArea{1008, 446, 62, 20};
constexpr float kReverbKnob[2] = {1052.0f, 188.0f};
constexpr float kVolumeKnob[2] = {1090.0f, 664.0f};
constexpr float kBrightnessKnob[2] = {198.0f, 180.0f};
constexpr float kResonanceKnob[2] = {278.0f, 180.0f};

// Pointer travel (canvas units) over a control's whole range, and with Shift for fine moves.
constexpr float kKnobTravel = 150.0f, kKnobFineTravel = 600.0f;
constexpr float kEqTravel = 120.0f, kEqFineTravel = 400.0f;
constexpr float kScreenTravel = 140.0f, kScreenFineTravel = 500.0f;
// Wheel steps.
constexpr float kKnobWheelStep = 0.03f;
// From the middle value 0.5, 24 notches reach either end.
constexpr float kEqWheelStep = 1.0f / 48.0f;
constexpr float kScreenWheelStep = 0.04f;

constexpr float kEqResetValue = 0.5f;
constexpr float kScreenResetValue = 0.0f;
constexpr double kEchoResetPosition = 0.65; // about 374 ms
constexpr double kEchoShortestMs = 60.0, kEchoLongestMs = 1000.0;

bool near(float x, float y, const float centre[2])
{
    return std::hypot(x - centre[0], y - centre[1]) < kKnobRadius;
}


// The equaliser slider 0..3 under the point, or -1.
int eqSliderAt(float x, float y)
{
    if (!(y > 300.0f && y < 384.0f))
        return -1;
    for (int b = 0; b < 4; ++b)
        if (std::fabs(x - kEqSliderXs[b]) < kEqHalfWidth)
            return b;
    return -1;
}
} // namespace

std::string ControlsModel::describe(int setting) const
{
    const SettingsView settings = context.settingsView();
    if (setting == kSpace)
        return describeSpace(settings);
    if (setting == kEchoAmount)
        return describeEcho(settings);
    // Setting 26 is drawer 1, k = 10, so band 1 of that drawer. Space and echo amount were
    // answered above; what is left falls through to the general text.
    if (setting < kDrawerCount * kSettingsPerDrawer) {
        const int k = setting % kSettingsPerDrawer;
        if (k >= kEqBass && k <= kEqShine)
            return describeEqBand(settings, setting / kSettingsPerDrawer, k - kEqBass);
    }
    return describeSetting(settings, setting);
}

// The countdown is cleared even when a gesture is already open, so a drag that starts soon after a
// wheel move takes that gesture over and idleTick cannot end it midway. The flag keeps the host
// from getting a second begin.
void ControlsModel::beginVolumeGesture()
{
    context.view.wheelGestureTicks = 0;
    if (context.view.volumeGestureOpen || context.core == nullptr)
        return;
    context.view.volumeGestureOpen = true;
    context.window.volumeGesture(true);
}

// Does nothing when no gesture is open, so each begin sent to the host gets one end.
void ControlsModel::endVolumeGesture()
{
    context.view.wheelGestureTicks = 0;
    if (!context.view.volumeGestureOpen)
        return;
    context.view.volumeGestureOpen = false;
    context.window.volumeGesture(false);
}

void ControlsModel::idleTick()
{
    // A count of 0 means no wheel gesture is waiting, and it is not decremented. A count of 3 ends
    // the gesture on the third tick.
    if (context.view.wheelGestureTicks > 0 && --context.view.wheelGestureTicks == 0)
        endVolumeGesture();
}

// Starts a drag, or on a double click resets the value and starts none. The volume gesture opens
// before the value can change, so the host sees the change inside it.
void ControlsModel::valuePress(int32_t target, int setting, int32_t mode, float resetValue, float y)
{
    // The volume's gestures reach the host: a drag from press to release, a reset by itself.
    if (setting == kOutputVolume)
        beginVolumeGesture();
    if (context.isDoubleClick(target)) {
        context.setSetting(setting, resetValue);
        // A reset sets no drag mode, so release will not refresh the room for it; it has to happen
        // here.
        if (setting == kSpace && context.core != nullptr)
            context.core->refreshRoom();
        context.report(describe(setting));
        if (setting == kOutputVolume)
            endVolumeGesture();
        return;
    }
    ViewState& view = context.view;
    view.dragMode = mode;
    view.dragSetting = setting;
    view.dragStartY = y;
    // The value at the press is kept because drag adds the whole distance from the press to it,
    // not the step since the last motion.
    view.dragStartValue = context.settingValue(setting);
}

// True means the press was taken, which holds for switches too, although they start no drag.
bool ControlsModel::press(float x, float y)
{
    const int d = context.view.selectedDrawer;
    if (kSoundModelSwitch.contains(x, y)) {
        toggleSoundModel();
        return true;
    }
    if (kColourSwitch.contains(x, y)) {
        toggleColour();
        return true;
    }
    if (kBassCutButton.contains(x, y)) {
        toggleBassCut();
        return true;
    }
    if (const int b = eqSliderAt(x, y); b >= 0) {
        // Band 1 of drawer 2 is setting 16 * 2 + 9 + 1 = 42 with target 2001.
        valuePress(kEqSliderTarget + b, drawerSetting(d, kEqBass + b), kDragEqSlider, kEqResetValue, y);
        return true;
    }
    if (kAuraSwitch.contains(x, y)) {
        toggleAura();
        return true;
    }
    if (kSpaceScreen.contains(x, y)) {
        valuePress(kSpaceScreenTarget, kSpace, kDragScreen, kScreenResetValue, y);
        return true;
    }
    if (kEchoScreen.contains(x, y)) {
        valuePress(kEchoScreenTarget, kEchoAmount, kDragScreen, kScreenResetValue, y);
        return true;
    }
    if (x >= 1008.0f && near(x, y, kReverbKnob)) {
        valuePress(kKnobTarget + kSharedReverb, kSharedReverb, kDragKnob, settingInfo(kSharedReverb).defaultValue, y);
        return true;
    }
    if (kEchoSliderArea.contains(x, y)) {
        if (context.isDoubleClick(kEchoSliderTarget)) {
            setEchoPosition(kEchoResetPosition);
            return true;
        }
        // No start value is stored, because this slider follows the pointer's position and not the
        // distance pulled.
        context.view.dragMode = kDragEchoInterval;
        context.view.dragSetting = kEchoIntervalMs;
        drag(x, y, false); // a single click already moves the slider under the pointer
        return true;
    }
    if (x < 888.0f && (near(x, y, kBrightnessKnob) || near(x, y, kResonanceKnob))) {
        // The two knob centres are 80 apart with a radius of 32, so the circles cannot overlap and
        // one test tells them apart.
        const int setting = drawerSetting(d, near(x, y, kBrightnessKnob) ? kBrightness : kResonance);
        valuePress(kKnobTarget + setting, setting, kDragKnob, settingInfo(setting).defaultValue, y);
        return true;
    }
    if (x >= 1008.0f && near(x, y, kVolumeKnob)) {
        valuePress(kKnobTarget + kOutputVolume, kOutputVolume, kDragKnob, settingInfo(kOutputVolume).defaultValue, y);
        return true;
    }
    return false;
}

// Meant for drags begun by press. During a list thumb drag dragSetting is a list id, which would
// be written here as a setting number, so callers must choose by dragMode.
void ControlsModel::drag(float x, float y, bool fine)
{
    ViewState& view = context.view;
    if (view.dragMode == kDragEchoInterval) {
        // The slider runs from x = 1022 to 1056 in steps of 0.01: x = 1039 gives 0.5, and x = 1030
        // gives 0.235, rounded to 0.24.
        const double p = x < 1056.0f ? (double(x) - 1022.0) / 34.0 : 1.0;
        setEchoPosition(p <= 0.0 ? 0.0 : std::round(100.0 * p) / 100.0);
        return;
    }
    float travel = fine ? kKnobFineTravel : kKnobTravel;
    if (view.dragMode == kDragEqSlider)
        travel = fine ? kEqFineTravel : kEqTravel;
    else if (view.dragMode == kDragScreen)
        travel = fine ? kScreenFineTravel : kScreenTravel;
    // Canvas y grows downwards, so pulling up raises the value: a knob at 0.5 pulled up 30 units
    // goes to 0.5 + 30 / 150 = 0.7, or to 0.55 in fine mode. The clamp suits the settings dragged
    // here, which all range from 0 to 1.
    const float value = std::clamp(view.dragStartValue + (view.dragStartY - y) / travel, 0.0f, 1.0f);
    context.setSetting(view.dragSetting, value);
    context.report(describe(view.dragSetting));
}

// Reads dragMode and dragSetting, so it has to run before they are cleared. The room is refreshed
// once here and not at each motion of the drag.
void ControlsModel::release()
{
    if (context.view.dragMode == kDragKnob && context.view.dragSetting == kOutputVolume)
        endVolumeGesture();
    if (context.view.dragMode == kDragScreen && context.view.dragSetting == kSpace && context.core != nullptr)
        context.core->refreshRoom();
}

// For settings ranging from 0 to 1. The wheel has no release, so the room is refreshed at every
// notch.
void ControlsModel::changeBy(int setting, float delta)
{
    context.setSetting(setting, std::clamp(context.settingValue(setting) + delta, 0.0f, 1.0f));
    if (setting == kSpace && context.core != nullptr)
        context.core->refreshRoom();
    context.report(describe(setting));
}

bool ControlsModel::wheel(float x, float y, int step)
{
    const int d = context.view.selectedDrawer;
    const float f = float(step);
    if (x >= 804.0f && (near(x, y, kReverbKnob) || near(x, y, kVolumeKnob))) {
        const bool volume = !near(x, y, kReverbKnob);
        // While the volume knob is being dragged its gesture is already open, and a countdown
        // would let idleTick close it before the release. The notch then just changes the value.
        if (volume && !(context.view.dragMode == kDragKnob && context.view.dragSetting == kOutputVolume)) {
            // Wheel notches close together make one gesture; it ends when the wheel rests.
            beginVolumeGesture();
            // Set after beginVolumeGesture, which clears the count; the other way round the
            // gesture would never time out. Each notch starts the wait anew.
            context.view.wheelGestureTicks = kWheelGestureTicks;
        }
        changeBy(volume ? kOutputVolume : kSharedReverb, kKnobWheelStep * f);
        return true;
    }
    if (x < 394.0f && (near(x, y, kBrightnessKnob) || near(x, y, kResonanceKnob))) {
        changeBy(drawerSetting(d, near(x, y, kBrightnessKnob) ? kBrightness : kResonance), kKnobWheelStep * f);
        return true;
    }
    if (const int b = eqSliderAt(x, y); b >= 0) {
        changeBy(drawerSetting(d, kEqBass + b), kEqWheelStep * f);
        return true;
    }
    if (kSpaceScreen.contains(x, y) || kEchoScreen.contains(x, y)) {
        changeBy(kSpaceScreen.contains(x, y) ? kSpace : kEchoAmount, kScreenWheelStep * f);
        return true;
    }
    return false;
}

void ControlsModel::toggleColour()
{
    const int d = context.view.selectedDrawer;
    const int setting = drawerSetting(d, kColourOn);
    // "on" is the new state, used for both the value and the message. The value is written as
    // exactly 0 or 1, whatever was stored.
    const bool on = !isOn(context.settingValue(setting));
    context.setSetting(setting, on ? 1.0f : 0.0f);
    context.report("Szufladka " + std::to_string(d + 1)
                   + (on ? " — barwa szufladki włączona" : " — barwa szufladki wyłączona (dźwięk jak z silnika)"));
}

void ControlsModel::toggleBassCut()
{
    const int d = context.view.selectedDrawer;
    const int setting = drawerSetting(d, kBassCut);
    const bool on = !isOn(context.settingValue(setting));
    context.setSetting(setting, on ? 1.0f : 0.0f);
    context.report("Szufladka " + std::to_string(d + 1) + " — bez basu: "
                   + (on ? "tak — obcięte poniżej 80 Hz" : "nie"));
}

// Without a core nothing is switched and the message gives the state as it stands. With one, the
// setting is written before the refresh, so the room is worked out after the change.
void ControlsModel::toggleAura()
{
    bool on = isOn(context.settingValue(kAuraOn));
    if (context.core != nullptr) {
        on = !on;
        context.setSetting(kAuraOn, on ? 1.0f : 0.0f);
        context.core->refreshRoom();
    }
    context.report(std::string("Panel (pogłos, przestrzeń, echo): ") + (on ? "włączony" : "wyłączony"));
}

void ControlsModel::toggleSoundModel()
{
    context.setSetting(kSoundModel, isOn(context.settingValue(kSoundModel)) ? 0.0f : 1.0f);
    // The settings are read again after the write, so the text describes the new model.
    context.report(describeSoundModel(context.settingsView()));
}

void ControlsModel::hoverSoundModel()
{
    context.report(soundModelHint(context.settingsView()));
}

// Takes a position from 0 to 1, not milliseconds. The slider's drag and its reset both come
// through here.
void ControlsModel::setEchoPosition(double position)
{
    context.report(setEchoSpeed(context.settingsView(), position));
}

// The scale is logarithmic, so equal ratios of time take equal travel: 60 ms is 0, 1000 ms is 1,
// and about 245 ms, their geometric mean, is 0.5. The interval must be above 0, and one outside 60
// to 1000 gives a position outside 0 to 1.
double ControlsModel::echoPosition(float intervalMs)
{
    return std::log(double(intervalMs) / kEchoShortestMs) / std::log(kEchoLongestMs / kEchoShortestMs);
}

float ControlsModel::meterAfter(float meterDb, float peak, float elapsedSeconds)
{
    // The tiny addend turns silence into -180 dB instead of minus infinity; a peak of 0.1 reads
    // about -20 dB.
    const float level = 20.0f * std::log10(peak + 1e-9f);
    // A louder peak lifts the meter at once, while a quieter one lets it sink at the fixed rate,
    // never below the present level.
    return std::max(meterDb - kMeterFallDbPerSecond * elapsedSeconds, level);
}

} // namespace wenola
