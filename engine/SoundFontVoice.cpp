#include "engine/SoundFontVoice.hpp"

#include "banks/Bank.hpp"
#include "common/Numbers.hpp"
#include "engine/Controllers.hpp"
#include "engine/SoundFontKernels.hpp"
#include "engine/SoundFontUnits.hpp"
#include "engine/Voice.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {

constexpr double kAttenuationGeneratorScale = 0.4; // centibels per unit of the generator
constexpr double kMaxAttenuationCentibels = 1440.0;
constexpr double kMaxTremoloCentibels = 960.0; // the LFO-to-volume generator's range
constexpr double kPanFull = 500.0;
constexpr double kPerMille = 1000.0;
constexpr double kSampleScale = 1.0 / 32768.0;
// The pitch a voice may reach: ten octaves either way of its sample, far past any bank's use,
// keeps the read step finite and above zero.
constexpr double kMaxPitchCents = 12000.0;
// Cut-off and Q as FluidSynth reads them: the generator's cut-off within 1500 .. 13500 cents,
// the sounding one within 5 Hz .. 45 % of the rate; Q in centibels within 0 .. 96 dB, 3.01 dB
// below the standard's reading so that a Q of 0 makes no hump, the passband lowered by half
// the hump's height.
constexpr double kMinCutoffCents = 1500.0;
constexpr double kFilterOffCents = 13500.0;
constexpr double kMinCutoffHz = 5.0;
constexpr double kMaxCutoffShare = 0.45;
constexpr double kMaxQDb = 96.0;
constexpr double kQOffsetDb = 3.01;
constexpr int32_t kLoopUntilRelease = 3;
// Where the low-pass is left out, the passband level it would have had: Q 0 read 3.01 dB lower,
// the passband raised by half of that.
const double kOpenFilterGain = 1.0 / std::sqrt(std::pow(10.0, -kQOffsetDb / 20.0));
constexpr double kNotYet = -1e300; // a cached value that matches nothing

// What the modulators of a voice that no controller reaches read: made when the library loads,
// so the audio thread never waits on its first use.
const ControllerState kRestingControllers;

double valueOf(const SoundFontVoice& s, const Zone& zone, uint16_t generator) noexcept
{
    return zone.generators[generator] + s.modulated[generator];
}

SoundFontEnvelope::Times modulatedTimes(SoundFontEnvelope::Times t, const SoundFontVoice& s, uint16_t first) noexcept
{
    // Each envelope's generators lie in the order of Times from first (its delay) on.
    double* const fields[8] = {&t.delay, &t.attack, &t.hold, &t.decay, &t.sustain, &t.release, &t.keyToHold, &t.keyToDecay};
    for (uint16_t k = 0; k < 8; ++k)
        *fields[k] += s.modulated[first + k];
    return t;
}

constexpr int kFilterStepLength = kSoundFontControlPeriod / kSoundFontFilterSteps;

// The low-pass's coefficients (b1, a1, a2; b0 is half of b1) for a cut-off in cents.
void filterCoefficients(const SoundFontVoice& s, double cents, double sampleRate, double out[3]) noexcept
{
    const double hz = std::clamp(absoluteCentsToHz(cents), kMinCutoffHz, kMaxCutoffShare * sampleRate);
    const double w = 2.0 * kPi * hz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * s.routes.q);
    const double a0Inverse = 1.0 / (1.0 + alpha);
    out[0] = (1.0 - cosW) * a0Inverse / s.routes.qRoot;
    out[1] = -2.0 * cosW * a0Inverse;
    out[2] = (1.0 - alpha) * a0Inverse;
}

void useFilterCoefficients(SoundFontVoice& s, const double c[3]) noexcept
{
    s.b1 = c[0];
    s.b0 = c[0] * 0.5;
    s.a1 = c[1];
    s.a2 = c[2];
    setSoundFontFilterResponse(s);
}

