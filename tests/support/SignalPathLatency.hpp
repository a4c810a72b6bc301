// What the latency tests of the core and of the bundle both expect: the instrument's signal-path
// delay at the rates hosts use most, and which sample of a note is the first that sounds.
#pragma once

namespace wenola::test {

struct ExpectedLatency {
    double rateHz;
    int frames; // 22 ms: three 6 ms look-ahead stages and the 4 ms vibrato centre
};
constexpr ExpectedLatency kExpectedLatencies[] = {{44100.0, 968}, {48000.0, 1056}, {96000.0, 2112}};

// The attack rises from level 0: a note's own first sample is silent, its second sounds.
constexpr int kFirstSoundingSampleOfANote = 1;

} // namespace wenola::test
