/*
 * Reads standard MIDI files into one timed message list and writes files from tracks of events.
 * Reading checks the header, has a TrackReader append each track's events to a shared list, sorts
 * that list by tick and then walks it once, turning ticks into microseconds under the tempo in
 * force. Writing goes the other way: MidiTrack methods collect event bytes at absolute ticks, and
 * midiFileBytes sorts them and stores the differences. Both directions deal with running status,
 * where a repeated status byte is left out.
 */
#include "MidiFile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace wenola::host {

namespace {

constexpr uint32_t defaultMicrosecondsPerQuarter = 500000; // 120 beats per minute
// Format, track count and division, two bytes each.
constexpr std::size_t headerChunkBytes = 6;
// Four letters and a 32-bit length stand before each chunk's data.
constexpr std::size_t chunkHeaderBytes = 8;
// Seven bits a byte, so the largest number is 2^28 - 1.
constexpr int maxVariableLengthBytes = 4;
constexpr uint8_t metaStatus = 0xFF;
constexpr uint8_t sysexStatus = 0xF0;
constexpr uint8_t sysexContinuationStatus = 0xF7;
constexpr uint8_t metaTempo = 0x51;
constexpr uint8_t metaEndOfTrack = 0x2F;
constexpr uint8_t metaTimeSignature = 0x58;

// The caller makes sure the bytes are there. 01 E0 gives 480.
uint32_t bigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Bytes of data that follow a channel status.
int dataBytesOf(uint8_t status) { return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2; }

// An event as read from one track, before the tracks are merged.
struct TrackEvent {
    uint32_t tick;
    int track;
    // Counts tempos and messages of the track alike, so events on one tick can be put back in file
    // order after the merge.
    std::size_t order;
    bool isTempo;
    uint32_t tempo; // microseconds per quarter when isTempo
    uint8_t status, data1, data2;
};

// Walks the data of one track without copying it, so the file's bytes must outlive the reader. p_
// only moves forward, and the space up to end_ is tested before bytes are taken.
class TrackReader {
public:
    TrackReader(const uint8_t* data, std::size_t size, int track) : p_(data), end_(data + size), track_(track) {}

    // Appends to out, so that all tracks gather in one list. endTick is set only on success; after
    // a failure, out keeps the events read up to that point.
    bool read(std::vector<TrackEvent>& out, uint32_t& endTick, std::string& error)
    {
        uint32_t tick = 0;
        uint8_t running = 0;
        std::size_t order = 0;
        while (p_ < end_) {
            uint32_t delta = 0;
            if (!variableLength(delta, error))
                return false;
            // Added in 64 bits, since a 32-bit sum would wrap and pass the test.
            if (uint64_t(tick) + delta > UINT32_MAX)
                return fail(error, "the track's time runs past 2^32 ticks");
            tick += delta;
            if (p_ >= end_)
                return fail(error, "an event is cut off after its delta time");
            uint8_t status = *p_;
            // Below 0x80 the byte is already data and the last channel status applies again. p_
            // stays on it, so the channel branch reads it as the first data byte: after 90 3C 64,
            // the bytes 0A 3C 00 are a delta of 10 and another 0x90 message.
            if (status < 0x80) {
                if (running == 0)
                    return fail(error, "a data byte comes without a status to repeat");
                status = running;
            } else {
                ++p_;
            }
            if (status == metaStatus) {
                if (p_ >= end_)
                    return fail(error, "a meta event is cut off");
                const uint8_t type = *p_++;
                uint32_t length = 0;
                if (!variableLength(length, error))
                    return false;
                if (length > std::size_t(end_ - p_))
                    return fail(error, "a meta event is longer than its track");
                // Three bytes hold the tempo: 07 A1 20 is 500000. A tempo of 0 is ignored, as it
                // would make the following ticks take no time.
                if (type == metaTempo && length >= 3) {
                    const uint32_t tempo = bigEndian(p_, 3);
                    if (tempo > 0)
                        out.push_back({tick, track_, order++, true, tempo, 0, 0, 0});
                }
                // Moves on by the stated length whatever the type, so unknown meta events are
                // skipped whole.
                p_ += length;
                // Whatever follows in the chunk is ignored. The delta before this event has
                // already been added to tick, so silence after the last note counts towards the
                // length. A track without the event simply ends with its data.
                if (type == metaEndOfTrack)
                    break;
            } else if (status == sysexStatus || status == sysexContinuationStatus) {
                uint32_t length = 0;
                if (!variableLength(length, error))
                    return false;
                if (length > std::size_t(end_ - p_))
                    return fail(error, "a system exclusive event is longer than its track");
                p_ += length;
            } else if (status >= 0xF0) {
                return fail(error, "a system message other than exclusive and meta is in a track");
            } else {
                const int count = dataBytesOf(status);
                if (std::size_t(end_ - p_) < std::size_t(count))
                    return fail(error, "a channel message is cut off");
                const uint8_t d1 = p_[0] & 0x7F;
                const uint8_t d2 = count == 2 ? p_[1] & 0x7F : 0;
                p_ += count;
                // Set by channel messages alone, so a repeated status can never be a meta or
                // exclusive one.
                running = status;
                out.push_back({tick, track_, order++, false, 0, status, d1, d2});
            }
        }
        endTick = tick;
        return true;
    }

private:
    // Each byte adds seven bits, and a clear top bit marks the last one: 83 60 is 3 * 128 + 96 =
    // 480.
    bool variableLength(uint32_t& value, std::string& error)
    {
        value = 0;
        for (int i = 0; i < maxVariableLengthBytes; ++i) {
            if (p_ >= end_)
                return fail(error, "a variable-length number is cut off");
            const uint8_t byte = *p_++;
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                return true;
        }
        return fail(error, "a variable-length number is longer than four bytes");
    }

