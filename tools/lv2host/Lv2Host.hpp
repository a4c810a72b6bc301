// A small LV2 host on lilv (Debian liblilv-dev): it loads one bundle together with the LV2
// specifications installed on the system, checks what lilv knows of the plug-in from its TTL, and
// runs an instance the way hosts do: ports connected, options, URID map and worker given, MIDI
// as an atom sequence of MIDI events at their frames, the state interface saved and restored, and
// the whole state as lilv writes it into a project (with the control port values).
//
// Threads: an instance is used from one thread; process() stands for the audio thread's call and
// the rest for the main thread's.
#pragma once

#include "MidiRender.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenola::host {

struct Lv2Port {
    uint32_t index = 0;
    std::string symbol;
    std::string name;
    bool input = false;
    enum Kind { Audio, Control, Atom, Other } kind = Other;
    // Control ports: range and default from the TTL (NaN when not given).
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    bool reportsLatency = false;
    bool acceptsMidi = false; // atom input ports that support midi:MidiEvent
};

struct Lv2PluginInfo {
    std::string uri;
    std::string name;
    std::string className; // e.g. "Instrument Plugin"
    std::string author;
    std::vector<std::string> requiredFeatures;
    std::vector<std::string> extensionData;
    std::vector<Lv2Port> ports;
};

class Lv2Instance;

// One lilv world with the system's LV2 specifications and one bundle loaded.
class Lv2Bundle {
public:
    // The folder holding lv2core and the other specifications (Debian lv2-dev).
    static const char* const specificationPath;

    // Loads the bundle folder and finds its one plug-in; null with a reason on failure.
    static std::unique_ptr<Lv2Bundle> load(const std::string& bundlePath, std::string& error);
    ~Lv2Bundle();
    Lv2Bundle(const Lv2Bundle&) = delete;
    Lv2Bundle& operator=(const Lv2Bundle&) = delete;

    const Lv2PluginInfo& info() const { return info_; }

    struct World;

private:
    friend class Lv2Instance;
    Lv2Bundle() = default;
    std::unique_ptr<World> world_;
    Lv2PluginInfo info_;
};

class Lv2Instance {
public:
    // Instantiates the plug-in at a sample rate for blocks of at most maxFrames; null with a
    // reason on failure.
    static std::unique_ptr<Lv2Instance> create(const Lv2Bundle& bundle, double sampleRate, uint32_t maxFrames,
                                               std::string& error);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    void activate();
    void deactivate();
    // Runs frames (at most maxFrames) with the block's MIDI messages (frames inside the block, in
    // order) as MIDI events of the atom input; the audio output is then in output(channel).
    // Work the plug-in schedules is done after the block, as a host's worker thread would.
    bool process(const std::vector<TimedMidi>& messages, uint32_t frames);
    uint32_t outputChannels() const { return uint32_t(audioOutputs_.size()); }
    const float* output(uint32_t channel) const { return audioOutputs_[channel].data(); }

    // Control port values by symbol (inputs as the host set them, outputs as the plug-in left
    // them after the last block).
    std::optional<float> control(const std::string& symbol) const;
    bool setControl(const std::string& symbol, float value);

    // The plug-in's state interface: every property it stores (key URI -> text), and a restore
    // that offers exactly the given properties as strings.
    std::optional<std::map<std::string, std::string>> saveProperties() const;
    bool restoreProperties(const std::map<std::string, std::string>& properties);

    // The whole state as lilv saves it into a project (Turtle: properties and control input
    // values), and restoring such a text through lilv.
    std::optional<std::string> saveProject() const;
    bool restoreProject(const std::string& turtle);

private:
    Lv2Instance() = default;
    struct Live;
    std::unique_ptr<Live> live_;
    std::vector<std::vector<float>> audioOutputs_;
};

// Activates the instance and plays the messages through it as MIDI events; channels receives the
// whole output.
bool renderMidiLv2(Lv2Instance& instance, const std::vector<TimedMidi>& messages, const MidiRenderJob& job,
                   std::vector<std::vector<float>>& channels, std::string& error);

} // namespace wenola::host
