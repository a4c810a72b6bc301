// Standard MIDI files as the host reads and writes them: message times through tempo
// changes in format 0 and 1 files, running status, skipped exclusive and meta events,
// refusals of broken files, and the generated pieces.
#include "MidiFile.hpp"
#include "MidiPieces.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace wenola::host {
namespace {

constexpr double sampleRate = 48000.0;
constexpr uint16_t ticksPerQuarter = 480;
constexpr uint32_t tempo120 = 500000; // microseconds per quarter
constexpr uint32_t tempo240 = 250000;

struct Expected {
    uint8_t status;
    uint8_t data1;
    int64_t frame;
};

std::vector<Expected> framesOf(const MidiSong& song)
{
    std::vector<Expected> out;
    for (const MidiMessage& m : song.messages)
        out.push_back({m.status, m.data1, frameAtMicroseconds(m.microseconds, sampleRate)});
    return out;
}

void expectFrames(const MidiSong& song, const std::vector<Expected>& expected, const std::string& name)
{
    const auto seen = framesOf(song);
    ASSERT_EQ(seen.size(), expected.size()) << name;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].status, expected[i].status) << name << " message " << i;
        EXPECT_EQ(seen[i].data1, expected[i].data1) << name << " message " << i;
        EXPECT_EQ(seen[i].frame, expected[i].frame) << name << " message " << i;
    }
}

// Quarter notes at 120 beats per minute last 24000 frames; from tick 960 (one second) the
// tempo doubles, so quarters last 12000 frames.
TEST(MidiFile, TempoChangesPlaceMessagesOnTheirFrames)
{
    MidiTrack single;
    single.tempo(0, tempo120);
    single.noteOn(0, 0, 60, 100);
    single.noteOff(480, 0, 60);
    single.tempo(960, tempo240);
    single.noteOn(960, 0, 62, 100);
    single.controller(1440, 0, 64, 127);
    single.noteOff(1920, 0, 62);

    MidiTrack conductor, upper, lower;
    conductor.tempo(0, tempo120);
    conductor.tempo(960, tempo240);
    upper.noteOn(0, 0, 60, 100);
    upper.noteOff(480, 0, 60);
    upper.noteOn(960, 0, 62, 100);
    upper.noteOff(1920, 0, 62);
    lower.noteOn(240, 9, 36, 90);
    lower.controller(1440, 9, 64, 127);
    lower.noteOff(1200, 9, 36);

    const struct {
        const char* name;
        MidiFileLayout layout;
        std::vector<MidiTrack> tracks;
        std::vector<Expected> expected;
        double lengthSeconds;
    } cases[] = {
        {"format 0, running status",
         {0, ticksPerQuarter, true},
         {single},
         {{0x90, 60, 0}, {0x80, 60, 24000}, {0x90, 62, 48000}, {0xB0, 64, 60000}, {0x80, 62, 72000}},
         1.5},
        {"format 0, full status bytes",
         {0, ticksPerQuarter, false},
         {single},
         {{0x90, 60, 0}, {0x80, 60, 24000}, {0x90, 62, 48000}, {0xB0, 64, 60000}, {0x80, 62, 72000}},
         1.5},
        {"format 1, tempo in its own track",
         {1, ticksPerQuarter, true},
         {conductor, upper, lower},
         {{0x90, 60, 0},
          {0x99, 36, 12000},
          {0x80, 60, 24000},
          {0x90, 62, 48000},
          {0x89, 36, 54000},
          {0xB9, 64, 60000},
          {0x80, 62, 72000}},
         1.5},
    };
    for (const auto& c : cases) {
        MidiSong song;
        std::string error;
        ASSERT_TRUE(readMidiFile(midiFileBytes(c.layout, c.tracks), song, error)) << c.name << ": " << error;
        EXPECT_EQ(song.format, c.layout.format) << c.name;
        EXPECT_EQ(song.trackCount, int(c.tracks.size())) << c.name;
        expectFrames(song, c.expected, c.name);
        EXPECT_DOUBLE_EQ(song.lengthMicroseconds, c.lengthSeconds * 1e6) << c.name;
    }
}

// Bytes as other writers make them: running status carried across notes, an exclusive and
// meta events between them, a note on with velocity 0, a program change (one data byte),
// and a chunk of an unknown kind before the track.
TEST(MidiFile, ReadsHandWrittenBytes)
{
    const std::vector<uint8_t> bytes = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,                 // format 0, 480 ticks
        'X', 'y', 'z', 'w', 0, 0, 0, 2, 0xAA, 0xBB,                              // unknown chunk
        'M', 'T', 'r', 'k', 0, 0, 0, 34,
        0x00, 0x90, 60, 100,                 // note on
        0x00, 64, 90,                        // running status: note on 64
        0x83, 0x60, 0xF0, 0x03, 0x7E, 0x01, 0xF7, // 480 ticks later: exclusive, skipped
        0x00, 0xFF, 0x01, 0x02, 'h', 'i',    // text meta, skipped
        0x00, 0x90, 60, 0,                   // note on with velocity 0
        0x00, 64, 0,                         // running status again
        0x00, 0xC3, 5,                       // program change on channel 4
        0x00, 0xFF, 0x2F, 0x00,              // end of track
    };
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(bytes, song, error)) << error;
    expectFrames(song, {{0x90, 60, 0}, {0x90, 64, 0}, {0x90, 60, 24000}, {0x90, 64, 24000}, {0xC3, 5, 24000}},
                 "hand-written");
    EXPECT_EQ(song.messages[1].data2, 90);
    EXPECT_EQ(song.messages[2].data2, 0);
    EXPECT_EQ(song.messages[4].data2, 0);
}

