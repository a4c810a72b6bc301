// When the editor paints. Every idle tick the model takes a small snapshot of what the picture
// shows (view state, the instance's values as the painters read them, hover, lit meter lamps,
// the animations' phases) and compares it with the picture last painted; a frame is asked for
// only when they differ, at most kFastestFramesPerSecond, and at most kAmbientFramesPerSecond
// when only the ambient animations (the Aura screens, the fan) moved. An editor left alone with
// nothing moving paints nothing at all.
//
// Animation time is the wall clock, read through a SecondsClock so tests can drive it.
//
// Editor thread only.
#pragma once

#include "common/Settings.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wenola {

// Seconds on a clock that never goes back; only differences count.
using SecondsClock = std::function<double()>;
double steadySeconds(); // the process's monotonic clock

constexpr double kFastestFramesPerSecond = 60.0;
constexpr double kAmbientFramesPerSecond = 30.0;

// What one picture shows. The ambient part moves by itself all the time; the rest changes only
// when something happens.
struct PaintSnapshot {
    // The page and the view.
    float flipPhase = 0.0f;
    bool infoShown = false;
    std::array<int32_t, 13> view{}; // selections, scrolls, hover, drag, mouse key
    float draggedLabelX = 0.0f, draggedLabelY = 0.0f; // the pointer while a sound is dragged
    bool typing = false;
    bool caretShown = false;
    std::string typedName;
    std::string status;
    // The instance, as the painters read it.
    std::array<float, kSettingCount> settings{};
    std::array<uint32_t, 4> keysShown{}; // key k: bit k % 32 of word k / 32
    bool playing = false;
    uint32_t meterLamps = 0; // lit lamps, row r of column c: bit 6c + r
    std::array<float, 2> wheelMarkers{}; // the tops of the pitch and modulation wheels' markers
    std::array<int32_t, 2 + kDrawerCount> counts{}; // bank rows, items, the drawers' preset indices
    std::vector<std::string> texts; // header name, visible list rows, the drawers' presets
    // Ambient: the phases of the animations that run by themselves, 0 when not shown.
    float screenClock = 0.0f;
    float fanClock = 0.0f;

    bool samePicture(const PaintSnapshot& other) const; // all but the ambient phases
    bool sameAmbient(const PaintSnapshot& other) const;
};

// Paces frames with two token buckets filled by the clock: one at the fastest frame rate for any
// change, one at the ambient rate for frames asked only by the ambient animations. Each holds at
// most kFrameBurst tokens, so ticks that come a little faster or slower than frames never halve
// the rate; a frame takes one token from each.
class FramePacer {
public:
    static constexpr double kFrameBurst = 2.0;

    // Whether a frame with these differences from the last painted picture may be painted now.
    bool frameDue(double nowSeconds, bool pictureChanged, bool ambientChanged);
    // A frame was painted (asked for by a tick or by an event).
    void painted(double nowSeconds);

private:
    void refill(double nowSeconds);

    double lastSeconds = 0.0;
    bool started = false;
    double frameTokens = kFrameBurst;
    double ambientTokens = kFrameBurst;
};

} // namespace wenola
