// One slot of the command queue from the editor and host threads to the audio thread, and the
// MIDI event record the audio callback receives.
#pragma once

#include <cstdint>

namespace wenola {

struct Bank;
struct Preset;

constexpr int kCommandSlots = 1024; // the ring holds at most kCommandSlots - 1 pending commands

enum CommandKind : int32_t {
    CmdSetDrawer = 0, // index = drawer 0..3; bank and preset null = empty the drawer
    CmdAudition = 1,  // bank, preset
    CmdNoteOn = 2,    // index = key, holders, velocity
    CmdNoteOff = 3,   // index = key, holders
    CmdMidi = 5,      // (4 was the room, which now waits in a slot of its own) index = a MIDI message's status | first data byte << 8 | second << 16
};

// Every poster leaves the fields its kind does not use at zero. The command carries the Bank
// itself, never the library entry: banks live as long as the instance.
struct EngineCommand {
    int32_t kind = 0;
    int32_t index = 0;
    int32_t holders = 0;
    float velocity = 0.0f; // 0..1
    const Bank* bank = nullptr;
    const Preset* preset = nullptr; // inside bank's preset list
};

// A MIDI event of one block, laid out exactly like the framework's own event record so its
// array can be passed through unchanged: up to four bytes inline, dataExt for five or more.
struct MidiInput {
    uint32_t frame; // offset in the block
    uint32_t size;  // bytes
    uint8_t data[4];
    const uint8_t* dataExt;
};

} // namespace wenola
