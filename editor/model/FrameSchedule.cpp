/*
 * Decides whether a changed picture may be painted now. Comparing two snapshots gives two answers,
 * and the pacer weighs them against two token counts refilled from the caller's clock readings.
 * Asking whether a frame is due spends no token; reporting a painted one does, so every paint must
 * be reported.
 */
#include "editor/model/FrameSchedule.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace wenola {

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool PaintSnapshot::samePicture(const PaintSnapshot& o) const
{
    const auto tied = [](const PaintSnapshot& s) {
        // Fields are compared through references, without copies; one left out here would change
        // without counting as a difference.
        return std::tie(s.flipPhase, s.infoShown, s.view, s.draggedLabelX, s.draggedLabelY, s.typing, s.caretShown,
                        s.typedName, s.status, s.settings, s.keysShown, s.playing, s.meterLamps, s.wheelMarkers,
                        s.counts, s.texts);
    };
    return tied(*this) == tied(o);
}

bool PaintSnapshot::sameAmbient(const PaintSnapshot& o) const
{
    return screenClock == o.screenClock && fanClock == o.fanClock;
}

void FramePacer::refill(double nowSeconds)
{
    if (!started) {
        started = true;
        lastSeconds = nowSeconds;
    }
    const double elapsed = std::max(0.0, nowSeconds - lastSeconds);
    lastSeconds = std::max(lastSeconds, nowSeconds);
    frameTokens = std::min(kFrameBurst, frameTokens + elapsed * kFastestFramesPerSecond);
    ambientTokens = std::min(kFrameBurst, ambientTokens + elapsed * kAmbientFramesPerSecond);
}

bool FramePacer::frameDue(double nowSeconds, bool pictureChanged, bool ambientChanged)
{
    refill(nowSeconds);
    if (frameTokens < 1.0)
        return false;
    return pictureChanged || (ambientChanged && ambientTokens >= 1.0);
}

void FramePacer::painted(double nowSeconds)
{
    refill(nowSeconds);
    // Frames that events asked for count too, down to one frame's debt, so a burst of them
    // delays the next animation frame a little and never for long.
    frameTokens = std::max(-1.0, frameTokens - 1.0);
    // No debt here: from 0, 1/30 s earns the whole token an ambient frame needs.
    ambientTokens = std::max(0.0, ambientTokens - 1.0);
}

} // namespace wenola
