// The part of a voice that plays the whole SoundFont model: both envelopes, both LFOs, the
// zone's generators with its modulators summed in, the resonant low-pass as FluidSynth reads
// cut-off and Q, and four-point interpolated reading. Slot, key, bus, sample and loop stay in the
// Voice; the engine keeps one of these beside each voice and uses it for voices started while
// the whole model is chosen.
//
// The voice works out its control values (pitch, cut-off, gain, pan) once per control period
// (64 samples of its own, as FluidSynth's, counted from its start; a release or a controller
// starts a new one at its own sample) and moves its gain linearly across the period, so a change
// of level makes no step: the period's first sample has the level the last one was heading for.
// A moving cut-off likewise moves the low-pass's coefficients from the last period's to the new
// ones, in four steps of 16 samples. Where the
// standard and FluidSynth differ, FluidSynth's reading is followed (it is what banks are checked
// against): the initial attenuation generator counts 0.4 of a centibel per unit (the
// modulators' amounts are whole centibels), the volume envelope's sustain and the modulation
// LFO's tremolo are read as in SoundFontEnvelope (the tremolo only takes away from the
// envelope's level), and the default velocity-to-cut-off modulator is left out. The low-pass is
// left out where it cannot act: a cut-off at or above 13500 cents, no resonance and nothing
// moving the cut-off (FluidSynth runs it there at 45 % of the rate: a few tenths of a dB at the
// top of the band, and its passband 1.5 dB up, which the voice's gain then takes instead). The
// reverb send feeds the Aura's shared reverb (the engine mixes it, see SoundEngine::sendBlock);
// the chorus send is kept in the zone but not played: the instrument has no chorus.
#pragma once

#include "banks/Sf2Format.hpp"
#include "engine/Lfo.hpp"
#include "engine/SoundFontEnvelope.hpp"
#include "engine/SoundFontModulators.hpp"

namespace wenola {

struct Voice;
struct Zone;
struct ControllerState;

constexpr int kSoundFontControlPeriod = 64;
constexpr int kSoundFontFilterSteps = 4; // a moving cut-off's steps in a control period

struct SoundFontVoice {
    SoundFontEnvelope volume, modulation;
    Lfo modLfo, vibLfo;
    ModulatorInputs inputs;
    double modulated[sf2::generatorCount] = {}; // the modulators' sums per generator
    double position = 0.0;     // read position in samples from the zone's start
    double rateRatio = 1.0;    // the sample's rate over the output rate
    double pitchCents = 0.0;   // the pitch of the current control period, and its read step
    double step = 1.0;
    bool panStale = true;      // the pan gains wait for the modulators' new sums
    double gain = 0.0;         // the level of the next sample
    int controlLeft = 0;       // samples left in the current control period (0: start one)
    int periodPlayed = 0;      // samples played since the envelopes and LFOs were last moved on
    double periodFrom = 0.0, periodChange = 0.0; // the gain moves linearly across the period
    bool ending = false;       // the period ramps to 0 and the voice ends with it
    bool filterOn = false;
    double filterCents = 0.0;  // cut-off the coefficients below are heading for
    double b0 = 0.0, b1 = 0.0, a1 = 0.0, a2 = 0.0; // the low-pass (its b2 is b0)
    // The coefficients (b1, a1, a2) the period's steps move from and to, and the steps taken
    // (kSoundFontFilterSteps: at rest).
    double filterFrom[3] = {}, filterTo[3] = {};
    int filterStepsTaken = kSoundFontFilterSteps;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    // The recursion's first five outputs for a unit input and no past (1, -a1, ...), with which
    // the kernels run four samples of it at once (see SoundFontKernels).
    double response[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    double fade = 1.0, fadeStep = 0.0; // a fast release: the gain falls to 0 along this
    // The volume envelope's gain at the end of the current control period and what it was worked
    // out from (an x of -1 matches nothing), so a held level costs no power.
    double envelopeX = -1.0, envelopeTremolo = 0.0, envelopeGain = 0.0;
    EnvelopeStage envelopeStage = EnvelopeStage::finished;
    // What a period needs of the generators and the modulators' sums, made again when those move
    // (see updateSoundFontModulators): the pitch without its LFOs and envelope and their depths,
    // the cut-off likewise, the filter's Q, the gain the attenuation and the open filter leave,
    // and the tremolo's depth.
    struct Routes {
        double pitchCents = 0.0, modLfoToPitch = 0.0, vibLfoToPitch = 0.0, modEnvToPitch = 0.0;
        double cutoffCents = 0.0, modLfoToCutoff = 0.0, modEnvToCutoff = 0.0;
        double q = 1.0, qRoot = 1.0;
        double gain = 0.0;
        double tremoloCentibels = 0.0;
        double reverbSend = 0.0; // the share of the voice sent to the Aura's shared reverb, 0..1
    } routes;
};

// Sets up the whole-model part of a voice for zone, key and velocity; controllers is what the
// modulators read (null: every one at its default). Audio thread.
void startSoundFontVoice(SoundFontVoice& s, const Zone& zone, int key, int velocity,
                         const ControllerState* controllers, double sampleRate) noexcept;
// The modulators summed again, after the controllers they read moved. Audio thread.
void updateSoundFontModulators(SoundFontVoice& s, const Zone& zone) noexcept;
// The key's release, or (fast) a fade to silence within kSoundFontFastFadeSeconds.
void releaseSoundFontVoice(SoundFontVoice& s, Voice& v, bool fast, double sampleRate) noexcept;
// count samples of the voice added into a bus's left and right sums (see SoundFontMix), with
// the kernel that uses AVX2 where wide. The voice ends (v.active false) when its volume envelope
// or its sample runs out. Returns the samples it played.
int renderSoundFontVoice(SoundFontVoice& s, Voice& v, int count, double* left, double* right, double sampleRate,
                         bool wide) noexcept;
// Whether every number of the state is finite.
bool soundFontVoiceFinite(const SoundFontVoice& s) noexcept;

constexpr double kSoundFontFastFadeSeconds = 0.03;

} // namespace wenola
