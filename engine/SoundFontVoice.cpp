#include "engine/SoundFontVoice.hpp"

#include "banks/Bank.hpp"
#include "common/Numbers.hpp"
#include "engine/Controllers.hpp"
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

void setFilter(SoundFontVoice& s, double cents, double qCentibels, double sampleRate) noexcept
{
    const double hz = std::clamp(absoluteCentsToHz(cents), kMinCutoffHz, kMaxCutoffShare * sampleRate);
    const double qDb = std::clamp(qCentibels / 10.0, 0.0, kMaxQDb) - kQOffsetDb;
    const double q = std::pow(10.0, qDb / 20.0);
    const double w = 2.0 * kPi * hz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0Inverse = 1.0 / (1.0 + alpha);
    s.a1 = -2.0 * cosW * a0Inverse;
    s.a2 = (1.0 - alpha) * a0Inverse;
    s.b1 = (1.0 - cosW) * a0Inverse / std::sqrt(q);
    s.b0 = s.b1 * 0.5;
    s.filterCents = cents;
}

// The sample at index i of the zone in 16-bit units (a 24-bit bank's low byte below the point),
// the loop followed past its end; 0 past the sample's end.
inline double sampleAt(const Voice& v, int64_t i) noexcept
{
    if (v.looping && i >= v.loopEndIndex)
        i -= v.loopEndIndex - v.loopStartIndex;
    if (i < 0)
        i = 0;
    if (i >= v.length)
        return 0.0;
    if (v.sampleLowBytes != nullptr)
        return (static_cast<int32_t>(v.sampleData[i]) * 256 + v.sampleLowBytes[i]) * (1.0 / 256.0);
    return double(v.sampleData[i]);
}

// Four-point (Catmull-Rom) interpolation at fraction t between b and c.
inline double interpolate(double a, double b, double c, double d, double t) noexcept
{
    return b + 0.5 * t * (c - a + t * (2.0 * a - 5.0 * b + 4.0 * c - d + t * (3.0 * (b - c) + d - a)));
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
    const Zone& zone = *v.zone;
    const double modLfo = s.modLfo.value(), vibLfo = s.vibLfo.value(), modEnv = s.modulation.value();

    const double pitch = (s.inputs.key - zone.rootKey) * valueOf(s, zone, sf2::scaleTuning) + zone.tuningCents +
                         100.0 * s.modulated[sf2::coarseTune] + s.modulated[sf2::fineTune] +
                         s.modulated[sf2::initialPitch] + modLfo * valueOf(s, zone, sf2::modLfoToPitch) +
                         vibLfo * valueOf(s, zone, sf2::vibLfoToPitch) + modEnv * valueOf(s, zone, sf2::modEnvToPitch);
    if (pitch != s.pitchCents) {
        s.pitchCents = pitch;
        s.step = std::exp2(std::clamp(pitch, -kMaxPitchCents, kMaxPitchCents) / kCentsPerOctave) * s.rateRatio;
    }
    if (s.panStale) {
        s.panStale = false;
        const double pan = std::clamp(valueOf(s, zone, sf2::pan), -kPanFull, kPanFull);
        const double angle = (pan + kPanFull) / (2.0 * kPanFull) * kPi / 2.0;
        v.leftMix = std::cos(angle) * kSampleScale;
        v.rightMix = std::sin(angle) * kSampleScale;
    }
    if (s.filterOn) {
        const double cents = std::clamp(valueOf(s, zone, sf2::initialFilterFc), kMinCutoffCents, kFilterOffCents) +
                             modLfo * valueOf(s, zone, sf2::modLfoToFilterFc) +
                             modEnv * valueOf(s, zone, sf2::modEnvToFilterFc);
        if (cents != s.filterCents)
            setFilter(s, cents, valueOf(s, zone, sf2::initialFilterQ), sampleRate);
    }
    const double attenuation = std::clamp(kAttenuationGeneratorScale * zone.generators[sf2::initialAttenuation] +
                                              s.modulated[sf2::initialAttenuation],
                                          0.0, kMaxAttenuationCentibels);
    const double tremolo = -modLfo * std::clamp(valueOf(s, zone, sf2::modLfoToVolume), -kMaxTremoloCentibels,
                                                kMaxTremoloCentibels);
    // The gain moves to the volume envelope's level at the period's end, as FluidSynth's does
    // over its blocks, so a release or an attack is heard from the sample after its event.
    SoundFontEnvelope volumeAtEnd = s.volume;
    volumeAtEnd.advance(kControlPeriod);
    const double fade = std::max(0.0, s.fade - s.fadeStep * kControlPeriod);
    s.ending = volumeAtEnd.stage() == EnvelopeStage::finished || fade <= 0.0;
    const double target =
        s.ending ? 0.0
                 : volumeAtEnd.gainWith(tremolo) * centibelsToGain(attenuation) * fade *
                       (s.filterOn ? 1.0 : kOpenFilterGain);
    s.periodFrom = s.gain;
    s.periodChange = (target - s.gain) / kControlPeriod;
    s.controlLeft = kControlPeriod;
}

} // namespace

int renderSoundFontVoice(SoundFontVoice& s, Voice& v, int count, double* level, double* out, double sampleRate) noexcept
{
    // Reads from i - 1 to i + 2 below this come straight from the 16-bit words.
    const int64_t directEnd = v.sampleLowBytes != nullptr ? 0 : (v.looping ? v.loopEndIndex : v.length) - 2;
    int played = 0;
    bool sampleEnded = false;
    // The control periods run on the voice's own clock from its start, or from the last event
    // that reached it, so how the host splits its blocks never changes what a voice plays.
    while (played < count && !sampleEnded) {
        if (s.controlLeft == 0)
            startControlPeriod(s, v, sampleRate);
        const int stop = played + std::min(count - played, s.controlLeft);
        for (; played < stop && !sampleEnded; ++played) {
            const double p = s.position;
            const int64_t i = static_cast<int64_t>(p);
            const double t = p - double(i);
            double x;
            if (i >= 1 && i < directEnd) {
                const int16_t* d = v.sampleData + i;
                x = interpolate(d[-1], d[0], d[1], d[2], t);
            } else {
                x = interpolate(sampleAt(v, i - 1), sampleAt(v, i), sampleAt(v, i + 1), sampleAt(v, i + 2), t);
            }
            if (s.filterOn) {
                const double y = s.b0 * (x + s.x2) + s.b1 * s.x1 - s.a1 * s.y1 - s.a2 * s.y2;
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = y;
                x = y;
            }
            out[played] = x;
            level[played] = s.gain;
            --s.controlLeft;
            ++s.periodPlayed;
            s.gain = s.periodFrom + s.periodChange * (kControlPeriod - s.controlLeft);
            s.position += s.step;
            if (v.looping) {
                if (s.position >= v.loopEnd)
                    s.position = v.loopStart + std::fmod(s.position - v.loopStart, v.loopEnd - v.loopStart);
            } else if (s.position >= v.lengthSamples) {
                sampleEnded = true;
            }
        }
        if (s.ending && s.controlLeft == 0)
            break; // faded to 0 over the period that found the end
    }
    for (int j = played; j < count; ++j)
        level[j] = out[j] = 0.0;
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