// The low-pass heads for the cut-off in cents: at once where the voice has had no coefficients
// yet, else in kSoundFontFilterSteps steps across the period (see takeFilterStep).
void setFilter(SoundFontVoice& s, double cents, bool atOnce, double sampleRate) noexcept
{
    filterCoefficients(s, cents, sampleRate, s.filterTo);
    s.filterCents = cents;
    if (atOnce) {
        useFilterCoefficients(s, s.filterTo);
        s.filterStepsTaken = kSoundFontFilterSteps;
        return;
    }
    s.filterFrom[0] = s.b1;
    s.filterFrom[1] = s.a1;
    s.filterFrom[2] = s.a2;
    s.filterStepsTaken = 0;
}

// The coefficients' step of the period's stretch that starts `played` samples into it, once.
void takeFilterStep(SoundFontVoice& s, int played) noexcept
{
    const int step = played / kFilterStepLength + 1;
    if (s.filterStepsTaken >= step)
        return;
    s.filterStepsTaken = step;
    const double share = double(step) / kSoundFontFilterSteps;
    double c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = step == kSoundFontFilterSteps ? s.filterTo[k] : s.filterFrom[k] + (s.filterTo[k] - s.filterFrom[k]) * share;
    useFilterCoefficients(s, c);
}

// The envelopes, LFOs and fast fade move on by what the voice played since they were last read.
void moveOn(SoundFontVoice& s) noexcept
{
    const int n = s.periodPlayed;
    if (n == 0)
        return;
    s.volume.advance(n);
    s.modulation.advance(n);
    s.modLfo.advance(n);
    s.vibLfo.advance(n);
    if (s.fadeStep > 0.0)
        s.fade = std::max(0.0, s.fade - s.fadeStep * n);
    s.periodPlayed = 0;
}

} // namespace

void startSoundFontVoice(SoundFontVoice& s, const Zone& zone, int key, int velocity,
                         const ControllerState* controllers, double sampleRate) noexcept
{
    s = SoundFontVoice{};
    const int keyOverride = zone.generators[sf2::keynum], velocityOverride = zone.generators[sf2::velocity];
    s.inputs.controllers = controllers != nullptr ? controllers : &kRestingControllers;
    s.inputs.key = keyOverride >= 0 && keyOverride <= 127 ? keyOverride : key;
    s.inputs.velocity = velocityOverride >= 1 && velocityOverride <= 127 ? velocityOverride : velocity;
    updateSoundFontModulators(s, zone);
    s.rateRatio = zone.sampleRateHz / sampleRate;
    s.volume.start(modulatedTimes(volumeEnvelopeTimes(zone), s, sf2::delayVolEnv), s.inputs.key, true, sampleRate);
    s.modulation.start(modulatedTimes(modulationEnvelopeTimes(zone), s, sf2::delayModEnv), s.inputs.key, false,
                       sampleRate);
    s.modLfo.start(valueOf(s, zone, sf2::delayModLfo), valueOf(s, zone, sf2::freqModLfo), sampleRate);
    s.vibLfo.start(valueOf(s, zone, sf2::delayVibLfo), valueOf(s, zone, sf2::freqVibLfo), sampleRate);
    s.filterOn = valueOf(s, zone, sf2::initialFilterFc) < kFilterOffCents || valueOf(s, zone, sf2::initialFilterQ) > 0.0 ||
                 valueOf(s, zone, sf2::modLfoToFilterFc) != 0.0 || valueOf(s, zone, sf2::modEnvToFilterFc) != 0.0;
}

