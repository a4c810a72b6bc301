/*
 * Lays out one fixed-length slot per key and velocity pair and turns the plan into a single-track
 * MIDI file. The note-on times, the total length and the event ticks come from the same slot
 * constants, so a change to one of them reaches the whole plan.
 */
#include "NotePlan.hpp"

#include "MidiFile.hpp"

#include <cmath>

namespace wenola::fidelity {

namespace {

constexpr uint16_t kTicksPerQuarter = 480;
constexpr uint32_t kMicrosecondsPerQuarter = 500000; // one tick is 1/960 s
constexpr int kBankSelectController = 0;
constexpr int kAllSoundOffController = 120;

// Rounds to the nearest tick because sums such as 0.2 + 2.2 are not exact in binary: 2.4 s becomes
// 2304 ticks at 960 per second.
uint32_t ticksAt(double seconds)
{
    return uint32_t(std::lround(seconds * 1e6 * kTicksPerQuarter / kMicrosecondsPerQuarter));
}

} // namespace

const std::vector<int>& defaultKeys()
{
    static const std::vector<int> keys = {36, 60, 84};
    return keys;
}

const std::vector<int>& defaultVelocities()
{
    static const std::vector<int> velocities = {40, 100};
    return velocities;
}

std::vector<PlannedNote> planNotes(const std::vector<int>& keys, const std::vector<int>& velocities)
{
    std::vector<PlannedNote> notes;
    // notes.size() is read before the push, so the first note starts at 0.2 s and the second at
    // 2.4 s.
    for (int key : keys)
        for (int velocity : velocities)
            notes.push_back({key, velocity, kLeadSeconds + double(notes.size()) * kSlotSeconds});
    return notes;
}

double planSeconds(const std::vector<PlannedNote>& notes)
{
    return kLeadSeconds + double(notes.size()) * kSlotSeconds;
}

std::vector<uint8_t> planMidiFile(const std::vector<PlannedNote>& notes, int bank, int program)
{
    host::MidiTrack track;
    track.tempo(0, kMicrosecondsPerQuarter);
    // Bank 128 does not fit a seven-bit controller value, so drums are selected by channel and no
    // bank select is sent.
    const int channel = bank == kDrumBank ? kDrumChannel : 0;
    if (bank != kDrumBank)
        track.controller(0, channel, kBankSelectController, bank & 0x7F);
    track.programChange(0, channel, program & 0x7F);
    for (const PlannedNote& note : notes) {
        track.noteOn(ticksAt(note.onSeconds), channel, note.key, note.velocity);
        track.noteOff(ticksAt(note.onSeconds + kHoldSeconds), channel, note.key);
        track.controller(ticksAt(note.onSeconds + kComparedSeconds), channel, kAllSoundOffController, 0);
    }
    // An empty text event makes the file last to the end of the last slot.
    track.events.push_back({ticksAt(planSeconds(notes)), {0xFF, 0x01, 0x00}});
    host::MidiFileLayout layout;
    layout.format = 0;
    layout.ticksPerQuarter = kTicksPerQuarter;
    return host::midiFileBytes(layout, {track});
}

} // namespace wenola::fidelity
