// The `editor-play` command's script: real pointer and key input played into an open editor
// window, idle ticks, pictures and pixel readings at chosen points. One step per line; "#"
// starts a comment. Positions are window pixels, or canvas units of the editor's 1200-unit-wide
// canvas when written with a "u" suffix (200u = 150 pixels in a 900-pixel window).
//
//   ticks N                     N idle ticks
//   wait MS                     MS milliseconds of wall-clock time pass, then two idle ticks
//                               (for answers from other processes)
//   move X Y                    pointer to (X, Y)
//   press [B] / release [B]     mouse button B (default 1: left; 3: right)
//   click X Y [B]               move, press, release
//   drag X0 Y0 X1 Y1 [STEPS] [B]  press at the start, move there in STEPS steps (default 10), release
//   key NAME down|up            an X key (keysym name: a, Shift_L, Return)
//   shot PATH                   the window as PNG (PPM when PATH ends in .ppm)
//   pixel X Y                   prints "pixel X Y = R G B"
//   focus                       prints "focus editor", "focus host" or "focus elsewhere"
//   focus host                  the host's window takes the keyboard focus
//   automate ID VALUE           the host moves parameter ID to the normalised VALUE, as its
//                               automation would (controller and processor; needs audio)
//
// Every input step is followed by two idle ticks so the editor has seen it.
#pragma once

#include "EditorWindow.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace wenola::host {

struct ScriptStep {
    std::string verb;
    std::vector<std::string> words;
    int line = 0;
};

// Parses the script; false with the faulty line's number and reason in error.
bool parseEditorScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);

// Plays the steps on an open editor, writing what they print to out. False with a reason.
// Processes FRAMES frames of audio through the instance and prints what came out; false with a
// message when it cannot. Given to the player by the command that owns the instance.
using ScriptAudio = std::function<bool(int frames, std::ostream& out, std::string& error)>;

// Moves a parameter as the host's automation would; false with a message when it cannot.
using ScriptAutomation = std::function<bool(uint32_t id, double normalised, std::string& error)>;

bool playEditorScript(EditorDriver& driver, const std::vector<ScriptStep>& steps, std::ostream& out,
                      std::string& error, const ScriptAudio& audio = {}, const ScriptAutomation& automate = {});

} // namespace wenola::host
