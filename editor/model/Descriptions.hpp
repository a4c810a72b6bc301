// The one-line Polish texts that tell the user what a setting's value means in the sound, and
// the frequency response of a drawer's colour section that the editor draws. Every number a text
// shows comes from the engine's own law for it. Editor thread.
#pragma once

#include "common/Settings.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace wenola {

// Where the descriptions read the 70 settings from and where setEchoSpeed stores one:
//   SettingsView(pluginStore) - the plug-in's master store of 70 atomic floats;
//   SettingsView(&block)      - a plain SoundSettings block (tests, tools);
//   SettingsView()            - no plug-in: every value reads as its default, stores are dropped.
// The view only borrows the store, which must outlive it.
class SettingsView {
public:
    SettingsView() = default;
    explicit SettingsView(std::atomic<float>* store) : atomicStore(store) {}
    explicit SettingsView(SoundSettings* store) : plainStore(store) {}

    // index 0..69
    float get(int index) const;
    void set(int index, float value) const;

private:
    std::atomic<float>* atomicStore = nullptr;
    SoundSettings* plainStore = nullptr;
};

// Output volume (69), shared reverb (65), brightness (16d+7) and resonance (16d+8); an empty
// text for any other index.
std::string describeSetting(const SettingsView& settings, int index);

// Space (66): percent, hall time and a word for the width.
std::string describeSpace(const SettingsView& settings);

// Echo amount (67) with the number of repeats until the echo has died away, and the interval (68).
std::string describeEcho(const SettingsView& settings);

// Turns the "Szybkość echa" slider position (0..1, logarithmic from 60 to 1000 ms) into whole
// milliseconds, stores them as setting 68 and returns the text for the status line.
std::string setEchoSpeed(const SettingsView& settings, double sliderPosition);

// Equaliser band 0..3 of drawer 0..3; empty for indices out of range.
std::string describeEqBand(const SettingsView& settings, int drawer, int band);

// Octave shift of drawer 0..3; empty for a drawer out of range.
std::string describeOctave(const SettingsView& settings, int drawer);

// The pitch wheel at value 0..16383 with the bend range in cents (RPN 0): the bend in semitones,
// "Koło wysokości: +1,5 półtonu".
std::string describePitchWheel(int value, int bendRangeCents);

// The modulation wheel at value 0..127 and the vibrato it asks for.
std::string describeModulation(int value);

// The sound model switch (setting 70): its label, what the model it stands at plays (the status
// line after a turn), and the same with how to turn it (while the pointer rests on it).
constexpr const char* kSoundModelLabel = "Wierne SF2";
std::string describeSoundModel(const SettingsView& settings);
std::string soundModelHint(const SettingsView& settings);

// The engine's colour response (engine/DrawerColour.hpp) of drawer 0..3 with the settings of the
// view. Empty for a drawer out of range.
std::vector<double> colourResponse(const SettingsView& settings, int drawer, int pointCount);

} // namespace wenola
