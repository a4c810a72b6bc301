// The drawer colour section's mapping from a drawer's settings to filter targets, shared by the
// drawer bus (which smooths toward them), the editor's response curve (which draws them) and the
// texts that show them.
#pragma once

#include "common/Settings.hpp"
#include "engine/Biquad.hpp"

#include <cmath>
#include <vector>

namespace wenola {

struct EqBandDesign {
    int type;
    double frequencyHz;
    double quality; // Q for the peaking bands; the shelves have slope 1 and ignore it
    const char* name;
    const char* label;
};
constexpr EqBandDesign kEqBands[4] = {
    {kLowShelf, 100.0, 0.0, "bas", "100 Hz"},
    {kPeaking, 1000.0, 0.8, "środek", "1 kHz"},
    {kPeaking, 4000.0, 0.8, "góra", "4 kHz"},
    {kHighShelf, 12000.0, 0.0, "blask", "12 kHz"},
};
constexpr int kEqSetting[4] = {kEqBass, kEqMiddle, kEqHigh, kEqShine};

constexpr double kBrightnessOctaves = 8.4;
constexpr double kBrightnessBaseHz = 60.0;
constexpr double kBrightnessOpenRatio = 1000.0 / 3.0; // 60 Hz * this = 20 kHz: filter fully open
constexpr double kOpenCutoffHz = 20000.0;
constexpr double kResonanceBaseDb = 0.7071; // also the high-pass quality level
constexpr double kResonanceRangeDb = 14.0;
constexpr double kEqRangeDb = 24.0;
constexpr double kBassCutHz = 80.0;
constexpr double kSubsonicCutHz = 5.0;

// The low-pass cut-off of the brightness setting (0..1): 60 * 2^(8.4 v) Hz, fully open (20 kHz)
// from where that reaches 20 kHz. Any thread.
inline double brightnessCutoffHz(double brightness) noexcept
{
    const double ratio = std::pow(2.0, kBrightnessOctaves * brightness);
    return ratio < kBrightnessOpenRatio ? kBrightnessBaseHz * ratio : kOpenCutoffHz;
}

// The gain of an equaliser band setting (0..1): flat at 0.5, +-12 dB at the ends. Any thread.
constexpr double eqGainDbFor(double value) noexcept { return (value - 0.5) * kEqRangeDb; }

struct ColourTargets {
    double cutoffHz;
    double resonanceDb;
    double eqGainDb[4];
    double highPassHz;
};

// Targets for a drawer's 16 values; with the colour off the filter is open, the EQ flat and
// the high-pass stays at 5 Hz. Any thread.
inline ColourTargets colourTargets(const float* drawerSettings) noexcept
{
    const float* s = drawerSettings;
    ColourTargets t{kOpenCutoffHz, kResonanceBaseDb, {0.0, 0.0, 0.0, 0.0}, kSubsonicCutHz};
    if (!isOn(s[kColourOn]))
        return t;
    t.cutoffHz = brightnessCutoffHz(s[kBrightness]);
    t.resonanceDb = kResonanceBaseDb + kResonanceRangeDb * s[kResonance];
    for (int i = 0; i < 4; ++i)
        t.eqGainDb[i] = eqGainDbFor(s[kEqSetting[i]]);
    if (isOn(s[kBassCut]))
        t.highPassHz = kBassCutHz;
    return t;
}

// Designs the six filters of the colour chain (low-pass, four EQ bands, high-pass).
inline void designColourChain(Biquad* lowPass, Biquad* eq, Biquad* highPass, double cutoffHz,
                              double resonanceDb, const double* eqGainDb, double highPassHz,
                              double sampleRate) noexcept
{
    designBiquad(*lowPass, kLowPass, cutoffHz, resonanceDb, 0.0, sampleRate);
    for (int i = 0; i < 4; ++i)
        designBiquad(eq[i], kEqBands[i].type, kEqBands[i].frequencyHz, kEqBands[i].quality,
                     eqGainDb[i], sampleRate);
    designBiquad(*highPass, kHighPass, highPassHz, kResonanceBaseDb, 0.0, sampleRate);
}

// The colour chain of a drawer with these 16 settings (low-pass, four EQ bands, high-pass),
// designed at 44100 Hz with the drawer bus's filter design, as pointCount values in dB at
// frequencies spread logarithmically from 20 Hz to 20 kHz, clipped to +-18 dB. Any thread but
// audio.
std::vector<double> colourResponse(const float* drawerSettings, int pointCount);

} // namespace wenola
