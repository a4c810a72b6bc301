// Offline rendering of MIDI through a plug-in instance: every message reaches the plug-in at
// its exact frame inside the block it falls in, notes as VST3 note events and controllers as
// points of the parameter the plug-in maps them to (as hosts do for VST3 plug-ins).
#pragma once

#include "MidiFile.hpp"
#include "PluginInstance.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wenola::host {

// A channel message at a frame of the whole render.
struct TimedMidi {
    int64_t frame = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// The song's messages at the sample rate; in time order.
std::vector<TimedMidi> timedMessages(const MidiSong& song, double sampleRate);

// Puts MIDI messages into a block the way the instance takes them: note on (velocity 0 is a
// note off) and note off as note events on the message's channel; controllers, channel
// pressure (VST3 controller 128) and pitch bend (129, normalised as value / 16383) as points of
// the parameter the plug-in's MIDI mapping names (controllers it maps nothing to, and all
// other messages, are not sent: VST3 has no other way for them).
class MidiToBlock {
public:
    explicit MidiToBlock(const PluginInstance& instance);
    // False when the message was not sent.
    bool add(ProcessBlock& block, int32_t frame, uint8_t status, uint8_t data1, uint8_t data2);

private:
    static constexpr int channels = 16;
    static constexpr int controllers = 130; // the 128 controllers, channel pressure, pitch bend
    const PluginInstance& instance_;
    std::array<std::array<std::optional<v3_param_id>, controllers>, channels> mapping_{};
    std::array<std::array<bool, controllers>, channels> asked_{};
};

struct MidiRenderJob {
    double sampleRate = 48000.0;
    int blockFrames = 512;
    // Rendered in whole: max(lengthFrames, frame of the last message) + tailSeconds; messages at
    // or after the end (possible only without a tail) change no output and are not sent.
    int64_t lengthFrames = 0;
    double tailSeconds = 3.0;
};

// The length a job renders, in frames.
int64_t renderFrames(const std::vector<TimedMidi>& messages, const MidiRenderJob& job);

// One block of a render in any plug-in format: the block's messages with frames counted from the
// block's start, the block's first frame in the whole render and its length. False with a
// reason in error when the plug-in fails.
using BlockRenderer = std::function<bool(const std::vector<TimedMidi>& blockMessages, int64_t start, int32_t frames,
                                         std::string& error)>;

// The block loop every format's render shares: checks the job and the messages' order, then
// hands renderFrames in blocks of job.blockFrames to renderBlock in order.
bool renderInBlocks(const std::vector<TimedMidi>& messages, const MidiRenderJob& job, const BlockRenderer& renderBlock,
                    std::string& error);

// renderInBlocks for a running instance of a format that takes MIDI messages as they are (CLAP,
// LV2): Instance has process(blockMessages, frames) -> bool, outputChannels() and output(channel).
// channels receives the whole output.
template <typename Instance>
bool renderMessages(Instance& instance, const std::vector<TimedMidi>& messages, const MidiRenderJob& job,
                    std::vector<std::vector<float>>& channels, std::string& error)
{
    channels.assign(instance.outputChannels(), std::vector<float>(std::size_t(renderFrames(messages, job)), 0.0f));
    return renderInBlocks(
        messages, job,
        [&](const std::vector<TimedMidi>& blockMessages, int64_t start, int32_t frames, std::string& reason) {
            if (!instance.process(blockMessages, uint32_t(frames))) {
                reason = "processing failed at frame " + std::to_string(start);
                return false;
            }
            for (uint32_t c = 0; c < channels.size(); ++c)
                std::copy_n(instance.output(c), frames, channels[c].begin() + start);
            return true;
        },
        error);
}

// Sets up, activates and processes the instance through the messages; channels receives the
// whole output (one vector per output channel). False with a reason on failure.
bool renderMidi(PluginInstance& instance, const std::vector<TimedMidi>& messages, const MidiRenderJob& job,
                std::vector<std::vector<float>>& channels, std::string& error);

// The levels of a render. NaN and infinite samples are counted apart and left out of the levels,
// which would otherwise skip NaN (no comparison holds with it) and call a broken render silent.
struct Levels {
    double peak = 0.0; // largest absolute finite sample of any channel
    double rms = 0.0;  // over the finite samples of all channels
    std::size_t nanSamples = 0;
    std::size_t infiniteSamples = 0;
    // A render holding any NaN or infinite sample has failed, whatever its levels.
    bool finite() const { return nanSamples == 0 && infiniteSamples == 0; }
};
Levels measureLevels(const std::vector<std::vector<float>>& channels);

// "1440000 frames, 30.000 s at 48000 Hz, 2 channels, peak -3.1 dBFS, RMS -21.4 dBFS, 0 NaN, 0
// infinite samples"; "silent" in place of the levels when every sample is 0, "no finite sound"
// when the finite ones are but others are not.
std::string describeLevels(const std::vector<std::vector<float>>& channels, double sampleRate);

// Why a render the plug-in processed to the end still failed ("the output holds 3 NaN and 0
// infinite samples"), or empty when every sample is finite.
std::string renderFault(const std::vector<std::vector<float>>& channels);

} // namespace wenola::host
