// The whole sound engine: 384 voices, four drawer buses and the preview bus, 128 keys, the Aura
// and the output stage. Created once by the plug-in; prepared on the host thread; everything
// else runs on the audio thread and never allocates, locks or touches a file — except buildRoom,
// which runs on any thread but audio and builds a separate object.
#pragma once

#include "common/Settings.hpp"
#include "engine/Aura.hpp"
#include "engine/Controllers.hpp"
#include "engine/DrawerBus.hpp"
#include "engine/NoteVoices.hpp"
#include "engine/SoundFontVoice.hpp"
#include "engine/Voice.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace wenola {

struct Bank;
struct Preset;
struct Zone;

constexpr int kKeyCount = 128;
constexpr double kFallbackSampleRateHz = 48000.0; // when the host reports no usable rate

// Holder bits: who holds a key down.
enum Holder : int {
    kHolderMouse = 1,
    kHolderComputerKeyboard = 2,
    kHolderMidi = 4,
};

// The controllers' effects as the drawers' voices have them: they glide once per control period
// towards the values of the controller laws, and every voice of a drawer follows each move.
struct ControllerGlide {
    double bendCents = 0.0;
    double bendRatio = 1.0; // the bend as a speed ratio
    double gain = 1.0; // from the attenuation of channel volume and expression
    double panSteps = 0.0;
    double bendCoefficient = 1.0, levelCoefficient = 1.0; // per control period, set by prepare
    // The laws' values for the controllers as they stand, worked out again only after a change.
    double bendTarget = 0.0, gainTarget = 1.0, panTarget = 0.0, vibratoCents = 0.0;
    bool targetsStale = true;
};

struct KeyState {
    bool sounding = false; // voices started and not yet released
    bool pressed = false;  // physically down
    int holders = 0;
    NoteVoices drawerVoices[kDrawerCount];
};

class SoundEngine {
public:
    SoundEngine();
    ~SoundEngine();
    SoundEngine(const SoundEngine&) = delete;
    SoundEngine& operator=(const SoundEngine&) = delete;

    // --- set-up (host thread, never while render runs) ---
    // A rate that is not a positive number is replaced by 48000 Hz. The reverb's and the first
    // room's responses are the process's shared ones for the rate (made once, see
    // sharedReverbResponse).
    void prepare(double sampleRate);

    // Fixed delay of the instrument's signal path at a sample rate, in whole samples: a drawer
    // bus (two look-ahead dynamics stages and the vibrato's centre delay) and the output
    // stage's look-ahead. A note played at frame f starts sounding at frame f + latencyFrames.
    // Computed by the functions that size those stages, so it always matches them. Any thread.
    static int latencyFrames(double sampleRate) noexcept;

    // --- rendering (audio thread) ---
    void render(float* left, float* right, int count) noexcept;
    void controlUpdate(bool reset) noexcept;

    // --- notes (audio thread, between render calls) ---
    void noteOn(int key, int holders, double velocity) noexcept;
    void noteOff(int key, int holders) noexcept;
    void sustainPedal(bool down) noexcept;
    // Every sounding key's voices fade fast and so do the drawers' voices in their release: the
    // instance falls silent at once (MIDI controller 120). The pedal and the audition stay.
    void allSoundOff() noexcept;
    // Every sounding key's voices fade fast; releases ring on (MIDI controller 123).
    void allNotesOff() noexcept;
    void setDrawerPreset(int drawer, const Bank* bank, const Preset* preset) noexcept;
    void startPreview(const Bank* bank, const Preset* preset) noexcept;
    NoteVoices startNote(int bus, int key, double velocity) noexcept;

    // --- controllers (audio thread, between render calls; the sound follows at the next control
    // period). Values are checked by the caller: 0..127, the wheel 0..16383.
    void controlChange(int number, int value) noexcept;
    void pitchWheel(int value) noexcept;
    void channelPressure(int value) noexcept;
    // Every controller back to its default, the pedal up.
    void resetControllers() noexcept;
    // The glide one control period on (reset: straight to the laws' values), and the drawers'
    // voices after it.
    void glideControllers(bool reset) noexcept;

