// The instrument in each plug-in format behind one small interface, so the tests that compare
// formats run one table: VST3 through our VST3 host, LV2 through lilv, CLAP through our CLAP
// host. Each player holds one fresh instance at 48000 Hz with blocks of at most 512 frames.
#pragma once

#include "MidiRender.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wenola::test {

enum class Format { Vst3, Lv2, Clap };
const char* formatName(Format format);

constexpr double kPlayerRateHz = 48000.0;
constexpr int kPlayerBlockFrames = 512;

// What a project keeps of the instrument in any format: the three state texts ("banki",
// "szuflady", "ustawienia") and the host parameter "Głośność" (0..100).
struct ProjectState {
    std::map<std::string, std::string> texts;
    double volume = 0.0;
};

class FormatPlayer {
public:
    virtual ~FormatPlayer() = default;
    // Hands the state to the instance as the format's host restores a project.
    virtual bool restore(const ProjectState& state, std::string& error) = 0;
    // The state as the format's host saves it into a project.
    virtual bool save(ProjectState& state, std::string& error) = 0;
    // Plays the messages (controllers as the format carries them) into channels.
    virtual bool render(const std::vector<host::TimedMidi>& messages, const host::MidiRenderJob& job,
                        std::vector<std::vector<float>>& channels, std::string& error) = 0;
};

// Processes one block of a running instance; false when the plug-in fails.
using ProcessBlock = std::function<bool(const std::vector<host::TimedMidi>& messages)>;

// Processes a block with notes and the three controllers (pedal, all notes off, all sound off)
// once to warm up, then a few more times each counting heap allocations and frees on this
// thread: the audio path must make none. Expects through GoogleTest.
void expectBlocksAllocateNothing(const ProcessBlock& process);

// Whether the format's plug-in and its host were built; reason says what is missing (to skip).
bool formatBuilt(Format format, std::string& reason);
// A player for the format's built plug-in; null with the reason when it fails to load.
std::unique_ptr<FormatPlayer> openPlayer(Format format, std::string& reason);

} // namespace wenola::test