    bool fail(std::string& error, const char* what)
    {
        error = "track " + std::to_string(track_) + ": " + what;
        return false;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    int track_;
};

} // namespace

// Works in stages: header, chunks, sorting, then time. On failure error says why, and song may
// already have its format set, so use it only after true.
bool readMidiFile(const std::vector<uint8_t>& bytes, MidiSong& song, std::string& error)
{
    song = MidiSong{};
    const std::size_t size = bytes.size();
    if (size > kMidiFileMostBytes) {
        error = "the file has " + std::to_string(size) + " bytes, more than the " +
                std::to_string(kMidiFileMostBytes) + " a MIDI file is read with";
        return false;
    }
    // The size test comes first because the fixed header fields, up to byte 13, are read on the
    // strength of it.
    if (size < chunkHeaderBytes + headerChunkBytes || std::memcmp(bytes.data(), "MThd", 4) != 0) {
        error = "not a standard MIDI file (no MThd header)";
        return false;
    }
    const uint32_t headerLength = bigEndian(&bytes[4], 4);
    // A header longer than six bytes is accepted, and its extra bytes are skipped when at is set.
    // The subtraction cannot wrap, since size is at least 14 here.
    if (headerLength < headerChunkBytes || headerLength > size - chunkHeaderBytes) {
        error = "the MThd header has a wrong length";
        return false;
    }
    const uint8_t* header = &bytes[chunkHeaderBytes];
    song.format = int(bigEndian(header, 2));
    const uint32_t declaredTracks = bigEndian(header + 2, 2);
    const uint16_t division = uint16_t(bigEndian(header + 4, 2));
    if (song.format > 1) {
        error = "format " + std::to_string(song.format) + " files (independent sequences) are not played";
        return false;
    }
    // Microseconds per tick: from the tempo for metrical time, fixed for time-code divisions.
    const bool timeCode = (division & 0x8000) != 0;
    double timeCodeTickMicroseconds = 0.0;
    if (timeCode) {
        // The high byte is the negative frame rate and the low byte the ticks per frame: 0xE728 is
        // 25 frames of 40 ticks, so a tick lasts 1000 microseconds.
        const int framesPerSecond = -int(int8_t(division >> 8));
        const int ticksPerFrame = division & 0xFF;
        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) ||
            ticksPerFrame == 0) {
            error = "the time-code division is not valid";
            return false;
        }
        // A rate of 29 stands for 30000/1001, about 29.97 frames per second.
        const double frameRate = framesPerSecond == 29 ? 30000.0 / 1001.0 : double(framesPerSecond);
        timeCodeTickMicroseconds = 1e6 / (frameRate * ticksPerFrame);
    } else if (division == 0) {
        error = "the file has 0 ticks per quarter note";
        return false;
    }

    std::vector<TrackEvent> events;
    uint32_t lastTick = 0;
    std::size_t at = chunkHeaderBytes + headerLength;
    int track = 0;
    // Fewer than eight bytes left over at the end cannot form a chunk and are ignored.
    while (at + chunkHeaderBytes <= size) {
        const uint32_t length = bigEndian(&bytes[at + 4], 4);
        const bool isTrack = std::memcmp(&bytes[at], "MTrk", 4) == 0;
        at += chunkHeaderBytes;
        if (length > size - at) {
            error = "a chunk is longer than the file";
            return false;
        }
        if (isTrack) {
            uint32_t endTick = 0;
            if (!TrackReader(&bytes[at], length, track).read(events, endTick, error))
                return false;
            // The longest track decides how long the song is.
            lastTick = std::max(lastTick, endTick);
            ++track;
        }
        at += length; // chunks of other kinds are skipped
    }
    if (track == 0) {
        error = "the file has no track";
        return false;
    }
    if (song.format == 0 && track != 1) {
        error = "a format 0 file must have one track, this one has " + std::to_string(track);
        return false;
    }
    (void)declaredTracks; // the chunks found count, not the header's claim
    song.trackCount = track;

    // With equal ticks the lower track goes first, so a tempo in track 0 at tick 960 is in force
    // for a note in track 1 at the same tick.
    std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) {
        if (a.tick != b.tick)
            return a.tick < b.tick;
        if (a.track != b.track)
            return a.track < b.track;
        return a.order < b.order;
    });

    // Walk the merged list keeping the tempo segment the current tick falls in.
    uint32_t segmentTick = 0;
    // Time at segmentTick, where the current tempo began. With 480 ticks per quarter and the
    // default tempo, a change to 250000 at tick 960 puts 1000000 here, and tick 1440 then falls at
    // 1000000 + 480 * 250000 / 480 = 1250000.
    double segmentMicroseconds = 0.0;
    double tickMicroseconds = timeCode ? timeCodeTickMicroseconds : double(defaultMicrosecondsPerQuarter) / division;
    // Captures by reference and so follows each tempo change. tick must not lie before
    // segmentTick, as the unsigned difference would wrap; the sorting sees to that.
    const auto timeOf = [&](uint32_t tick) { return segmentMicroseconds + double(tick - segmentTick) * tickMicroseconds; };
    song.messages.reserve(events.size());
    for (const TrackEvent& e : events) {
        if (e.isTempo) {
            if (!timeCode) {
                // The time of the change is worked out under the old tempo, so it must come before
                // the two lines that replace the segment. Time-code ticks have a fixed length, and
                // tempos do not touch them.
                segmentMicroseconds = timeOf(e.tick);
                segmentTick = e.tick;
                tickMicroseconds = double(e.tempo) / division;
            }
            continue;
        }
        song.messages.push_back({timeOf(e.tick), e.tick, e.status, e.data1, e.data2});
    }
    song.lengthMicroseconds = timeOf(std::max(lastTick, segmentTick));
    // The byte limit does not bound the time: a single four-byte delta at 480 ticks per quarter
    // and the default tempo can span more than 77 hours.
    if (!(song.lengthMicroseconds <= kMidiFileMostSeconds * 1e6)) {
        char text[120];
        std::snprintf(text, sizeof text, "the file lasts %.0f s, longer than the %.0f s a render takes",
                      song.lengthMicroseconds * 1e-6, kMidiFileMostSeconds);
        error = text;
        song = MidiSong{};
        return false;
    }
    return true;
}

