/*
 * Turns a single-note job into a note-on at frame 0 and a note-off halfway, then leaves set-up and
 * processing to renderMidi.
 */
#include "Render.hpp"

#include "MidiRender.hpp"

#include <cmath>

namespace wenola::host {

bool renderNote(PluginInstance& instance, const NoteRender& job, std::vector<std::vector<float>>& channels,
                std::string& error)
{
    // With the defaults, 2.0 s at 48000 Hz gives 96000 frames and a release at 48000.
    const auto totalFrames = int64_t(std::llround(job.seconds * job.sampleRate));
    const auto key = uint8_t(job.key);
    const std::vector<TimedMidi> messages = {{0, 0x90, key, uint8_t(job.velocity)}, {totalFrames / 2, 0x80, key, 0}};
    return renderMidi(instance, messages, {job.sampleRate, job.blockFrames, totalFrames, 0.0}, channels, error);
}

} // namespace wenola::host
