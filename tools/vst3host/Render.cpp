#include "Render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wenola::host {

bool renderNote(PluginInstance& instance, const NoteRender& job, std::vector<std::vector<float>>& channels,
                std::string& error)
{
    if (instance.setupProcessing(job.sampleRate, job.blockFrames) != V3_OK) {
        error = "the processor refused the processing set-up";
        return false;
    }
    if (instance.setActive(true) != V3_OK || instance.setProcessing(true) != V3_OK) {
        error = "the plug-in refused to start processing";
        return false;
    }
    const auto totalFrames = int64_t(std::llround(job.seconds * job.sampleRate));
    const int64_t releaseFrame = totalFrames / 2;
    channels.assign(std::size_t(instance.outputChannels()), std::vector<float>(std::size_t(totalFrames), 0.0f));

    ProcessBlock block;
    for (int64_t start = 0; start < totalFrames; start += job.blockFrames) {
        const auto frames = int32_t(std::min<int64_t>(job.blockFrames, totalFrames - start));
        block.clear();
        if (start == 0)
            block.noteOn(0, 0, int16_t(job.key), job.velocity);
        if (releaseFrame >= start && releaseFrame < start + frames)
            block.noteOff(int32_t(releaseFrame - start), 0, int16_t(job.key));
        if (instance.process(block, frames) != V3_OK) {
            error = "processing failed at frame " + std::to_string(start);
            return false;
        }
        for (std::size_t c = 0; c < channels.size(); ++c)
            std::copy_n(instance.output(int32_t(c)), frames, channels[c].begin() + start);
    }
    instance.setProcessing(false);
    instance.setActive(false);
    return true;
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