// Rounds to the nearest frame: at 48000 Hz, 10 microseconds are 0.48 frames and give 0, while 15
// are 0.72 and give 1.
int64_t frameAtMicroseconds(double microseconds, double sampleRate)
{
    return int64_t(std::llround(microseconds * sampleRate / 1e6));
}

// ---- Writing

namespace {

// The channel wraps into 0..15, so 16 becomes 0.
uint8_t channelStatus(uint8_t kind, int channel) { return uint8_t(kind | (channel & 0x0F)); }
// Data bytes must stay below 0x80 or a reader would take them for a status; 200 becomes 127 and -5
// becomes 0.
uint8_t dataByte(int value) { return uint8_t(std::clamp(value, 0, 127)); }

// Collects groups of seven bits from the low end and writes them in reverse, with the top bit set
// on all but the last: 480 gives the groups 60 and 03 and is written as 83 60. Values below 2^28
// fit the four bytes that TrackReader accepts.
void putVariableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[maxVariableLengthBytes + 1];
    int count = 0;
    do {
        groups[count++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count <= maxVariableLengthBytes);
    while (count-- > 0)
        out.push_back(uint8_t(groups[count] | (count > 0 ? 0x80 : 0)));
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

} // namespace

// Like the methods after it, this only stores the event's bytes at an absolute tick. Events may be
// added in any order of time, as midiFileBytes sorts them.
void MidiTrack::noteOn(uint32_t tick, int channel, int key, int velocity)
{
    events.push_back({tick, {channelStatus(0x90, channel), dataByte(key), dataByte(velocity)}});
}

void MidiTrack::noteOff(uint32_t tick, int channel, int key)
{
    events.push_back({tick, {channelStatus(0x80, channel), dataByte(key), 0}});
}

void MidiTrack::controller(uint32_t tick, int channel, int number, int value)
{
    events.push_back({tick, {channelStatus(0xB0, channel), dataByte(number), dataByte(value)}});
}

// This message has one data byte, matching dataBytesOf.
void MidiTrack::programChange(uint32_t tick, int channel, int program)
{
    events.push_back({tick, {channelStatus(0xC0, channel), dataByte(program)}});
}

// Three bytes, high one first: 500000 becomes 07 A1 20. Bits above the lowest 24 are dropped.
void MidiTrack::tempo(uint32_t tick, uint32_t microsecondsPerQuarter)
{
    events.push_back({tick,
                      {metaStatus, metaTempo, 3, uint8_t(microsecondsPerQuarter >> 16),
                       uint8_t(microsecondsPerQuarter >> 8), uint8_t(microsecondsPerQuarter)}});
}

// The denominator is given as a power of two, so 6/8 is numerator 6 and power 3.
void MidiTrack::timeSignature(uint32_t tick, int numerator, int denominatorPower)
{
    events.push_back({tick, {metaStatus, metaTimeSignature, 4, uint8_t(numerator), uint8_t(denominatorPower), 24, 8}});
}

// body leaves out the leading 0xF0 but must bring its own ending, since nothing is added after it.
// The length written in front counts body alone.
void MidiTrack::sysex(uint32_t tick, const std::vector<uint8_t>& body)
{
    MidiTrackEvent event{tick, {sysexStatus}};
    putVariableLength(event.bytes, uint32_t(body.size()));
    event.bytes.insert(event.bytes.end(), body.begin(), body.end());
    events.push_back(std::move(event));
}

// Builds each track's body first, because its length has to stand in front of it.
std::vector<uint8_t> midiFileBytes(const MidiFileLayout& layout, const std::vector<MidiTrack>& tracks)
{
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    putBigEndian(out, uint32_t(headerChunkBytes), 4);
    putBigEndian(out, uint32_t(layout.format), 2);
    putBigEndian(out, uint32_t(tracks.size()), 2);
    putBigEndian(out, layout.ticksPerQuarter, 2);
    for (const MidiTrack& track : tracks) {
        // Sorts a copy, as the caller's tracks are const. The sort is stable, so events on one
        // tick keep the order in which they were added, such as a note-off before the next note-on
        // of the same key.
        std::vector<MidiTrackEvent> events = track.events;
        std::stable_sort(events.begin(), events.end(),
                         [](const MidiTrackEvent& a, const MidiTrackEvent& b) { return a.tick < b.tick; });
        std::vector<uint8_t> body;
        uint32_t tick = 0;
        uint8_t running = 0;
        for (const MidiTrackEvent& e : events) {
            // Skipped before tick moves on, so the next event's delta still counts from the last
            // event written.
            if (e.bytes.empty())
                continue;
            putVariableLength(body, e.tick - tick);
            tick = e.tick;
            const uint8_t status = e.bytes[0];
            const bool channelMessage = status >= 0x80 && status < 0xF0;
            // Two note-ons in a row on channel 0 become 90 3C 64 and, after the delta, just 40 64.
            // A note-off has its own status, 0x80, and so is written in full after a note-on.
            const bool skipStatus = layout.runningStatus && channelMessage && status == running;
            body.insert(body.end(), e.bytes.begin() + (skipStatus ? 1 : 0), e.bytes.end());
            running = channelMessage ? status : 0; // meta and exclusive events end running status
        }
        // A delta of 0 ends the track on the tick of its last event.
        body.insert(body.end(), {0x00, metaStatus, metaEndOfTrack, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(out, uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace wenola::host
