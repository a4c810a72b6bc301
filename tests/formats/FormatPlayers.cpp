/*
 * Three adapters put the VST3, CLAP and LV2 hosts behind one interface, and a ProjectState is the
 * common form in which state travels between them. The VST3 and CLAP players read and write that
 * state as a binary chunk through shared helpers, while the LV2 player maps it to prefixed
 * properties plus a control value. openPlayer picks the adapter, loads its module or bundle and
 * creates the instance, so the players it returns are ready for restore, save and render. The
 * remaining functions name a format, check that its build output exists on disk, and check that
 * processing a block touches the heap neither to allocate nor to free.
 */
#include "FormatPlayers.hpp"

#include "ClapHost.hpp"
#include "Module.hpp"
#include "PluginInstance.hpp"
#include "StateRequest.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>
#include "Lv2Host.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>

namespace wenola::test {

namespace {

// The symbol keys the volume in the chunk and names the LV2 control; the VST3 player finds the
// same parameter by its title instead.
const char* const volumeSymbol = "glosnosc";
const char* const volumeTitle = "Głośność";
// The framework's LV2 wrapper names each state key with this prefix.
const std::string lv2StatePrefix = "urn:distrho:";

// Nine significant digits are enough for a float to survive the trip through text, and the longest
// result fits well inside 32 characters. A volume of 60.0 becomes "60".
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// VST3 and CLAP: the framework writes the same chunk layout in both.
bool textsFromChunk(const std::vector<uint8_t>& chunk, ProjectState& state, std::string& error)
{
    std::vector<std::pair<std::string, std::string>> values;
    // A chunk that can't be parsed returns here, before the caller's texts are touched.
    if (!host::chunkStateValues(chunk, values, error))
        return false;
    state.texts = {values.begin(), values.end()};
    return true;
}

// The instance's own chunk with the project's texts and volume put in.
bool chunkWithProject(const std::optional<std::vector<uint8_t>>& fresh, const ProjectState& state,
                      std::vector<uint8_t>& chunk, std::string& error)
{
    if (!fresh) {
        error = "the plug-in gives no state";
        return false;
    }
    // Starting from the instance's own chunk means only the values to replace are supplied here:
    // the texts as state entries, the volume as a parameter entry under its symbol.
    return host::replaceChunkValues(*fresh, state.texts, {{volumeSymbol, number(state.volume)}}, chunk, error);
}

class Vst3Player : public FormatPlayer {
public:
    bool open(std::string& reason)
    {
        module_ = host::Module::load(WENOLA_PLUGIN_BUNDLE, reason);
        // A failed load skips creation, so the reason still describes the load.
        if (module_)
            instance_ = host::PluginInstance::create(*module_, reason);
        if (instance_)
            for (const auto& parameter : instance_->parameters())
                if (parameter.title == volumeTitle)
                    volumeId_ = parameter.id;
        return bool(instance_);
    }
    bool restore(const ProjectState& state, std::string& error) override
    {
        std::vector<uint8_t> chunk;
        if (!chunkWithProject(instance_->state(), state, chunk, error))
            return false;
        // The comma expression sets the error only when setState fails, then yields false as the
        // result.
        return instance_->setState(chunk) == V3_OK || (error = "the component refused the state", false);
    }
    bool save(ProjectState& state, std::string& error) override
    {
        const auto chunk = instance_->state();
        if (!chunk || !textsFromChunk(*chunk, state, error))
            return false;
        // The host reports the parameter normalised, while ProjectState holds the plain value, so
        // it is converted back before it can be compared with the other formats.
        state.volume = instance_->normalisedToPlain(volumeId_, instance_->normalised(volumeId_));
        return true;
    }
    bool render(const std::vector<host::TimedMidi>& messages, const host::MidiRenderJob& job,
                std::vector<std::vector<float>>& channels, std::string& error) override
    {
        return host::renderMidi(*instance_, messages, job, channels, error);
    }

private:
    // Members are destroyed in reverse order, so the instance goes before the module whose code it
    // runs. Keep this order; the other two players rely on the same one.
    std::unique_ptr<host::Module> module_;
    std::unique_ptr<host::PluginInstance> instance_;
    v3_param_id volumeId_ = 0;
};

class ClapPlayer : public FormatPlayer {
public:
    bool open(std::string& reason)
    {
        module_ = host::ClapModule::load(WENOLA_CLAP_FILE, reason);
        if (module_)
            instance_ = host::ClapInstance::create(*module_, reason);
        return bool(instance_);
    }
    bool restore(const ProjectState& state, std::string& error) override
    {
        std::vector<uint8_t> chunk;
        if (!chunkWithProject(instance_->saveState(), state, chunk, error))
            return false;
        return instance_->loadState(chunk) || (error = "the plug-in refused the state", false);
    }
    bool save(ProjectState& state, std::string& error) override
    {
        const auto chunk = instance_->saveState();
        // The volume is read by parameter id 0, directly from the instance and not out of the
        // chunk.
        const auto volume = instance_->parameterValue(0);
        if (!chunk || !volume) {
            error = "the plug-in gives no state or no volume";
            return false;
        }
        // The volume is stored before the chunk is parsed, so a false return can leave the state
        // partly updated.
        state.volume = *volume;
        return textsFromChunk(*chunk, state, error);
    }
    bool render(const std::vector<host::TimedMidi>& messages, const host::MidiRenderJob& job,
                std::vector<std::vector<float>>& channels, std::string& error) override
    {
        return host::renderMidiClap(*instance_, messages, job, channels, error);
    }

private:
    std::unique_ptr<host::ClapModule> module_;
    std::unique_ptr<host::ClapInstance> instance_;
};

class Lv2Player : public FormatPlayer {
public:
    bool open(std::string& reason)
    {
        bundle_ = host::Lv2Bundle::load(WENOLA_LV2_BUNDLE, reason);
        // Rate and largest block are fixed when the instance is created, which is why render has
        // to check each job against them.
        if (bundle_)
            instance_ = host::Lv2Instance::create(*bundle_, kPlayerRateHz, kPlayerBlockFrames, reason);
        return bool(instance_);
    }
    bool restore(const ProjectState& state, std::string& error) override
    {
        std::map<std::string, std::string> properties;
        for (const auto& [key, text] : state.texts)
            properties[lv2StatePrefix + key] = text;
        // The volume isn't among the properties; it goes in separately as a control, and only once
        // the properties were accepted.
        if (!instance_->restoreProperties(properties) || !instance_->setControl(volumeSymbol, float(state.volume))) {
            error = "the plug-in refused the state";
            return false;
        }
        return true;
    }
    bool save(ProjectState& state, std::string& error) override
    {
        const auto properties = instance_->saveProperties();
        if (!properties) {
            error = "the plug-in's state interface failed to save";
            return false;
        }
        state.texts.clear();
        for (const auto& [key, text] : *properties) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. "urn:distrho:banki" passes and is stored below as "banki"; a foreign key ends
            // the save with the texts read so far left in place.
            if (key.rfind(lv2StatePrefix, 0) != 0) {
                error = "a state key outside the plug-in's: " + key;
                return false;
            }
            state.texts[key.substr(lv2StatePrefix.size())] = text;
        }
        // An absent control gives -1, outside the 0..100 range, so it can't pass for a real volume
        // although save still succeeds.
        state.volume = instance_->control(volumeSymbol).value_or(-1.0f);
        return true;
    }
    bool render(const std::vector<host::TimedMidi>& messages, const host::MidiRenderJob& job,
                std::vector<std::vector<float>>& channels, std::string& error) override
    {
        // The rate must match exactly, but blocks shorter than the maximum are accepted.
        if (job.sampleRate != kPlayerRateHz || job.blockFrames > kPlayerBlockFrames) {
            error = "the LV2 player runs at 48000 Hz with blocks of at most 512 frames";
            return false;
        }
        return host::renderMidiLv2(*instance_, messages, job, channels, error);
    }

private:
    std::unique_ptr<host::Lv2Bundle> bundle_;
    std::unique_ptr<host::Lv2Instance> instance_;
};

// open isn't part of FormatPlayer, so it is called on the concrete type before the pointer
// converts to the base. A player that fails to open is destroyed here and its reason is kept for
// the caller.
template <typename Player> std::unique_ptr<FormatPlayer> opened(std::string& reason)
{
    auto player = std::make_unique<Player>();
    if (!player->open(reason))
        return nullptr;
    return player;
}

} // namespace

