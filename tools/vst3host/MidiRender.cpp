/*
 * Turns a timed MIDI song into sample buffers by driving a plug-in block by block, then measures
 * the result. timedMessages fixes each message to a frame, renderInBlocks cuts the timeline into
 * blocks with block-relative frames, and renderMidi supplies the callback that converts each
 * block's messages through MidiToBlock, processes them and copies the output into place. Buffer
 * size and loop length both come from renderFrames, so the copies stay in range. measureLevels
 * underlies both the printed summary and the fault text.
 */
#include "MidiRender.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wenola::host {

namespace {
constexpr uint8_t noteOffKind = 0x80;
constexpr uint8_t noteOnKind = 0x90;
constexpr uint8_t controllerKind = 0xB0;
constexpr uint8_t channelPressureKind = 0xD0;
constexpr uint8_t pitchBendKind = 0xE0;
constexpr double midiDataMaximum = 127.0;
constexpr double pitchBendMaximum = 16383.0;
// The controller numbers VST3 gives channel pressure and pitch bend in its MIDI mapping.
constexpr int vst3ChannelPressure = 128;
// The highest index used in MidiToBlock's tables, whose rows hold 130 entries (0 to 129).
constexpr int vst3PitchBend = 129;

// Needs a level above 0, as the logarithm of 0 is minus infinity; 1.0 gives 0 dB and 0.5 about
// -6.0 dB.
double decibels(double level) { return 20.0 * std::log10(level); }
} // namespace

std::vector<TimedMidi> timedMessages(const MidiSong& song, double sampleRate)
{
    std::vector<TimedMidi> out;
    out.reserve(song.messages.size());
    for (const MidiMessage& m : song.messages)
        out.push_back({frameAtMicroseconds(m.microseconds, sampleRate), m.status, m.data1, m.data2});
    return out;
}

// Keeps only a reference, so the instance must outlive this object.
MidiToBlock::MidiToBlock(const PluginInstance& instance) : instance_(instance) {}