TEST(MidiFile, TimeCodeDivisionCountsTicksPerSecond)
{
    // 25 frames per second of 40 ticks: 1000 ticks per second whatever the tempo says.
    std::vector<uint8_t> bytes = midiFileBytes({0, ticksPerQuarter, false}, {[] {
                                                   MidiTrack t;
                                                   t.tempo(0, tempo240);
                                                   t.noteOn(500, 0, 60, 100);
                                                   return t;
                                               }()});
    bytes[12] = uint8_t(-25);
    bytes[13] = 40;
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(bytes, song, error)) << error;
    expectFrames(song, {{0x90, 60, 24000}}, "25 frames per second");
}

TEST(MidiFile, RefusesBrokenFiles)
{
    MidiTrack track;
    track.noteOn(0, 0, 60, 100); // first, so the edits below land on it
    track.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    track.tempo(240, tempo240);
    track.noteOn(240, 0, 64, 90);
    track.noteOn(240, 0, 67, 90);
    track.controller(480, 0, 64, 127);
    track.noteOff(960, 0, 60);
    const std::vector<uint8_t> good = midiFileBytes({0, ticksPerQuarter, true}, {track});
    const auto edited = [&](std::size_t at, std::vector<uint8_t> with) {
        auto bytes = good;
        std::copy(with.begin(), with.end(), bytes.begin() + std::ptrdiff_t(at));
        return bytes;
    };
    constexpr std::size_t trackLength = 18, firstEvent = 22;
    // A damaged delta time can claim days of silence: a render of it would need gigabytes.
    MidiTrack endless;
    endless.noteOn(0, 0, 60, 100);
    endless.noteOff(0x0FFFFFFF, 0, 60);
    std::vector<uint8_t> oversized = good;
    oversized.resize(kMidiFileMostBytes + 1, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no header", {'M', 'T', 'r', 'k', 0, 0, 0, 0}},
        {"empty", {}},
        {"format 2", edited(8, {0, 2})},
        {"zero ticks per quarter", edited(12, {0, 0})},
        {"track longer than the file", edited(trackLength, {0, 0, 1, 0})},
        {"data byte without a status", edited(firstEvent, {0x00, 60, 100, 0x00})},
        {"delta time of five bytes", edited(firstEvent, {0x80, 0x80, 0x80, 0x80})},
        {"system message in a track", edited(firstEvent, {0x00, 0xF2, 0x00, 0x00})},
        {"no track", std::vector<uint8_t>(good.begin(), good.begin() + 14)},
        {"lasting more than the longest render", midiFileBytes({0, 24, false}, {endless})},
        {"larger than the reader takes", oversized},
    };
    for (const auto& c : cases) {
        MidiSong song;
        std::string error;
        EXPECT_FALSE(readMidiFile(c.bytes, song, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // Every cut of a good file, and every byte of it changed to a few telling values, is
    // refused or read within its bytes (the sanitizer build catches a read past them).
    MidiSong song;
    std::string error;
    for (std::size_t length = 0; length < good.size(); ++length)
        readMidiFile(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(length)), song, error);
    for (std::size_t at = 0; at < good.size(); ++at)
        for (const uint8_t value : {0x00, 0x7F, 0x80, 0xF0, 0xFF})
            readMidiFile(edited(at, {value}), song, error);
}

// The generated pieces: their format, length, and that every note started ends again and
// no pedal is left down.
TEST(MidiFile, GeneratedPiecesAreCompleteFiles)
{
    const struct {
        const char* name;
        int format;
        double shortestSeconds, longestSeconds;
    } cases[] = {{"demo", 1, 20, 30}, {"dense", 0, 59.9, 61}, {"poly", 0, 29.9, 31}, {"held", 0, 29.9, 31}};
    for (const auto& c : cases) {
        MidiSong song;
        std::string error;
        ASSERT_TRUE(readMidiFile(makeMidiPiece(c.name), song, error)) << c.name << ": " << error;
        EXPECT_EQ(song.format, c.format) << c.name;
        EXPECT_GE(song.lengthMicroseconds, c.shortestSeconds * 1e6) << c.name;
        EXPECT_LE(song.lengthMicroseconds, c.longestSeconds * 1e6) << c.name;
        std::map<std::pair<int, int>, int> held; // (channel, key) -> notes on minus notes off
        std::map<int, bool> pedal;
        int notes = 0;
        for (const MidiMessage& m : song.messages) {
            const int kind = m.status & 0xF0, channel = m.status & 0x0F;
            if (kind == 0x90 && m.data2 > 0) {
                ++held[{channel, m.data1}];
                ++notes;
            } else if (kind == 0x80 || kind == 0x90) {
                --held[{channel, m.data1}];
            } else if (kind == 0xB0 && m.data1 == 64) {
                pedal[channel] = m.data2 > 63;
            }
        }
        EXPECT_GT(notes, 50) << c.name;
        for (const auto& [note, count] : held)
            EXPECT_EQ(count, 0) << c.name << ": channel " << note.first << " key " << note.second;
        for (const auto& [channel, down] : pedal)
            EXPECT_FALSE(down) << c.name << ": pedal left down on channel " << channel;
    }
    EXPECT_TRUE(makeMidiPiece("no such piece").empty());
}

} // namespace
} // namespace wenola::host
