// The single notes both players render for one preset, one after another in one file: each
// note is held, released, then silenced with "all sound off" before the next, so a long release
// never reaches into the next note. The MIDI file selects the preset for FluidSynth (bank select
// and program change; drum kits, bank 128, on channel 10); the plug-in ignores both and plays
// the preset in its drawer. Any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace wenola::fidelity {

// Times of each note's slot. Every time is a whole number of 64-sample blocks and of
// milliseconds at 48000 Hz, where FluidSynth's file player starts events exactly.
constexpr double kLeadSeconds = 0.2;    // silence before the first note
constexpr double kHoldSeconds = 1.4;    // note-on to note-off
constexpr double kReleaseSeconds = 0.6; // note-off to all sound off; compared with the hold
constexpr double kGapSeconds = 0.2;     // all sound off to the next note-on
constexpr double kSlotSeconds = kHoldSeconds + kReleaseSeconds + kGapSeconds;
constexpr double kComparedSeconds = kHoldSeconds + kReleaseSeconds;
constexpr int kDrumBank = 128;
constexpr int kDrumChannel = 9;

const std::vector<int>& defaultKeys();       // 36, 60, 84
const std::vector<int>& defaultVelocities(); // 40, 100

struct PlannedNote {
    int key = 60;
    int velocity = 100;
    double onSeconds = 0.0;
};

// Every key at every velocity, keys in the outer loop.
std::vector<PlannedNote> planNotes(const std::vector<int>& keys, const std::vector<int>& velocities);
double planSeconds(const std::vector<PlannedNote>& notes);

// The standard MIDI file playing the notes on the preset's channel after selecting it.
std::vector<uint8_t> planMidiFile(const std::vector<PlannedNote>& notes, int bank, int program);

} // namespace wenola::fidelity
