// The `editor-shot` and `editor-open` commands: the plug-in's editor opened in an X11 window
// (a Win32 window on Windows) as hosts embed it, with a plug frame (resize requests) that also
// offers the run loop the editor's timers and file descriptors live on; after a number of idle
// ticks the window is saved as a picture (Linux only) or just closed again.
#pragma once

#include "PluginInstance.hpp"

#include <string>

namespace wenola::host {

enum class EditorResult { Saved, Opened, NoEditor, NoDisplay, Failed };

struct EditorShot {
    EditorResult result = EditorResult::Failed;
    std::string message;
    int width = 0;
    int height = 0;
    int timersRegistered = 0;
};

// Runs on the caller's thread, which acts as the host's user-interface thread. Asks the
// controller for its editor first, so a plug-in without one answers NoEditor ("no editor")
// even where there is no display. With an empty path nothing is photographed: the editor is
// created, attached, ticked and removed (Opened).
EditorShot photographEditor(PluginInstance& instance, const std::string& path, int ticks);

} // namespace wenola::host
