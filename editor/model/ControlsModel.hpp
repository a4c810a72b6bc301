// The sound control panels: the selected drawer's colour section (switch, brightness and
// resonance knobs, four equaliser sliders, bass cut), the Aura (switch, reverb knob, the space
// and echo screens, the echo interval slider) and the output (meter, volume knob). Presses,
// value drags, the wheel and the descriptions that follow every change. Editor thread only.
#pragma once

#include "editor/model/EditorContext.hpp"

#include <string>

namespace wenola {

// The meter's six rows from the top and the level (dB) at which each lights.
constexpr int kMeterRows = 6;
constexpr float kMeterThresholdsDb[kMeterRows] = {-1.0f, -4.0f, -8.0f, -14.0f, -22.0f, -32.0f};
constexpr float kMeterFallDbPerSecond = 60.0f;

// The equaliser band labels' centres: under their sliders (x 106, 152, 198, 244), the middle two
// 2 units further out, so "środek" and "góra" keep a gap between them at the smallest window.
constexpr float kEqLabelXs[4] = {106.0f, 150.0f, 200.0f, 244.0f};
constexpr float kEqLabelSize = 13.0f;

// The sound model switch in the sampler unit's top left, across from its "midi" lamp: a lamp and
// the label kSoundModelLabel beside it. A press anywhere on either turns it; the area holds the
// label at every window size.
constexpr float kSoundModelLampX = 398.0f;
constexpr float kSoundModelLabelX = 410.0f;
constexpr float kSoundModelRowY = 152.0f;
constexpr float kSoundModelLabelSize = 15.0f;
constexpr CanvasRect kSoundModelSwitch{386.0f, 140.0f, 146.0f, 24.0f};

constexpr float kEchoSliderLeft = 1014.0f; // the echo interval slider's track
constexpr float kEchoSliderRight = 1064.0f;

// Idle ticks without a wheel notch after which a wheel gesture on the volume ends (about 0.3 s
// at the framework's usual idle rate).
constexpr int32_t kWheelGestureTicks = 8;

class ControlsModel {
public:
    explicit ControlsModel(EditorContext& context) : context(context) {}

    // A press at the point on one of the panels' controls; false when none is there.
    bool press(float x, float y);
    // Pointer motion during a value drag (modes 1 to 4).
    void drag(float x, float y, bool fine);
    // The end of a value drag.
    void release();
    // One idle tick: a wheel gesture on the volume ends once the wheel has rested long enough.
    void idleTick();
    // Ends an open volume gesture (the window closes).
    void endVolumeGesture();
    // One wheel notch (+1 away from the user, -1 towards) at the point; false when no control
    // is there.
    bool wheel(float x, float y, int step);

    void toggleColour();
    void toggleBassCut();
    void toggleAura();
    void toggleSoundModel();
    // The pointer came to rest on the sound model switch: the status line says what it does.
    void hoverSoundModel();
    // The echo interval slider at a position 0..1 (logarithmic from 60 to 1000 ms).
    void setEchoPosition(double position);
    // Where the slider stands for an interval in ms.
    static double echoPosition(float intervalMs);

    // The meter elapsedSeconds after its last reading: it follows rises at once and falls by
    // kMeterFallDbPerSecond.
    static float meterAfter(float meterDb, float peak, float elapsedSeconds);
    static bool meterRowLit(int row, float meterDb) { return kMeterThresholdsDb[row] <= meterDb; }

    // The status text for a setting's new value.
    std::string describe(int setting) const;

private:
    // Knobs, equaliser sliders and screens share one gesture: a double-click resets the value,
    // a single press starts a drag.
    void valuePress(int32_t target, int setting, int32_t mode, float resetValue, float y);
    void changeBy(int setting, float delta);
    void beginVolumeGesture();

    EditorContext& context;
};

} // namespace wenola
