// One drawer's stereo path: two dynamics stages, volume, the drawer colour (resonant low-pass,
// four-band equaliser, high-pass), a vibrato delay and the pan law. Bus 4 (the preview bus)
// carries the audition note and only passes through the dynamics.
#pragma once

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
    double vibratoCentreSamples = 0.0;
    bool resetPending = true;
    int idleCounter = 1 << 30; // samples since a voice last played into the bus
    int sleepAfterSamples = 0; // 3 s at the prepared rate
    double sampleRate = 48000.0;
    ExclusiveClassMemory exclusive;

    // Set-up for a sample rate (allocates lines and dynamics rings, clears histories, puts the
    // bus to sleep, sets reset pending). Host thread, never while rendering.
    void prepare(double sampleRate);

    // Settings -> targets and filter designs, every 16 samples. drawerSettings points at the
    // drawer's 16 values. Not called for the preview bus. Audio thread.
    void controlUpdate(const float* drawerSettings, bool reset) noexcept;

    // One sample: voiceLeft/voiceRight are the sums of the voices that played into the bus in
    // this sample (voiceCount of them); the result is added into mixLeft/mixRight. Audio thread.
    void step(double voiceLeft, double voiceRight, int voiceCount, bool previewBus,
              double& mixLeft, double& mixRight) noexcept;

    bool asleep() const noexcept { return idleCounter >= sleepAfterSamples; }

    // Whole samples by which a drawer bus delays the onset of its voices: its two dynamics
    // stages and the vibrato stage's centre delay (whose interpolated read lets the first
    // sample through after the integer part of the delay). Any thread.
    static int latencyFrames(double sampleRate) noexcept;
};

} // namespace wenola
