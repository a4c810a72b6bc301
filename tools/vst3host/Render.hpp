// Offline rendering through a plug-in instance: one note held for half the length, the
// output gathered block by block.
#pragma once

#include "PluginInstance.hpp"

#include <string>
#include <vector>

namespace wenola::host {

struct NoteRender {
    double seconds = 2.0;
    int key = 60;
    int velocity = 100;
    double sampleRate = 48000.0;
    int blockFrames = 512;
};

// Sets up, activates and processes the instance; channels receives the whole output.
bool renderNote(PluginInstance& instance, const NoteRender& job, std::vector<std::vector<float>>& channels,
                std::string& error);

} // namespace wenola::host
