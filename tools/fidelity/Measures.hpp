// What the fidelity comparison measures on a rendered note, frame by frame: the level, the
// pitch period and the spectral centroid; and the comparison of one note as two players render
// it. Any thread; pure functions of their inputs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wenola::fidelity {

// One level, pitch and centroid figure per 50 ms frame, each from the frame's own samples only,
// so a frame next to a sudden change (a note-off, the other player's faster release) is not
// judged by what its neighbour holds.
constexpr double kFrameSeconds = 0.05;
constexpr double kLowestPitchHz = 40.0; // two periods fit a frame; below this a frame has no pitch
constexpr double kSilenceDb = -150.0;   // the level of a frame of zeros
// A dip of the energy-normalised YIN difference (in its cumulative mean normalised form) below
// this makes a frame periodic: clear enough that bells and noises do not offer a partial's or a
// chance period.
constexpr double kPeriodicThreshold = 0.1;

// The goals a note pair must meet at every frame within kActiveRangeDb of its peak.
constexpr double kActiveRangeDb = 40.0;
constexpr double kPitchToleranceCents = 5.0;
constexpr double kLevelToleranceDb = 1.5;
constexpr double kCentroidTolerance = 0.20; // ratio within 1 -+ this
// A note whose louder player peaks below this is silent in both and not compared.
constexpr double kSilentNoteDb = -100.0;

// dB of the mean power of both channels over count frames (kSilenceDb for silence).
double levelDb(const float* left, const float* right, size_t count);

// The pitch period in samples (fractional) of a mono frame by YIN with an energy-normalised
// difference: the first dip below kPeriodicThreshold, refined by a parabola; 0 when there is none
// (noise, silence, a period longer than half the frame).
double pitchPeriod(const std::vector<double>& window, double sampleRateHz);
// The period nearest to hint within -+rangeCents: of the dips there below twice
// kPeriodicThreshold, the one nearest the hint, refined; 0 when there is none. The second player's frame is read this way, so an
// octave jump of the estimator in one of two near-equal signals is not taken for a difference.
double pitchPeriodNear(const std::vector<double>& window, double hintPeriod, double rangeCents);

// The power-weighted mean frequency of a Hann-windowed mono window from 20 Hz up (power, not
// magnitude: a noise floor 40 dB down moves it little); 0 for silence.
double spectralCentroidHz(const std::vector<double>& window, double sampleRateHz);

// One frame of a note pair: figures of the first player ("plugin") against the second ("reference").
struct FrameComparison {
    double seconds = 0.0;        // frame start after the note-on
    bool active = false;         // within kActiveRangeDb of the peak in either player
    double levelDifferenceDb = 0.0;        // plugin - reference - the players' constant offset
    bool hasPitch = false;
    double pitchDifferenceCents = 0.0;     // plugin against reference
    bool hasCentroid = false;
    double centroidRatio = 1.0;            // plugin / reference
};

struct NoteComparison {
    bool silent = false; // both players silent: nothing compared
    std::vector<FrameComparison> frames;
    double balanceDifferenceDb = 0.0; // (left/right power of plugin) - (of reference), active frames
    // The worst frames (largest deviation), -1 when none was measured.
    int worstPitchFrame = -1, worstLevelFrame = -1, worstCentroidFrame = -1;
    bool pitchMisses = false, levelMisses = false, centroidMisses = false;
    bool misses() const { return pitchMisses || levelMisses || centroidMisses; }
};

// Compares count samples of both players' stereo renders of one note, the plug-in's level taken
// down by offsetDb first.
NoteComparison compareNote(const float* pluginLeft, const float* pluginRight, const float* referenceLeft,
                           const float* referenceRight, size_t count, double sampleRateHz, double offsetDb);

} // namespace wenola::fidelity
