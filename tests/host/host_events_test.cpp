// The MIDI events the plug-in's run() receives for what a host sends in one block: notes
// from the event bus and points of the hidden controller parameters, merged and sorted by
// frame. Seen through the probe build of the bundle, which records run()'s events.
#include "LoadedBundle.hpp"
#include "plugin/ProbeEvent.hpp"

#include <algorithm>
#include <tuple>
#include <vector>


namespace wenola::test {
namespace {

using ProbeFunction = uint32_t (*)(WenolaProbeEvent*, uint32_t);

constexpr double sampleRate = 48000.0;
constexpr int32_t blockFrames = 1024;
constexpr uint32_t probeCapacity = 4096;

// The low four bits of a status byte are the channel, so these three are for channel 0, on which
// Processor::run() sends its notes.
constexpr uint8_t noteOnStatus = 0x90;
constexpr uint8_t noteOffStatus = 0x80;
constexpr uint8_t controllerStatus = 0xB0;

// One MIDI event as run() sees it.
struct Seen {
    uint32_t frame;
    uint8_t status;
    uint8_t number;
    uint8_t value;
    bool operator==(const Seen& o) const { return std::tie(frame, status, number, value) == std::tie(o.frame, o.status, o.number, o.value); }
    // Frame first, then the bytes, so events of one frame get a fixed order too; the last test
    // sorts both lists with this before it compares them.
    bool operator<(const Seen& o) const { return std::tie(frame, status, number, value) < std::tie(o.frame, o.status, o.number, o.value); }
};

// GoogleTest prints mismatches through this. The int casts are needed because a uint8_t would be
// printed as a character.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{frame " << s.frame << ", " << std::hex << int(s.status) << " " << std::dec << int(s.number) << " "
               << int(s.value) << "}";
}

// What the host sends: a note on (velocity 127), a note off, or a controller-parameter point.
struct Sent {
    enum Kind { NoteOn, NoteOff, Point } kind;
    int32_t frame;
    int number; // key, or VST3 parameter id for points
    double normalised = 0.0;
};

// Members are destroyed in reverse order, so the instance goes before the bundle that holds its
// code. The probe and the instance stay null until requireProcessor() has filled them, and run()
// must not be called earlier.
struct Processor {
    LoadedBundle loaded{WENOLA_PROBE_BUNDLE};
    std::unique_ptr<host::PluginInstance> instance;
    ProbeFunction probe = nullptr;

