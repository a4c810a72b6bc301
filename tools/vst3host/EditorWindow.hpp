// The plug-in's editor opened in an X11 window (a Win32 window on Windows) as hosts embed it,
// with a plug frame (resize requests) that also offers the run loop the editor's timers and file
// descriptors live on. `editor-shot` runs a number of idle ticks and saves the window as a
// picture; `editor-open` only ticks and closes it (on Windows too); `editor-play`
// (EditorScript.hpp) drives the open window with real X input through the XTest extension.
// Pictures are Linux only: under wine the editor's OpenGL child window shows nothing. Pointer
// input reaches the editor on both systems (XTest on Linux, the window messages a click makes on
// Windows); key input is Linux only.
#pragma once

#include "PluginInstance.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wenola::host {

enum class EditorResult { Saved, Done, NoEditor, NoDisplay, Failed };

struct EditorShot {
    EditorResult result = EditorResult::Failed;
    std::string message;
    int width = 0;
    int height = 0;
    int timersRegistered = 0;
};

// An open editor window, handed to the code that drives it. Positions are window pixels.
class EditorDriver {
public:
    virtual ~EditorDriver() = default;
    // Idle ticks of the host's run loop: ready descriptors, every timer, our window's events.
    virtual void tick(int count) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The window's pixels, RGB rows from the top; empty when they cannot be read.
    virtual std::vector<uint8_t> pixels() = 0;
    // Real input through the X server (XTest), delivered to whatever window is under the
    // pointer, as a user's would be. False when the server lacks XTest or the key is unknown.
    virtual bool movePointer(int x, int y) = 0;
    virtual bool button(int number, bool press) = 0;
    virtual bool key(const std::string& keysymName, bool press) = 0;
    // Whether the editor made a window of its own inside the host's window.
    virtual bool editorHasWindow() = 0;
    // Where the keyboard focus is: "editor" (the editor's window or one inside it), "host" (the
    // host's window itself) or "elsewhere".
    virtual std::string focusHolder() = 0;
    // The host's window takes the keyboard focus, as when the user clicks the host around the
    // editor.
    virtual void focusHost() = 0;
};

// Opens the editor, runs body on it, closes it. body returns false with a message to fail.
// Runs on the caller's thread, which acts as the host's user-interface thread. NoEditor
// ("no editor") when the controller has none, even where there is no display.
struct EditorRun {
    EditorResult result = EditorResult::Failed;
    std::string message;
    int timersRegistered = 0;
};
EditorRun runEditor(PluginInstance& instance, const std::function<bool(EditorDriver&, std::string&)>& body);

// Runs on the caller's thread, which acts as the host's user-interface thread. Asks the
// controller for its editor first, so a plug-in without one answers NoEditor ("no editor")
// even where there is no display.
EditorShot photographEditor(PluginInstance& instance, const std::string& path, int ticks);

// The editor opened, ticked and closed again without a picture (Done, "WxH opened and closed");
// Failed when the editor made no window of its own.
EditorRun openAndCloseEditor(PluginInstance& instance, int ticks);

} // namespace wenola::host
