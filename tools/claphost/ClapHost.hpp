// A small CLAP host on the CLAP headers that come with DPF (Debian has no CLAP host library or
// validator): it opens a .clap file the way hosts do (clap_entry, init with the file's path, the
// plug-in factory), creates one instance of its first plug-in and drives it as a host's main and
// audio threads would: ports, parameters, latency, activation, processing with MIDI events at
// their frames, and the state stream.
//
// Threads: an instance is used from one thread; process() stands for the audio thread's call and
// the rest for the main thread's.
#pragma once

#include "HostSystem.hpp"
#include "MidiRender.hpp"

#include "clap/entry.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenola::host {

struct ClapDescriptor {
    std::string id;
    std::string name;
    std::string vendor;
    std::string url;
    std::string version;
    std::string description;
    std::vector<std::string> features;
};

struct ClapParameter {
    uint32_t id = 0;
    std::string name;
    std::string module;
    uint32_t flags = 0;
    double minimum = 0.0;
    double maximum = 0.0;
    double defaultValue = 0.0;
};

struct ClapPorts {
    std::vector<uint32_t> audioInputChannels;  // one entry per port
    std::vector<uint32_t> audioOutputChannels;
    std::vector<std::string> audioOutputNames;
    uint32_t noteInputs = 0;
    uint32_t noteOutputs = 0;
    uint32_t noteInputDialects = 0; // CLAP_NOTE_DIALECT_* of the first input
};

// The optional host extensions this host offers a plug-in: all of them unless told otherwise.
// Host extensions are optional in CLAP (the reference host of the CLAP project's info tool offers
// none), so a plug-in must load, play and unload whichever of them a host withholds.
struct ClapHostOffer {
    bool latency = true;
    bool threadCheck = true;
    bool params = true;
    static ClapHostOffer none() { return {false, false, false}; }
};

// One opened .clap file; it must outlive its instances.
class ClapModule {
public:
    static std::unique_ptr<ClapModule> load(const std::string& path, std::string& error);
    ~ClapModule();
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    uint32_t pluginCount() const;
    // The descriptor of plug-in 0.
    ClapDescriptor descriptor() const;
    const clap_plugin_factory_t* factory() const { return factory_; }

private:
    ClapModule() = default;
    SharedLibrary library_;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_factory_t* factory_ = nullptr;
};

class ClapInstance {
public:
    // Creates and initialises plug-in 0 of the module for a host offering the extensions of
    // offer; null with a reason on failure.
    static std::unique_ptr<ClapInstance> create(const ClapModule& module, std::string& error,
                                                const ClapHostOffer& offer = {});
    ~ClapInstance();
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    ClapPorts ports() const;
    std::vector<ClapParameter> parameters() const;
    std::optional<double> parameterValue(uint32_t id) const;
    std::optional<std::string> valueText(uint32_t id, double value) const;
    // 0 when the plug-in has no latency extension.
    uint32_t latency() const;
    // How often the plug-in asked the host to rescan its parameter values, and told it that its
    // latency changed, since creation (never when the host withholds that extension).
    int parameterRescans() const;
    int latencyChanges() const;

    // Activation allocates the output buffers for maxFrames; processing starts at once.
    bool activate(double sampleRate, uint32_t maxFrames);
    void deactivate();
    // Processes frames (at most the activation's maxFrames) with the block's MIDI messages (frames
    // inside the block, in order) as CLAP MIDI events, parameter changes as value events at frame
    // 0, and any other events (the caller's, kept alive by it) ahead of all; the output is then in
    // output(channel).
    bool process(const std::vector<TimedMidi>& messages, uint32_t frames,
                 const std::vector<std::pair<uint32_t, double>>& parameterChanges = {},
                 const std::vector<const clap_event_header_t*>& otherEvents = {});
    uint32_t outputChannels() const { return uint32_t(outputs_.size()); }
    const float* output(uint32_t channel) const { return outputs_[channel].data(); }

    // The state stream the plug-in writes; bytesPerCall > 0 makes the host's stream take at most
    // that many bytes a call (as hosts writing to disk in pieces do).
    std::optional<std::vector<uint8_t>> saveState(int64_t bytesPerCall = 0) const;
    bool loadState(const std::vector<uint8_t>& bytes, int64_t bytesPerCall = 0);

    const clap_plugin_t* plugin() const { return plugin_; }
    struct Host;
    class Events;

private:
    ClapInstance() = default;
    template <typename Extension> const Extension* extension(const char* id) const;

    std::unique_ptr<Host> host_;
    std::unique_ptr<Events> events_;
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    uint32_t maxFrames_ = 0;
    std::vector<std::vector<float>> outputs_;
    std::vector<float*> outputPointers_;
    int64_t steadyTime_ = 0;
};

// Activates the instance and plays the messages through it as plain MIDI events (every channel
// message, controllers included); channels receives the whole output.
bool renderMidiClap(ClapInstance& instance, const std::vector<TimedMidi>& messages, const MidiRenderJob& job,
                    std::vector<std::vector<float>>& channels, std::string& error);

} // namespace wenola::host