    // Sends one block and returns what the plug-in's run() got: the probe is emptied, the block
    // processed, then the probe read, so the result belongs to this block alone even though the
    // tests share the instance.
    std::vector<Seen> run(const std::vector<Sent>& sent)
    {
        host::ProcessBlock block;
        for (const Sent& s : sent) {
            // The int16_t cast keeps test keys such as 300 and -1 as they are; a cast to uint8_t
            // would already turn 300 into 44 before the plug-in sees it.
            if (s.kind == Sent::NoteOn)
                block.noteOn(s.frame, 0, int16_t(s.number), 127);
            else if (s.kind == Sent::NoteOff)
                block.noteOff(s.frame, 0, int16_t(s.number));
            else
                block.point(v3_param_id(s.number), s.frame, s.normalised);
        }
        std::vector<WenolaProbeEvent> recorded(probeCapacity);
        probe(recorded.data(), probeCapacity); // forget whatever came before this block
        // EXPECT, not ASSERT: a fatal assertion returns without a value and won't compile in a
        // function that returns a vector.
        EXPECT_EQ(instance->process(block, blockFrames), V3_OK);
        recorded.resize(probe(recorded.data(), probeCapacity));
        std::vector<Seen> seen;
        for (const auto& e : recorded)
            seen.push_back({e.frame, e.data[0], e.data[1], e.data[2]});
        return seen;
    }
};

Processor& processor()
{
    static Processor p;
    return p;
}

void requireProcessor()
{
    Processor& p = processor();
    // One running instance serves the tests of this file, so a controller value sent by one case
    // may still be in force in the next.
    if (p.instance)
        return;
    p.probe = reinterpret_cast<ProbeFunction>(p.loaded.module->symbol("wenolaProbeEvents"));
    ASSERT_NE(p.probe, nullptr) << "the probe bundle does not export wenolaProbeEvents";
    p.instance = p.loaded.newInstance();
    ASSERT_TRUE(p.instance);
    ASSERT_EQ(p.instance->setupProcessing(sampleRate, blockFrames), V3_OK);
    ASSERT_EQ(p.instance->setActive(true), V3_OK);
    ASSERT_EQ(p.instance->setProcessing(true), V3_OK);
}

// A macro, since a fatal failure inside requireProcessor() returns only from that function;
// ASSERT_NO_FATAL_FAILURE here makes the test itself return. The bundle is checked first because
// requireProcessor() reads its module.
#define WENOLA_REQUIRE_PROCESSOR()                                                                                     \
    WENOLA_REQUIRE_BUNDLE(processor().loaded);                                                                         \
    ASSERT_NO_FATAL_FAILURE(requireProcessor())

constexpr int pedal = 0, silence = 1, releaseNotes = 2;

TEST(HostEvents, ControllerPointsBecomeControllerMessages)
{
    WENOLA_REQUIRE_PROCESSOR();
    // Values are normalised x 127 rounded to the nearest: 0.5 gives 63.5 and so 64, 0.49 gives
    // 62.23 and so 62, 0.2 gives 25.4 and so 25.
    const struct {
        int id;
        double normalised;
        uint8_t controller;
        uint8_t value;
    } cases[] = {
        {pedal, 0.5, 64, 64},   {pedal, 0.49, 64, 62},          {pedal, 0.0, 64, 0},
        {pedal, 1.0, 64, 127},  {silence, 1.0, 120, 127},       {releaseNotes, 1.0, 123, 127},
        {pedal, 63.5 / 127, 64, 64}, {releaseNotes, 0.2, 123, 25},
    };
    for (const auto& c : cases) {
        const auto seen = processor().run({{Sent::Point, 10, c.id, c.normalised}});
        EXPECT_EQ(seen, (std::vector<Seen>{{10, controllerStatus, c.controller, c.value}}))
            << "id " << c.id << " at " << c.normalised;
    }
}

// The parameters after the volume: the pitch wheel (14 bits, normalised x 16383), channel
// pressure and the other controllers reach run() as their own messages, at the point's frame.
TEST(HostEvents, WheelPressureAndControllerPointsAfterTheVolume)
{
    WENOLA_REQUIRE_PROCESSOR();
    constexpr int pitchBend = 4, pressure = 5, modulation = 6, volume = 8, resetAll = 14;
    // A wheel message carries its low seven bits first: 1.0 gives 16383, both bytes 0x7F; 0.5
    // gives 8191.5, rounded to 8192 = 64 x 128, so bytes 0 and 64. Channel pressure has one data
    // byte, and the unused third is expected as 0.
    const struct {
        int id;
        double normalised;
        Seen expected;
    } cases[] = {
        {pitchBend, 1.0, {37, 0xE0, 0x7F, 0x7F}}, {pitchBend, 0.5, {37, 0xE0, 0, 64}},
        {pitchBend, 0.0, {37, 0xE0, 0, 0}},       {pressure, 1.0, {37, 0xD0, 127, 0}},
        {modulation, 0.5, {37, controllerStatus, 1, 64}}, {volume, 1.0, {37, controllerStatus, 7, 127}},
        {resetAll, 0.0, {37, controllerStatus, 121, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processor().run({{Sent::Point, 37, c.id, c.normalised}}), (std::vector<Seen>{c.expected}))
            << "id " << c.id << " at " << c.normalised;
}

TEST(HostEvents, NotesAndPointsReachRunSortedByFrame)
{
    WENOLA_REQUIRE_PROCESSOR();
    const struct {
        const char* name;
        // The list needn't be in frame order: in the first case the point at 750 comes after the
        // note at 1000.
        std::vector<Sent> sent;
        std::vector<Seen> expected; // in frame order; events of one frame in any order
    } cases[] = {
        {"pedal point between notes",
         {{Sent::NoteOn, 0, 60}, {Sent::NoteOn, 500, 62}, {Sent::NoteOn, 1000, 64}, {Sent::Point, 750, pedal, 1.0}},
         {{0, noteOnStatus, 60, 127}, {500, noteOnStatus, 62, 127}, {750, controllerStatus, 64, 127},
          {1000, noteOnStatus, 64, 127}}},
        {"point before the first note",
         {{Sent::NoteOn, 100, 60}, {Sent::NoteOff, 200, 60}, {Sent::Point, 50, pedal, 1.0}},
         {{50, controllerStatus, 64, 127}, {100, noteOnStatus, 60, 127}, {200, noteOffStatus, 60, 0}}},
        {"point after the last note",
         {{Sent::NoteOn, 0, 60}, {Sent::NoteOff, 100, 60}, {Sent::Point, 900, releaseNotes, 1.0}},
         {{0, noteOnStatus, 60, 127}, {100, noteOffStatus, 60, 0}, {900, controllerStatus, 123, 127}}},
        {"point at the frame of a note",
         {{Sent::NoteOn, 0, 60}, {Sent::NoteOn, 300, 62}, {Sent::NoteOn, 600, 64}, {Sent::Point, 300, pedal, 1.0}},
         {{0, noteOnStatus, 60, 127}, {300, controllerStatus, 64, 127}, {300, noteOnStatus, 62, 127},
          {600, noteOnStatus, 64, 127}}},
        {"several points of several parameters",
         {{Sent::NoteOn, 0, 60},
          {Sent::NoteOn, 600, 62},
          {Sent::Point, 200, pedal, 1.0},
          {Sent::Point, 400, pedal, 0.0},
          {Sent::Point, 500, silence, 1.0},
          {Sent::Point, 700, releaseNotes, 1.0},
          {Sent::NoteOff, 800, 60}},
         {{0, noteOnStatus, 60, 127},
          {200, controllerStatus, 64, 127},
          {400, controllerStatus, 64, 0},
          {500, controllerStatus, 120, 127},
          {600, noteOnStatus, 62, 127},
          {700, controllerStatus, 123, 127},
          {800, noteOffStatus, 60, 0}}},
        {"points only, last frame of the block",
         {{Sent::Point, blockFrames - 1, pedal, 1.0}, {Sent::Point, 0, silence, 1.0}},
         {{0, controllerStatus, 120, 127}, {uint32_t(blockFrames - 1), controllerStatus, 64, 127}}},
        {"keys outside 0..127 left out, never wrapped",
         {{Sent::NoteOn, 0, 300}, {Sent::NoteOn, 1, 200}, {Sent::NoteOn, 2, -1}, {Sent::NoteOff, 3, 128},
          {Sent::NoteOn, 4, 127}},
         {{4, noteOnStatus, 127, 127}}},
    };
    for (const auto& c : cases) {
        const auto seen = processor().run(c.sent);
        // Order is checked on the list as received, by frame alone; sorting first would hide an
        // event delivered out of turn.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                                   [](const Seen& a, const Seen& b) { return a.frame < b.frame; }))
            << c.name << ": " << ::testing::PrintToString(seen);
        auto sortedSeen = seen;
        auto sortedExpected = c.expected;
        // The order inside one frame is left open, so both lists are sorted by their full
        // contents; the point and the note at frame 300 then match whichever came first.
        std::sort(sortedSeen.begin(), sortedSeen.end());
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(sortedSeen, sortedExpected) << c.name;
    }
}

} // namespace
} // namespace wenola::test
