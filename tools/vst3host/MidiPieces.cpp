#include "MidiPieces.hpp"

#include "MidiFile.hpp"

#include <array>

namespace wenola::host {

namespace {

constexpr uint16_t ticksPerQuarter = 480;
constexpr uint32_t eighthTicks = ticksPerQuarter / 2;
constexpr uint32_t barTicks = 4 * ticksPerQuarter;
constexpr int sustainController = 64;
constexpr int pedalDown = 127;
constexpr int pedalUp = 0;

constexpr uint32_t microsecondsPerQuarter(double beatsPerMinute) { return uint32_t(60e6 / beatsPerMinute); }

// ---- demo

constexpr int melodyChannel = 0;
constexpr int accompanimentChannel = 1;
constexpr uint32_t legatoGapTicks = 20;    // a note ends this much before the next begins
constexpr uint32_t pedalCatchTicks = 60;   // the pedal goes down again this long after a chord change

struct MelodyNote {
    int key;
    int eighths;
};

struct DemoBar {
    std::vector<MelodyNote> melody;
    int bass;
    std::array<int, 3> chord;
};

const std::vector<DemoBar>& demoBars()
{
    // C, Am, F, G twice, then home to C.
    static const std::vector<DemoBar> bars = {
        {{{72, 2}, {76, 2}, {79, 4}}, 36, {48, 52, 55}},
        {{{81, 2}, {79, 1}, {76, 1}, {72, 4}}, 33, {48, 52, 57}},
        {{{77, 2}, {76, 2}, {74, 2}, {72, 2}}, 41, {48, 53, 57}},
        {{{74, 6}, {71, 2}}, 43, {47, 50, 55}},
        {{{76, 2}, {79, 2}, {84, 4}}, 36, {48, 52, 55}},
        {{{81, 2}, {84, 1}, {81, 1}, {76, 4}}, 33, {48, 52, 57}},
        {{{77, 2}, {81, 2}, {79, 2}, {77, 2}}, 41, {48, 53, 57}},
        {{{76, 2}, {74, 2}, {71, 2}, {74, 2}}, 43, {47, 50, 55}},
        {{{72, 8}}, 36, {48, 52, 55}},
    };
    return bars;
}

std::vector<uint8_t> demoPiece()
{
    MidiTrack conductor, melody, accompaniment;
    conductor.timeSignature(0, 4, 2);
    conductor.tempo(0, microsecondsPerQuarter(92));
    const auto& bars = demoBars();
    const uint32_t lastBar = uint32_t(bars.size() - 1);
    conductor.tempo(lastBar * barTicks - 2 * ticksPerQuarter, microsecondsPerQuarter(84)); // slowing into the end
    conductor.tempo(lastBar * barTicks, microsecondsPerQuarter(72));

    for (uint32_t b = 0; b < bars.size(); ++b) {
        const DemoBar& bar = bars[b];
        const uint32_t barStart = b * barTicks;
        uint32_t at = barStart;
        for (const MelodyNote& note : bar.melody) {
            const uint32_t length = uint32_t(note.eighths) * eighthTicks;
            const int velocity = at == barStart ? 92 : 80;
            melody.noteOn(at, melodyChannel, note.key, velocity);
            melody.noteOff(at + length - legatoGapTicks, melodyChannel, note.key);
            at += length;
        }
        const bool last = b == lastBar;
        if (last) // the closing chord under the last melody note
            for (const int key : {76, 79}) {
                melody.noteOn(barStart, melodyChannel, key, 70);
                melody.noteOff(barStart + barTicks - legatoGapTicks, melodyChannel, key);
            }
        accompaniment.noteOn(barStart, accompanimentChannel, bar.bass, 72);
        accompaniment.noteOff(barStart + barTicks - legatoGapTicks, accompanimentChannel, bar.bass);
        // The chord on beats 1 and 3 (held through the last bar).
        const uint32_t halves = last ? 1 : 2;
        for (uint32_t h = 0; h < halves; ++h) {
            const uint32_t start = barStart + h * (barTicks / halves);
            for (const int key : bar.chord) {
                accompaniment.noteOn(start, accompanimentChannel, key, h == 0 ? 62 : 54);
                accompaniment.noteOff(start + barTicks / halves - legatoGapTicks, accompanimentChannel, key);
            }
        }
        // Legato pedalling: up exactly at the chord change, down again just after it.
        if (b > 0)
            accompaniment.controller(barStart, accompanimentChannel, sustainController, pedalUp);
        accompaniment.controller(barStart + pedalCatchTicks, accompanimentChannel, sustainController, pedalDown);
    }
    accompaniment.controller((lastBar + 1) * barTicks + 2 * ticksPerQuarter, accompanimentChannel, sustainController,
                             pedalUp);
    return midiFileBytes({1, ticksPerQuarter, false}, {conductor, melody, accompaniment});
}

// ---- workloads

// Roots of the chord sequence the workloads walk through (C, A, F, G, D, E, B flat, A).
constexpr std::array<int, 8> workloadRoots = {0, 9, 5, 7, 2, 4, 10, 9};

std::vector<uint8_t> densePiece()
{
    constexpr int seconds = 60;
    constexpr double beatsPerMinute = 120.0;
    constexpr int beats = int(seconds * beatsPerMinute / 60.0);
    constexpr uint32_t heldTicks = ticksPerQuarter * 4 / 5;
    // Eight notes over four octaves: root, fifth, octave, third, fifth, seventh, octave, third.
    constexpr std::array<int, 8> voicing = {0, 7, 12, 16, 19, 22, 24, 28};
    constexpr int lowestRoot = 36;

    MidiTrack track;
    track.tempo(0, microsecondsPerQuarter(beatsPerMinute));
    for (int beat = 0; beat < beats; ++beat) {
        const uint32_t start = uint32_t(beat) * ticksPerQuarter;
        if (beat % 4 == 0) {
            if (beat > 0)
                track.controller(start, 0, sustainController, pedalUp);
            track.controller(start + pedalCatchTicks, 0, sustainController, pedalDown);
        }
        const int root = lowestRoot + workloadRoots[std::size_t(beat / 4) % workloadRoots.size()];
        const int inversion = (beat % 4) * 3; // each beat of the bar voices the chord a little higher
        for (std::size_t n = 0; n < voicing.size(); ++n) {
            const int key = root + inversion + voicing[n];
            track.noteOn(start, 0, key, 70 + int(n) * 3 + (beat % 3) * 5);
            track.noteOff(start + heldTicks, 0, key);
        }
    }
    track.controller(uint32_t(beats) * ticksPerQuarter, 0, sustainController, pedalUp);
    return midiFileBytes({0, ticksPerQuarter, true}, {track});
}

std::vector<uint8_t> polyPiece()
{
    constexpr int seconds = 30;
    constexpr int notesPerSecond = 24;
    constexpr double beatsPerMinute = 120.0;
    constexpr uint32_t stepTicks = uint32_t(ticksPerQuarter * beatsPerMinute / 60.0 / notesPerSecond);
    constexpr int steps = seconds * notesPerSecond;
    constexpr int lowestKey = 24;
    constexpr int highestKey = 96;
    // The same arpeggio on four channels, one preset each (piano, strings, choir, pad); a
    // player that ignores channels plays it once with four layers instead.
    constexpr std::array<int, 4> layerPrograms = {0, 48, 52, 89};
    constexpr std::array<int, 4> chordTones = {0, 4, 7, 11};

    MidiTrack track;
    track.tempo(0, microsecondsPerQuarter(beatsPerMinute));
    for (std::size_t c = 0; c < layerPrograms.size(); ++c) {
        track.programChange(0, int(c), layerPrograms[c]);
        track.controller(0, int(c), sustainController, pedalDown);
    }
    // Up through the chord's tones over six octaves and back down, a new chord every second.
    std::vector<int> keys;
    for (int step = 0; step < steps; ++step) {
        if (step % notesPerSecond == 0) {
            const int root = workloadRoots[std::size_t(step / notesPerSecond) % workloadRoots.size()];
            keys.clear();
            for (int octaveBase = lowestKey; octaveBase < highestKey; octaveBase += 12)
                for (const int tone : chordTones)
                    if (octaveBase + root + tone <= highestKey)
                        keys.push_back(octaveBase + root + tone);
        }
        const std::size_t cycle = 2 * keys.size() - 2;
        const std::size_t position = std::size_t(step) % cycle;
        const int key = keys[position < keys.size() ? position : cycle - position];
        const uint32_t start = uint32_t(step) * stepTicks;
        for (std::size_t c = 0; c < layerPrograms.size(); ++c) {
            track.noteOn(start, int(c), key, 64 + (step % 5) * 8);
            track.noteOff(start + stepTicks / 2, int(c), key);
        }
    }
    for (std::size_t c = 0; c < layerPrograms.size(); ++c)
        track.controller(uint32_t(steps) * stepTicks, int(c), sustainController, pedalUp);
    return midiFileBytes({0, ticksPerQuarter, true}, {track});
}

// Sixteen keys (four octaves of a major seventh chord) held for 30 s on the four channels of
// the poly piece's layers, without the pedal: 64 notes that sound the whole time and nothing
// starts or ends in between.
std::vector<uint8_t> heldPiece()
{
    constexpr int seconds = 30;
    constexpr double beatsPerMinute = 120.0;
    constexpr uint32_t lengthTicks = uint32_t(seconds * beatsPerMinute / 60.0) * ticksPerQuarter;
    constexpr std::array<int, 4> layerPrograms = {0, 48, 52, 89};
    constexpr std::array<int, 4> chordTones = {0, 4, 7, 11};
    constexpr int lowestKey = 36;
    constexpr int velocity = 80;

    MidiTrack track;
    track.tempo(0, microsecondsPerQuarter(beatsPerMinute));
    for (std::size_t c = 0; c < layerPrograms.size(); ++c)
        track.programChange(0, int(c), layerPrograms[c]);
    for (int octave = 0; octave < 4; ++octave)
        for (const int tone : chordTones)
            for (std::size_t c = 0; c < layerPrograms.size(); ++c) {
                track.noteOn(0, int(c), lowestKey + 12 * octave + tone, velocity);
                track.noteOff(lengthTicks, int(c), lowestKey + 12 * octave + tone);
            }
    return midiFileBytes({0, ticksPerQuarter, true}, {track});
}

} // namespace

const std::vector<std::string>& midiPieceNames()
{
    static const std::vector<std::string> names = {"demo", "dense", "poly", "held"};
    return names;
}

std::vector<uint8_t> makeMidiPiece(const std::string& name)
{
    if (name == "demo")
        return demoPiece();
    if (name == "dense")
        return densePiece();
    if (name == "poly")
        return polyPiece();
    if (name == "held")
        return heldPiece();
    return {};
}

} // namespace wenola::host
