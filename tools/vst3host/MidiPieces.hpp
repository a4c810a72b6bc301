// The MIDI files the project plays: the demo piece and the three speed workloads, made in
// code so nothing is downloaded.
//  - "demo": about 25 s in C major, a piano melody above middle C and chords with a bass line
//    below it on a second channel, sustain pedal changed with every chord, slowing at the end.
//  - "dense": eight-note chords, one per beat at 120 beats per minute, pedal held through
//    each bar, for 60 s.
//  - "poly": an arpeggio of 24 notes per second over six octaves with the pedal held for the
//    whole 30 s, so far more voices are asked for than a 384-voice pool holds.
//  - "held": sixteen keys held on the poly piece's four channels for 30 s: 64 notes, steady.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wenola::host {

// The names makeMidiPiece knows.
const std::vector<std::string>& midiPieceNames();

// The file image of a named piece; empty when the name is unknown.
std::vector<uint8_t> makeMidiPiece(const std::string& name);

} // namespace wenola::host
