// Standard MIDI files: reading format 0 and 1 files into one time-ordered list of channel
// messages with their times in microseconds (tempo changes applied), and writing files from
// per-track event lists. The host plays files through a plug-in with this; the piece
// generator writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wenola::host {

// One channel message (status 0x80..0xEF) of a file.
struct MidiMessage {
    double microseconds = 0.0; // from the start of the file
    uint32_t tick = 0;
    uint8_t status = 0;        // with the channel in the low nibble
    uint8_t data1 = 0;
    uint8_t data2 = 0;         // 0 for the one-data-byte messages (program change, channel pressure)
};

struct MidiSong {
    int format = 0;
    int trackCount = 0;
    // All tracks merged, ordered by time; messages of one tick keep their track order and,
    // within a track, their file order. System exclusive and meta events are left out.
    std::vector<MidiMessage> messages;
    // Time of the latest end of any track (the last event, end-of-track included).
    double lengthMicroseconds = 0.0;
};

// Bounds of a file the reader accepts: a file is outside input, and a damaged one can claim
// hours of silence (a render buffer of gigabytes) or arrive far larger than any piece.
constexpr double kMidiFileMostSeconds = 3600.0;
constexpr std::size_t kMidiFileMostBytes = 16u << 20;

// Reads a format 0 or 1 file from its bytes (running status, tempo changes, time-code
// divisions). False with a reason when the bytes are not such a file, are more than
// kMidiFileMostBytes or last more than kMidiFileMostSeconds; never reads past them.
bool readMidiFile(const std::vector<uint8_t>& bytes, MidiSong& song, std::string& error);

// The sample frame a time falls on at the given rate (rounded to the nearest frame).
int64_t frameAtMicroseconds(double microseconds, double sampleRate);

// ---- Writing

// One event of a track to write: its tick and its bytes as they follow the delta time
// (a channel message, or 0xFF type length data for a meta event).
struct MidiTrackEvent {
    uint32_t tick = 0;
    std::vector<uint8_t> bytes;
};

struct MidiTrack {
    std::vector<MidiTrackEvent> events;

    void noteOn(uint32_t tick, int channel, int key, int velocity);
    void noteOff(uint32_t tick, int channel, int key);
    void controller(uint32_t tick, int channel, int number, int value);
    void programChange(uint32_t tick, int channel, int program);
    void tempo(uint32_t tick, uint32_t microsecondsPerQuarter);
    void timeSignature(uint32_t tick, int numerator, int denominatorPower);
    void sysex(uint32_t tick, const std::vector<uint8_t>& body); // F0 body (body ends with F7)
};

struct MidiFileLayout {
    int format = 1;
    uint16_t ticksPerQuarter = 480;
    // Leave out the status byte of a channel message that repeats the previous one.
    bool runningStatus = false;
};

// The file image: each track's events are ordered by tick (stable) and closed with an
// end-of-track event.
std::vector<uint8_t> midiFileBytes(const MidiFileLayout& layout, const std::vector<MidiTrack>& tracks);

} // namespace wenola::host