    // --- voices (audio thread) ---
    int startVoice(int bus, const Zone& zone, int key, int velocity) noexcept;
    void releaseVoice(int voice, bool fast) noexcept;
    double voiceLevel(const Voice& voice) const noexcept; // current envelope level
    // The glide's pitch (from the voice's present read position on) and its pan and gain into
    // a drawer's voice.
    void applyControllers(Voice& voice, bool pitch, bool levels) noexcept;
    // count (1..16) samples of every active voice into busBlock/busBlockCounts. Audio thread.
    void renderVoices(int count) noexcept;
    void stepVoices() noexcept; // one sample of every active voice into busSums/busVoiceCounts
    // Ends every voice whose state is no longer a finite number and silences the count samples of
    // each bus block that holds such a value (see render). Audio thread.
    void silenceNonFiniteVoices(int count) noexcept;
    // Another voice algorithm that render runs instead of renderVoices, filling busBlock and
    // busBlockCounts the same way, so a test can render the whole engine with it and compare.
    // The plug-in never sets one.
    using VoiceStandIn = void (*)(SoundEngine& engine, int count) noexcept;
    VoiceStandIn voiceStandIn = nullptr;

    // --- the room (Aura space) ---
    // Builds a space convolver for `seconds` at the prepared sample rate; its response is the
    // one the process shares for that time and rate (see sharedRoomResponse), made if no one
    // holds it. Any thread but audio.
    std::unique_ptr<RoomResponse> buildRoom(double seconds) const;
    // Installs room (ownership passes to the engine) and returns the previous one for the caller
    // to free off the audio path. Audio thread.
    RoomResponse* swapRoom(RoomResponse* room, double seconds) noexcept;
    double roomTime() const noexcept { return roomTimeSeconds; }

    // No voice plays, every bus sleeps and the Aura is quiet: a stretch renders as silence
    // without stepping anything. Audio thread.
    bool idle() const noexcept;

    // --- readouts for the audio callback ---
    bool auditionPlaying() const noexcept { return auditionKey >= 0; }

    // The record, in order. Public: the plug-in reads key states, tests look inside.
    SoundSettings settings;
    double roomTimeSeconds = -1.0;
    uint64_t sampleClock = 0;
    double sampleRate = 48000.0;
    int busVoiceCounts[kBusCount] = {};
    Voice voices[kVoiceCount];
    uint64_t voiceCounter = 0;
    int voiceHighWater = 0; // one past the highest slot that may be active: the step scans no further
    DrawerBus buses[kBusCount];
    double busSums[kBusCount][2] = {};
    // The voices' sums of each bus over the samples of one renderVoices call, left and right,
    // and how many voices played into the bus in each of those samples.
    double busBlock[kBusCount][2][kControlPeriod] = {};
    int busBlockCounts[kBusCount][kControlPeriod] = {};
    unsigned busBlockUsed = 0; // bit b: bus b's block may hold something from the last call
    // The whole model's voices' own reverb sends over the same samples, after their drawers'
    // volumes, for the Aura's shared reverb (only while the Aura is on).
    double sendBlock[2][kControlPeriod] = {};
    bool sendBlockUsed = false;
    bool voiceSendsOn = false;
    // The sends wait as long as the drawers delay their voices (DrawerBus::latencyFrames), so
    // the reverb never starts before the sound it reverberates; sendHeld counts the samples the
    // ring may still hold something other than 0.
    std::vector<double> sendRing[2];
    int sendRingIndex = 0;
    int sendHeld = 0;
    // The sends of count samples (sendBlock, or 0 when no voice sent) through the ring into out.
    void delaySends(int count, double out[2][kControlPeriod]) noexcept;
    // The voices of one renderVoices call not yet mixed, with their levels and outputs (each row
    // has two places for the filter's earlier inputs in front; periodOut points at a voice's
    // outputs in its row), and those of them whose zone filter recursion waits to run beside
    // others.
    static constexpr int kFilterBatch = 8;
    Voice* periodVoices[kVoiceCount] = {};
    double periodLevel[kVoiceCount][kControlPeriod] = {};
    double periodOutput[kVoiceCount][kControlPeriod + 2] = {};
    const double* periodOut[kVoiceCount] = {};
    Voice* filterVoiceList[kFilterBatch] = {};
    double* filterOutputs[kFilterBatch] = {};
    // The period kernels that use AVX2 run where the processor has it; the others compute the very
    // same numbers, and a test may choose them to compare.
    bool wideVectors = processorHasAvx2();
    KeyState keys[kKeyCount];
    bool sustainDown = false;
    ControllerState controllers;
    ControllerGlide glide;
    NoteVoices auditionVoices;
    int auditionKey = -1;
    std::atomic<uint64_t> auditionReleaseTime{0};
    Aura aura; // reflections, smoothing, filters, echo and width lines, reverb, room, output stage
    // The whole SoundFont model's state beside each voice, for voices started while the
    // settings choose it (kSoundModel); a voice keeps the model it started in.
    SoundFontVoice soundFontVoices[kVoiceCount];
    bool skipWhenIdle = true; // off only to compare idle stretches with their full computation
    // How often render found a value that was not a finite number and silenced it (see render).
    uint64_t nonFiniteSilenced = 0;
};

} // namespace wenola
