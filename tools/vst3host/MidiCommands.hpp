// The host's MIDI commands: render-midi (a MIDI file played through a plug-in with a given
// state, written as a WAV file) and make-midi (the project's generated pieces). Each takes
// the words after the command name and returns the tool's exit status.
#pragma once

#include <string>
#include <vector>

namespace wenola::host {

extern const char* const midiCommandsHelp;

int commandRenderMidi(const std::vector<std::string>& words);
int commandMakeMidi(const std::vector<std::string>& words);

} // namespace wenola::host