const char* formatName(Format format)
{
    switch (format) {
    case Format::Vst3:
        return "VST3";
    case Format::Lv2:
        return "LV2";
    case Format::Clap:
        return "CLAP";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

void expectBlocksAllocateNothing(const ProcessBlock& process)
{
    // The key is released while the pedal is down, and the last event lifts the pedal again, so
    // each round begins with it up. Frames run up to 500, so the callback must process at least
    // 501 frames.
    const std::vector<host::TimedMidi> block = {{0, 0x90, 60, 100},  {10, 0xB0, 64, 127}, {100, 0x80, 60, 0},
                                                {200, 0xB0, 123, 0}, {300, 0x91, 64, 90}, {400, 0xB0, 120, 0},
                                                {500, 0xB0, 64, 0}};
    // A failed ASSERT returns from this function only; the calling test carries on after it.
    ASSERT_TRUE(process(block));
    for (int round = 0; round < 4; ++round) {
        // Each round has its own counter, created after the message block, so building that vector
        // isn't counted.
        CountAllocations counter;
        ASSERT_TRUE(process(block));
        EXPECT_EQ(counter.allocations(), 0) << "round " << round;
        EXPECT_EQ(counter.frees(), 0) << "round " << round;
    }
}

bool formatBuilt(Format format, std::string& reason)
{
    switch (format) {
    case Format::Vst3:
        // The reason is filled in before the check, so it means something only when the result is
        // false.
        reason = "VST3 bundle not built (WENOLA_BUILD_PLUGIN=OFF?): " WENOLA_PLUGIN_BUNDLE;
        return std::filesystem::exists(host::Module::binaryPath(WENOLA_PLUGIN_BUNDLE));
    case Format::Clap:
        reason = "CLAP plug-in not built (WENOLA_BUILD_PLUGIN=OFF?): " WENOLA_CLAP_FILE;
        return std::filesystem::exists(WENOLA_CLAP_FILE);
    case Format::Lv2:
        reason = "LV2 bundle not built (WENOLA_BUILD_PLUGIN=OFF?): " WENOLA_LV2_BUNDLE;
        // An LV2 bundle is a directory, and one without its manifest counts as not built.
        return std::filesystem::exists(std::string(WENOLA_LV2_BUNDLE) + "/manifest.ttl");
    }
    return false;
}

std::unique_ptr<FormatPlayer> openPlayer(Format format, std::string& reason)
{
    switch (format) {
    case Format::Vst3:
        return opened<Vst3Player>(reason);
    case Format::Clap:
        return opened<ClapPlayer>(reason);
    case Format::Lv2:
        return opened<Lv2Player>(reason);
    }
    return nullptr;
}

} // namespace wenola::test