bool MidiToBlock::add(ProcessBlock& block, int32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
{
    const uint8_t kind = status & 0xF0;
    const int channel = status & 0x0F;
    const auto key = int16_t(data1 & 0x7F);
    if (kind == noteOnKind && data2 > 0) {
        block.noteOn(frame, int16_t(channel), key, data2 & 0x7F);
        return true;
    }
    // A note on gets here only with velocity 0, and then has no release velocity to pass on.
    if (kind == noteOffKind || kind == noteOnKind) {
        block.noteOff(frame, int16_t(channel), key, kind == noteOffKind ? data2 & 0x7F : 0);
        return true;
    }
    int number = data1 & 0x7F;
    double normalised = double(data2 & 0x7F) / midiDataMaximum;
    if (kind == pitchBendKind) {
        number = vst3PitchBend;
        // Bend arrives low seven bits first: data1 0 and data2 64 give 64 << 7 = 8192, and 8192 /
        // 16383 is just over 0.5, the centre position.
        normalised = double((data1 & 0x7F) | (data2 & 0x7F) << 7) / pitchBendMaximum;
    } else if (kind == channelPressureKind) {
        // Channel pressure carries its value in the first data byte, unlike a controller, which
        // has its number there.
        number = vst3ChannelPressure;
        normalised = double(data1 & 0x7F) / midiDataMaximum;
    } else if (kind != controllerKind) {
        return false;
    }
    auto& id = mapping_[std::size_t(channel)][std::size_t(number)];
    // A separate flag is needed because an empty id is also a valid answer: without it, an
    // unmapped controller would be asked about again on every message.
    if (!asked_[std::size_t(channel)][std::size_t(number)]) {
        id = instance_.midiMapping(0, int16_t(channel), int16_t(number));
        asked_[std::size_t(channel)][std::size_t(number)] = true;
    }
    if (!id)
        return false;
    block.point(*id, frame, normalised);
    return true;
}

int64_t renderFrames(const std::vector<TimedMidi>& messages, const MidiRenderJob& job)
{
    // Reads the last message as the latest, so the list must be in time order. At 48000 Hz with
    // lengthFrames 100000, a last message at 120000 and a 3 s tail, the result is 120000 + 144000
    // = 264000.
    const int64_t lastFrame = messages.empty() ? 0 : std::max<int64_t>(0, messages.back().frame);
    return std::max(job.lengthFrames, lastFrame) + int64_t(std::llround(job.tailSeconds * job.sampleRate));
}

bool renderInBlocks(const std::vector<TimedMidi>& messages, const MidiRenderJob& job, const BlockRenderer& renderBlock,
                    std::string& error)
{
    // A block size of 0 would keep the loop below from advancing.
    if (job.blockFrames < 1 || job.sampleRate <= 0.0 || job.tailSeconds < 0.0) {
        error = "the block size, sample rate and tail must be positive";
        return false;
    }
    // Messages sharing a frame pass this check and keep their order.
    if (!std::is_sorted(messages.begin(), messages.end(),
                        [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; })) {
        error = "the messages are not in time order";
        return false;
    }
    const int64_t totalFrames = renderFrames(messages, job);
    std::vector<TimedMidi> blockMessages;
    auto next = messages.begin();
    for (int64_t start = 0; start < totalFrames; start += job.blockFrames) {
        // The last block may be shorter: 1000 frames in blocks of 512 give 512 and then 488.
        const auto frames = int32_t(std::min<int64_t>(job.blockFrames, totalFrames - start));
        blockMessages.clear();
        // next carries on from block to block, so no message is sent twice. With blocks of 512, a
        // message at frame 512 falls outside the first block and becomes frame 0 of the second.
        for (; next != messages.end() && next->frame < start + frames; ++next) {
            blockMessages.push_back(*next);
            // A message with a negative frame is moved to the start of the first block.
            blockMessages.back().frame = std::max<int64_t>(next->frame - start, 0);
        }
        if (!renderBlock(blockMessages, start, frames, error))
            return false;
    }
    return true;
}

bool renderMidi(PluginInstance& instance, const std::vector<TimedMidi>& messages, const MidiRenderJob& job,
                std::vector<std::vector<float>>& channels, std::string& error)
{
    if (job.blockFrames < 1 || job.sampleRate <= 0.0) {
        error = "the block size and sample rate must be positive";
        return false;
    }
    if (instance.setupProcessing(job.sampleRate, job.blockFrames) != V3_OK) {
        error = "the processor refused the processing set-up";
        return false;
    }
    if (instance.setActive(true) != V3_OK || instance.setProcessing(true) != V3_OK) {
        error = "the plug-in refused to start processing";
        return false;
    }
    // Sized in full before rendering; if processing fails midway, the frames not reached stay 0.
    channels.assign(std::size_t(instance.outputChannels()),
                    std::vector<float>(std::size_t(renderFrames(messages, job)), 0.0f));
    // One converter serves the whole render, so its mapping answers carry over between blocks.
    MidiToBlock toBlock(instance);
    ProcessBlock block;
    const bool done = renderInBlocks(
        messages, job,
        [&](const std::vector<TimedMidi>& blockMessages, int64_t start, int32_t frames, std::string& reason) {
            block.clear();
            // A message that add does not send is dropped without failing the render.
            for (const TimedMidi& m : blockMessages)
                toBlock.add(block, int32_t(m.frame), m.status, m.data1, m.data2);
            if (instance.process(block, frames) != V3_OK) {
                reason = "processing failed at frame " + std::to_string(start);
                return false;
            }
            for (std::size_t c = 0; c < channels.size(); ++c)
                std::copy_n(instance.output(int32_t(c)), frames, channels[c].begin() + start);
            return true;
        },
        error);
    // Reached after a failed render too, undoing the start steps in reverse order.
    instance.setProcessing(false);
    instance.setActive(false);
    return done;
}

Levels measureLevels(const std::vector<std::vector<float>>& channels)
{
    Levels levels;
    double sumOfSquares = 0.0;
    std::size_t count = 0;
    for (const auto& channel : channels)
        for (const float sample : channel) {
            if (std::isnan(sample)) {
                ++levels.nanSamples;
            } else if (std::isinf(sample)) {
                ++levels.infiniteSamples;
            } else {
                levels.peak = std::max(levels.peak, std::fabs(double(sample)));
                sumOfSquares += double(sample) * double(sample);
                ++count;
            }
        }
    // Divides by the finite samples only; with none, the level is 0 instead of 0 / 0.
    levels.rms = count > 0 ? std::sqrt(sumOfSquares / double(count)) : 0.0;
    return levels;
}

std::string describeLevels(const std::vector<std::vector<float>>& channels, double sampleRate)
{
    const Levels levels = measureLevels(channels);
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    char sound[80];
    // A peak above 0 means the sum of squares is too, so both logarithms are defined.
    if (levels.peak > 0.0)
        std::snprintf(sound, sizeof sound, "peak %.1f dBFS, RMS %.1f dBFS", decibels(levels.peak), decibels(levels.rms));
    else
        std::snprintf(sound, sizeof sound, "%s", levels.finite() ? "silent" : "no finite sound");
    char text[240];
    std::snprintf(text, sizeof text, "%zu frames, %.3f s at %.0f Hz, %zu channels, %s, %zu NaN, %zu infinite samples",
                  frames, double(frames) / sampleRate, sampleRate, channels.size(), sound, levels.nanSamples,
                  levels.infiniteSamples);
    return text;
}

std::string renderFault(const std::vector<std::vector<float>>& channels)
{
    const Levels levels = measureLevels(channels);
    if (levels.finite())
        return {};
    return "the output holds " + std::to_string(levels.nanSamples) + " NaN and " +
           std::to_string(levels.infiniteSamples) + " infinite samples";
}

} // namespace wenola::host
