// The CLAP plug-in as a CLAP host sees it, through our host on the CLAP headers DPF carries:
// the factory's one descriptor, the ports, the one parameter, the latency, the state stream
// written and read in small pieces, hosts that withhold optional extensions.
#include "ClapHost.hpp"
#include "FormatPlayers.hpp"
#include "StateRequest.hpp"
#include "support/Sf2Writer.hpp"
#include "support/SignalPathLatency.hpp"
#include "support/TestSupport.hpp"

#include "clap/events.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace wenola::test {
namespace {

struct LoadedClap {
    std::unique_ptr<host::ClapModule> module;
    std::unique_ptr<host::ClapInstance> instance;
};

#define WENOLA_OPEN_CLAP(loaded)                                                                                       \
    do {                                                                                                               \
        std::string reason;                                                                                            \
        if (!formatBuilt(Format::Clap, reason))                                                                        \
            GTEST_SKIP() << reason;                                                                                    \
        useTemporaryDataFolder();                                                                                      \
        (loaded).module = host::ClapModule::load(WENOLA_CLAP_FILE, reason);                                            \
        ASSERT_TRUE((loaded).module) << reason;                                                                        \
        (loaded).instance = host::ClapInstance::create(*(loaded).module, reason);                                      \
        ASSERT_TRUE((loaded).instance) << reason;                                                                      \
    } while (false)

const std::string generalMidiBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A fresh instance of the module, for a host offering the extensions of offer, with the first
// preset of the bank at bankPath in drawer 0 (silent when the bank is missing).
std::unique_ptr<host::ClapInstance> instanceWithBank(const host::ClapModule& module, const std::string& bankPath,
                                                     const host::ClapHostOffer& offer = {})
{
    std::string error;
    auto instance = host::ClapInstance::create(module, error, offer);
    EXPECT_TRUE(instance) << error;
    if (!instance)
        return nullptr;
    std::vector<uint8_t> chunk;
    const auto fresh = instance->saveState();
    EXPECT_TRUE(fresh && host::replaceChunkValues(*fresh, {{"szuflady", bankPath + "|0|0\n\n\n\n"}}, {}, chunk, error))
        << error;
    EXPECT_TRUE(instance->loadState(chunk));
    return instance;
}

// The piano of the General MIDI bank in drawer 0.
std::unique_ptr<host::ClapInstance> pianoInstance(const host::ClapModule& module)
{
    return instanceWithBank(module, generalMidiBank);
}

TEST(ClapPlugin, FactoryDescribesTheInstrument)
{
    LoadedClap clap;
    WENOLA_OPEN_CLAP(clap);
    EXPECT_EQ(clap.module->pluginCount(), 1u);
    const host::ClapDescriptor d = clap.module->descriptor();
    EXPECT_EQ(d.id, "wenola.sf2");
    EXPECT_EQ(d.name, "Wenola SF2");
    EXPECT_EQ(d.vendor, "Wenola");
    EXPECT_EQ(d.version, "1.3.5");
    EXPECT_EQ(d.url, "https://wenola.example/wenola-sf2/");
    EXPECT_EQ(d.description, "Wenola SF2: barwy z banków SF2 w czterech szufladkach, z barwą szufladki i Aurą.");
    EXPECT_EQ(d.features, (std::vector<std::string>{"instrument", "sampler", "stereo"}));
}

TEST(ClapPlugin, PortsAreOneStereoOutputAndOneMidiInput)
{
    LoadedClap clap;
    WENOLA_OPEN_CLAP(clap);
    const host::ClapPorts ports = clap.instance->ports();
    EXPECT_TRUE(ports.audioInputChannels.empty());
    EXPECT_EQ(ports.audioOutputChannels, std::vector<uint32_t>{2});
    EXPECT_EQ(ports.audioOutputNames, std::vector<std::string>{"Audio Output"});
    EXPECT_EQ(ports.noteInputs, 1u);
    EXPECT_EQ(ports.noteOutputs, 0u);
    // Controllers reach the plug-in only as MIDI: the note port takes the MIDI dialect.
    EXPECT_TRUE(ports.noteInputDialects & CLAP_NOTE_DIALECT_MIDI);
}

// The volume is the one parameter; the pedal and the two silencing controllers are not
// parameters here (they come as MIDI events).
TEST(ClapPlugin, VolumeIsTheOnlyParameter)
{
    LoadedClap clap;
    WENOLA_OPEN_CLAP(clap);
    const auto parameters = clap.instance->parameters();
    ASSERT_EQ(parameters.size(), 1u);
    const host::ClapParameter& volume = parameters[0];
    EXPECT_EQ(volume.name, "Głośność");
    EXPECT_EQ(volume.minimum, 0.0);
    EXPECT_EQ(volume.maximum, 100.0);
    EXPECT_EQ(volume.defaultValue, 85.0);
    EXPECT_TRUE(volume.flags & CLAP_PARAM_IS_AUTOMATABLE);
    EXPECT_FALSE(volume.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN));
    ASSERT_TRUE(clap.instance->parameterValue(volume.id));
    EXPECT_FLOAT_EQ(float(*clap.instance->parameterValue(volume.id)), 85.0f);