void updateSoundFontModulators(SoundFontVoice& s, const Zone& zone) noexcept
{
    sumModulators(zone, s.inputs, s.modulated);
    SoundFontVoice::Routes& r = s.routes;
    r.pitchCents = (s.inputs.key - zone.rootKey) * valueOf(s, zone, sf2::scaleTuning) + zone.tuningCents +
                   100.0 * s.modulated[sf2::coarseTune] + s.modulated[sf2::fineTune] + s.modulated[sf2::initialPitch];
    r.modLfoToPitch = valueOf(s, zone, sf2::modLfoToPitch);
    r.vibLfoToPitch = valueOf(s, zone, sf2::vibLfoToPitch);
    r.modEnvToPitch = valueOf(s, zone, sf2::modEnvToPitch);
    r.cutoffCents = std::clamp(valueOf(s, zone, sf2::initialFilterFc), kMinCutoffCents, kFilterOffCents);
    r.modLfoToCutoff = valueOf(s, zone, sf2::modLfoToFilterFc);
    r.modEnvToCutoff = valueOf(s, zone, sf2::modEnvToFilterFc);
    const double qDb = std::clamp(valueOf(s, zone, sf2::initialFilterQ) / 10.0, 0.0, kMaxQDb) - kQOffsetDb;
    r.q = std::pow(10.0, qDb / 20.0);
    r.qRoot = std::sqrt(r.q);
    const double attenuation = std::clamp(kAttenuationGeneratorScale * zone.generators[sf2::initialAttenuation] +
                                              s.modulated[sf2::initialAttenuation],
                                          0.0, kMaxAttenuationCentibels);
    r.gain = centibelsToGain(attenuation);
    r.tremoloCentibels = std::clamp(valueOf(s, zone, sf2::modLfoToVolume), -kMaxTremoloCentibels, kMaxTremoloCentibels);
    r.reverbSend = std::clamp(valueOf(s, zone, sf2::reverbEffectsSend) / kPerMille, 0.0, 1.0);
    s.controlLeft = 0; // the controller acts from this sample on
    s.pitchCents = kNotYet;
    s.filterCents = kNotYet;
    s.panStale = true;
}

void releaseSoundFontVoice(SoundFontVoice& s, Voice& v, bool fast, double sampleRate) noexcept
{
    if (fast) {
        moveOn(s); // the fade counts from this sample
        s.fadeStep = 1.0 / (kSoundFontFastFadeSeconds * sampleRate);
        v.stage = kStageFastFade;
        s.controlLeft = 0; // from this sample on
        return;
    }
    if (v.released)
        return;
    v.released = true;
    moveOn(s); // the envelopes release from where the voice stands
    s.controlLeft = 0;
    if (v.stage == kStageEnvelope)
        v.stage = kStageRelease;
    s.volume.release();
    s.modulation.release();
    if (v.zone->sampleMode == kLoopUntilRelease)
        v.looping = false; // plays on past the loop to the sample's end
}

