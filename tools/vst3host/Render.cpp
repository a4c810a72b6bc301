#include "Render.hpp"

#include "MidiRender.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wenola::host {

bool renderNote(PluginInstance& instance, const NoteRender& job, std::vector<std::vector<float>>& channels,
                std::string& error)
{
    const auto totalFrames = int64_t(std::llround(job.seconds * job.sampleRate));
    const auto key = uint8_t(job.key);
    const std::vector<TimedMidi> messages = {{0, 0x90, key, uint8_t(job.velocity)}, {totalFrames / 2, 0x80, key, 0}};
    return renderMidi(instance, messages, {job.sampleRate, job.blockFrames, totalFrames, 0.0}, channels, error);
}

std::string describeRender(const std::vector<std::vector<float>>& channels, double sampleRate)
{
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (const float sample : channel)
            peak = std::max(peak, std::fabs(sample));
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    char text[160];
    if (peak > 0.0f)
        std::snprintf(text, sizeof text, "%zu frames, %zu channels, %.3f s, peak %.1f dBFS", frames, channels.size(),
                      double(frames) / sampleRate, 20.0 * std::log10(double(peak)));
    else
        std::snprintf(text, sizeof text, "%zu frames, %zu channels, %.3f s, silent", frames, channels.size(),
                      double(frames) / sampleRate);
    return text;
}

} // namespace wenola::host
