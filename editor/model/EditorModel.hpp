// Everything the editor does that is not pixels: the view state, and the pointer, wheel,
// keyboard and idle events turned into actions on the plug-in, one panel model each. The
// window converts the framework's events to canvas units, forwards them here and paints from
// the state; tests drive the same calls with synthetic events. Editor thread only.
#pragma once

#include "editor/model/BrowserModel.hpp"
#include "editor/model/ControlsModel.hpp"
#include "editor/model/DrawersModel.hpp"
#include "editor/model/EditorContext.hpp"
#include "editor/model/FrameSchedule.hpp"
#include "editor/model/KeyboardModel.hpp"
#include "editor/model/ViewState.hpp"
#include "plugin/InstrumentCore.hpp"

#include <string>

namespace wenola {

// The two web pages of the header buttons, below the maker's site.
constexpr const char* kSamplerPagePath = "/wenola-midi/sampler-midi.html";
constexpr const char* kBanksPagePath = "/wenola-midi/banki/";

class EditorModel : public ViewState {
public:
    // core may be null: every reader then answers defaults and every writer does nothing.
    // Animation time and frame pacing read clock.
    EditorModel(InstrumentCore* core, EditorWindowLink& window, SecondsClock clock = steadySeconds);
    EditorModel(const EditorModel&) = delete;
    EditorModel& operator=(const EditorModel&) = delete;

    // Framework events in canvas units; each returns true when it consumed the event.
    bool mouseButton(int button, bool press, const PointerInput& at); // button 1 = left
    bool motion(const PointerInput& at);
    bool scroll(const PointerInput& at, float deltaY);
    bool keyboard(bool press, uint32_t key, uint32_t modifiers);
    bool characterInput() const { return typing; } // characters are taken while typing
    // One idle tick: the animations moved on by the time since the last one, the meters, and a
    // repaint when the picture differs from the one last painted and a frame is due.
    void idleTick();
    // The window painted a frame from the state shown, taken as the frame began: what changes
    // while it paints differs from it and is painted by a later frame, never lost.
    void painted(const PaintSnapshot& shown);
    // What the picture shows now.
    PaintSnapshot snapshot() const;
    // The same into s, reusing its storage (an idle tick takes one every time).
    void snapshotInto(PaintSnapshot& s) const;
    // The bank file dialog's answer (null or empty when cancelled).
    void bankFileChosen(const char* utf8Path);

    float settingValue(int index) const { return context.settingValue(index); }
    void setSetting(int index, float value) { context.setSetting(index, value); }
    // The name in the header's bank box: the selected entry's, or "—".
    std::string headerName() const;
    // What drawer 0..3 holds (empty without a plug-in).
    DrawerContents drawer(int d) const;
    // A key or the audition sounded in the last block.
    bool playing() const;
    // Keeps both lists' first visible rows within their lists; the window calls it before
    // every paint, as the lists may have shrunk since.
    void clampScrolls();

    EditorContext context;
    DrawersModel drawers;
    BrowserModel browser;
    ControlsModel controls;
    KeyboardModel keyboardPanel;

private:
    // Whether the Aura screens run: shown on the main page with the Aura panel on.
    bool auraScreensRun() const;

    SecondsClock wallClock;
    double openedSeconds = 0.0;
    double lastTickSeconds = 0.0;
    FramePacer pacer;
    PaintSnapshot lastPainted;
    PaintSnapshot tickSnapshot; // what the last idle tick saw, kept for its storage

    bool press(const PointerInput& at);
    void release();
    void trackHover(float x, float y);
};

} // namespace wenola