namespace {

// The control values of the voice's next control period: pitch, pan, cut-off and the level the
// gain reaches at the period's end.
void startControlPeriod(SoundFontVoice& s, Voice& v, double sampleRate) noexcept
{
    moveOn(s);
    const SoundFontVoice::Routes& r = s.routes;
    // The period plays the LFOs and the modulation envelope as its end finds them, as FluidSynth
    // plays each block with its envelopes and LFOs stepped once (so a pitch envelope is not a
    // block late).
    SoundFontEnvelope modulationAtEnd = s.modulation;
    modulationAtEnd.advance(kSoundFontControlPeriod);
    const double modLfo = s.modLfo.valueAfter(kSoundFontControlPeriod);
    const double vibLfo = s.vibLfo.valueAfter(kSoundFontControlPeriod);
    const double modEnv = modulationAtEnd.output();

    const double pitch = r.pitchCents + modLfo * r.modLfoToPitch + vibLfo * r.vibLfoToPitch + modEnv * r.modEnvToPitch;
    if (pitch != s.pitchCents) {
        s.pitchCents = pitch;
        s.step = std::exp2(std::clamp(pitch, -kMaxPitchCents, kMaxPitchCents) / kCentsPerOctave) * s.rateRatio;
    }
    if (s.panStale) {
        s.panStale = false;
        const double pan = std::clamp(valueOf(s, *v.zone, sf2::pan), -kPanFull, kPanFull);
        const double angle = (pan + kPanFull) / (2.0 * kPanFull) * kPi / 2.0;
        v.leftMix = std::cos(angle) * kSampleScale;
        v.rightMix = std::sin(angle) * kSampleScale;
    }
    if (s.filterOn) {
        const double cents = r.cutoffCents + modLfo * r.modLfoToCutoff + modEnv * r.modEnvToCutoff;
        if (cents != s.filterCents)
            setFilter(s, cents, s.filterCents == kNotYet && s.b1 == 0.0, sampleRate);
    }
    // The gain moves to the volume envelope's level at the period's end, as FluidSynth's does
    // over its blocks, so a release or an attack is heard from the sample after its event.
    SoundFontEnvelope volumeAtEnd = s.volume;
    volumeAtEnd.advance(kSoundFontControlPeriod);
    const double fade = std::max(0.0, s.fade - s.fadeStep * kSoundFontControlPeriod);
    s.ending = volumeAtEnd.stage() == EnvelopeStage::finished || fade <= 0.0;
    const double tremolo = -modLfo * r.tremoloCentibels;
    if (volumeAtEnd.value() != s.envelopeX || volumeAtEnd.stage() != s.envelopeStage || tremolo != s.envelopeTremolo) {
        s.envelopeX = volumeAtEnd.value();
        s.envelopeStage = volumeAtEnd.stage();
        s.envelopeTremolo = tremolo;
        s.envelopeGain = volumeAtEnd.gainWith(tremolo);
    }
    const double target = s.ending ? 0.0 : s.envelopeGain * r.gain * fade * (s.filterOn ? 1.0 : kOpenFilterGain);
    s.periodFrom = s.gain;
    s.periodChange = (target - s.gain) / kSoundFontControlPeriod;
    s.controlLeft = kSoundFontControlPeriod;
}

} // namespace

int renderSoundFontVoice(SoundFontVoice& s, Voice& v, int count, double* left, double* right, double sampleRate,
                         bool wide) noexcept
{
    int played = 0;
    bool sampleEnded = false;
    // The control periods run on the voice's own clock from its start, or from the last event
    // that reached it, so how the host splits its blocks never changes what a voice plays.
    while (played < count && !sampleEnded) {
        if (s.controlLeft == 0)
            startControlPeriod(s, v, sampleRate);
        SoundFontMix mix;
        mix.from = s.periodFrom;
        mix.change = s.periodChange;
        mix.first = kSoundFontControlPeriod - s.controlLeft; // the period's samples already played
        int stretch = std::min(count - played, s.controlLeft);
        if (s.filterStepsTaken < kSoundFontFilterSteps) {
            takeFilterStep(s, mix.first);
            stretch = std::min(stretch, kFilterStepLength - mix.first % kFilterStepLength);
        }
        mix.leftGain = v.leftMix;
        mix.rightGain = v.rightMix;
        mix.left = left + played;
        mix.right = right + played;
        const int done = playSoundFontStretch(s, v, stretch, mix, wide, sampleEnded);
        played += done;
        s.controlLeft -= done;
        s.periodPlayed += done;
        s.gain = s.periodFrom + s.periodChange * (kSoundFontControlPeriod - s.controlLeft);
        if (s.ending && s.controlLeft == 0)
            break; // faded to 0 over the period that found the end
    }
    v.currentLevel = s.gain;
    v.position = s.position;
    v.time += played;
    if (sampleEnded || (s.ending && s.controlLeft == 0))
        v.active = false;
    return played;
}

bool soundFontVoiceFinite(const SoundFontVoice& s) noexcept
{
    const double state[] = {s.position, s.step, s.gain, s.b0, s.b1, s.a1, s.a2, s.x1, s.x2, s.y1, s.y2,
                            s.fade, s.volume.value(), s.modulation.value()};
    for (double value : state)
        if (!std::isfinite(value))
            return false;
    return true;
}

} // namespace wenola
