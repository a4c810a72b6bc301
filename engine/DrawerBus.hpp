// One drawer's stereo path: two dynamics stages, volume, the drawer colour (resonant low-pass,
// four-band equaliser, high-pass), a vibrato delay and the pan law. Bus 4 (the preview bus)
// carries the audition note and only passes through the dynamics.
#pragma once

#include "common/Settings.hpp"
#include "engine/Biquad.hpp"
#include "engine/DelayLine.hpp"
#include "engine/Dynamics.hpp"
#include "engine/NoteVoices.hpp"
#include "engine/SmoothedValue.hpp"

namespace wenola {

struct Bank;
struct Preset;

constexpr int kBusCount = 5;
constexpr int kPreviewBus = 4;
constexpr int kControlPeriod = 16; // samples between control updates, on the sample clock
// A smoothed value this close to its target may stand still while the engine idles.
constexpr double kIdleSettledDistance = 1e-9;

// Centre delay of the vibrato stage at a sample rate, in samples (4 ms, may be fractional): the
// delay the stage swings about, and all of it while the depth is 0. Any thread.
double vibratoCentreDelaySamples(double sampleRate) noexcept;

struct DrawerBus {
    const Bank* bank = nullptr;
    const Preset* preset = nullptr;
    Dynamics stage1, stage2;
    SmoothedValue volume, pan;
    SmoothedValue cutoffHz, resonanceDb, eqGainDb[4];
    SmoothedValue vibratoDepthSeconds, vibratoRateHz;
    Biquad lowPass, eq[4], highPass;
    DelayLine vibratoLeft, vibratoRight;
    double vibratoPhase = 0.0; // radians
    double panLawAt = 2.0, panCos = 0.0, panSin = 0.0; // the pan law at the pan value panLawAt
    double vibratoCentreSamples = 0.0;
    bool resetPending = true;
    int idleCounter = 1 << 30; // samples since a voice last played into the bus
    int sleepAfterSamples = 0; // 3 s at the prepared rate
    double sampleRate = 48000.0;
    ExclusiveClassMemory exclusive;
    // The drawer's settings at the last filter design: a bus whose settings and colour values no
    // longer move keeps its design and skips the update, playing or asleep.
    float designedSettings[kSettingsPerDrawer] = {};
    double designedVibratoCents = 0.0;
    // Colour filters whose design passes the signal through, and a settled vibrato stage of no
    // depth, are skipped; off only to compare with the full computation.
    bool skipPassThrough = true;

    // Set-up for a sample rate (allocates lines and dynamics rings, clears histories, puts the
    // bus to sleep, sets reset pending). Host thread, never while rendering.
    void prepare(double sampleRate);

    // Back to silence: dynamics, filter histories and vibrato lines cleared, without allocating;
    // the settings' values and the preset stay. Audio thread.
    void clearSignal() noexcept;
    // Settings -> targets and filter designs, every 16 samples. drawerSettings points at the
    // drawer's 16 values. Not called for the preview bus. Audio thread.
    // vibratoCents: the depth the controllers ask of the vibrato stage, as a pitch swing.
    void controlUpdate(const float* drawerSettings, bool reset, double vibratoCents = 0.0) noexcept;

    // count samples: voiceLeft/voiceRight[j] are the sums of the voices that played into the bus
    // in sample j (voiceCounts[j] of them); the results are added into mixLeft/mixRight[j].
    // Audio thread.
    void process(const double* voiceLeft, const double* voiceRight, const int* voiceCounts, int count,
                 bool previewBus, double* mixLeft, double* mixRight) noexcept;
    // One sample of process. Audio thread.
    void step(double voiceLeft, double voiceRight, int voiceCount, bool previewBus,
              double& mixLeft, double& mixRight) noexcept
    {
        process(&voiceLeft, &voiceRight, &voiceCount, 1, previewBus, &mixLeft, &mixRight);
    }

    // count (1..kControlPeriod) samples through which the bus stays awake.
    void processAwake(const double* voiceLeft, const double* voiceRight, int count, bool previewBus,
                      double* mixLeft, double* mixRight) noexcept;

    bool asleep() const noexcept { return idleCounter >= sleepAfterSamples; }
    // Asleep with its volume and pan settled: its steps add nothing, and the values they would
    // still move lie far below anything audible once the bus wakes.
    bool silentAndSettled() const noexcept
    {
        return asleep() && volume.within(kIdleSettledDistance) && pan.within(kIdleSettledDistance);
    }

    // Whole samples by which a drawer bus delays the onset of its voices: its two dynamics
    // stages and the vibrato stage's centre delay (whose interpolated read lets the first
    // sample through after the integer part of the delay). Any thread.
    static int latencyFrames(double sampleRate) noexcept;
};

} // namespace wenola