    // A value event sets the volume the state then carries as setting 69 (volume / 100).
    ASSERT_TRUE(clap.instance->activate(kPlayerRateHz, kPlayerBlockFrames));
    ASSERT_TRUE(clap.instance->process({}, 64, {{volume.id, 40.0}}));
    clap.instance->deactivate();
    ASSERT_TRUE(clap.instance->parameterValue(volume.id));
    EXPECT_FLOAT_EQ(float(*clap.instance->parameterValue(volume.id)), 40.0f);
    const auto chunk = clap.instance->saveState();
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    ASSERT_TRUE(chunk && host::chunkStateValues(*chunk, values, error)) << error;
    const auto settings = std::find_if(values.begin(), values.end(), [](const auto& v) { return v.first == "ustawienia"; });
    ASSERT_NE(settings, values.end());
    const std::string& text = settings->second;
    EXPECT_EQ(text.substr(text.size() - 7), " 0.4 1 ") << text; // setting 69, then the sound model
}

// Events a host may send that the instrument has no use for (transport changes, gestures,
// modulation) change nothing and print nothing: a print would come from the audio thread.
TEST(ClapPlugin, UnusedEventsAreIgnoredQuietly)
{
    LoadedClap clap;
    WENOLA_OPEN_CLAP(clap);
    clap_event_transport_t transport{};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.tempo = 120.0;
    clap_event_param_gesture_t begin{}, end{};
    begin.header = {sizeof begin, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
    end.header = {sizeof end, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_END, 0};
    clap_event_param_mod_t modulation{};
    modulation.header = {sizeof modulation, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
    modulation.note_id = -1;
    modulation.port_index = modulation.channel = modulation.key = -1;
    modulation.amount = 0.5;
    const std::vector<const clap_event_header_t*> unused = {&transport.header, &begin.header, &end.header,
                                                           &modulation.header};
    // A sound to disturb, in a fresh instance for each pass.
    std::vector<std::vector<float>> outputs[2];
    for (int withUnused = 0; withUnused < 2; ++withUnused) {
        auto instance = pianoInstance(*clap.module);
        ASSERT_TRUE(instance);
        ASSERT_TRUE(instance->activate(kPlayerRateHz, kPlayerBlockFrames));
        testing::internal::CaptureStderr();
        for (int block = 0; block < 8; ++block) {
            const std::vector<host::TimedMidi> note =
                block == 0 ? std::vector<host::TimedMidi>{{0, 0x90, 60, 100}} : std::vector<host::TimedMidi>{};
            ASSERT_TRUE(instance->process(note, kPlayerBlockFrames, {},
                                          withUnused ? unused : std::vector<const clap_event_header_t*>{}));
            for (uint32_t c = 0; c < instance->outputChannels(); ++c)
                outputs[withUnused].emplace_back(instance->output(c), instance->output(c) + kPlayerBlockFrames);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(outputs[1], outputs[0]);
}

// The plug-in's process call allocates nothing with notes and the three controllers in the
// block (the host's own event lists have grown in a first block of the same kind).
TEST(ClapPlugin, ProcessingAllocatesNothing)
{
    LoadedClap clap;
    WENOLA_OPEN_CLAP(clap);
    auto instance = pianoInstance(*clap.module);
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(kPlayerRateHz, kPlayerBlockFrames));
    expectBlocksAllocateNothing(
        [&](const std::vector<host::TimedMidi>& messages) { return instance->process(messages, kPlayerBlockFrames); });
}

TEST(ClapPlugin, LatencyFollowsTheSampleRate)
{
    LoadedClap clap;
    WENOLA_OPEN_CLAP(clap);
    for (const ExpectedLatency& expected : kExpectedLatencies) {
        ASSERT_TRUE(clap.instance->activate(expected.rateHz, kPlayerBlockFrames));
        EXPECT_EQ(clap.instance->latency(), uint32_t(expected.frames)) << expected.rateHz << " Hz";
        clap.instance->deactivate();
    }
}

// Host extensions are optional: a host that offers none of them, or all but one, loads the
// plug-in, plays a note through it and unloads it. The plug-in's latency changes when it is first
// deactivated, which it tells a host offering the latency extension and must not try to tell one
// without.
TEST(ClapPlugin, PlaysInHostsWithoutOptionalExtensions)
{
    std::string reason;
    if (!formatBuilt(Format::Clap, reason))
        GTEST_SKIP() << reason;
    useTemporaryDataFolder();
    const std::string bankPath = makeTempFolder() + "square.sf2";
    writeFileBytes(bankPath, writeSf2(squareWaveBank(1)));
    const struct {
        const char* host;
        host::ClapHostOffer offer;
    } cases[] = {
        {"offering every extension", {}},
        {"offering none", host::ClapHostOffer::none()},
        {"without latency", {false, true, true}},
        {"without thread check", {true, false, true}},
        {"without parameters", {true, true, false}},
    };
    const std::vector<host::TimedMidi> note = {{0, 0x90, 60, 100}, {kPlayerBlockFrames * 8, 0x80, 60, 0}};
    const host::MidiRenderJob job{kPlayerRateHz, kPlayerBlockFrames, kPlayerBlockFrames * 16, 0.0};
    for (const auto& c : cases) {
        auto module = host::ClapModule::load(WENOLA_CLAP_FILE, reason);
        ASSERT_TRUE(module) << reason;
        auto instance = instanceWithBank(*module, bankPath, c.offer);
        ASSERT_TRUE(instance) << c.host;
        std::vector<std::vector<float>> channels;
        ASSERT_TRUE(host::renderMidiClap(*instance, note, job, channels, reason)) << c.host << ": " << reason;
        float peak = 0.0f;
        bool finite = true;
        for (const auto& channel : channels)
            for (const float sample : channel) {
                finite = finite && std::isfinite(sample);
                peak = std::max(peak, std::fabs(sample));
            }
        EXPECT_TRUE(finite) << c.host;
        EXPECT_GT(peak, 0.01f) << c.host;
        EXPECT_EQ(instance->latencyChanges() > 0, c.offer.latency) << c.host;
        instance.reset();
        module.reset();
    }
}

// Hosts write and read the state stream in pieces; the plug-in gives the same bytes and takes
// them back whatever the piece size.
TEST(ClapPlugin, StateStreamInPieces)
{
    LoadedClap clap;
    WENOLA_OPEN_CLAP(clap);
    const auto whole = clap.instance->saveState();
    ASSERT_TRUE(whole);
    for (const int64_t piece : {1, 7, 4096}) {
        const auto pieces = clap.instance->saveState(piece);
        ASSERT_TRUE(pieces) << piece;
        EXPECT_EQ(*pieces, *whole) << piece;
        EXPECT_TRUE(clap.instance->loadState(*whole, piece)) << piece;
        EXPECT_EQ(clap.instance->saveState(), whole) << piece;
    }
}

} // namespace
} // namespace wenola::test
