/*
 * Turns timecent settings into stage lengths in samples, then moves one level, x, through the
 * stages in blocks of any size. The lengths are fixed at the start of a note, so later changes to
 * the zone do not reach a running envelope. Entering a stage sets its slope and, where the stage
 * has a fixed level, x itself; advancing uses these up, and the gain and output readers interpret
 * x by the current stage. Start must come first, since until then the envelope counts as finished.
 */
#include "engine/SoundFontEnvelope.hpp"

#include "banks/Bank.hpp"
#include "engine/Controllers.hpp"
#include "engine/SoundFontUnits.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {

// The ranges within which the generators are followed (FluidSynth's): delay and hold up to 20 s,
// attack, decay and release up to 101.6 s; a time of -12000 timecents or less is none.
constexpr double kMinTimecents = -12000.0;
constexpr double kMaxShortTimecents = 5000.0;
constexpr double kMaxLongTimecents = 8000.0;
constexpr int kKeyScalingCentre = 60;
constexpr double kSustainPerMille = 1000.0;
constexpr double kSustainMaxCentibels = 1440.0;

// The key moves the time before the clamp: 0 timecents with a scaling of 100 at key 48 gives 1200,
// or 2 s, which is 96000 samples at 48 kHz. The bottom of the range gives exactly 0, which enter()
// tests for.
double stageSamples(double timecents, double keyScaling, int key, double maxTimecents, double sampleRate) noexcept
{
    const double scaled = timecents + keyScaling * (kKeyScalingCentre - key);
    const double limited = std::clamp(scaled, kMinTimecents, maxTimecents);
    return limited <= kMinTimecents ? 0.0 : timecentsToSeconds(limited) * sampleRate;
}

} // namespace

void SoundFontEnvelope::start(const Times& t, int key, bool volume, double sampleRate) noexcept
{
    isVolume = volume;
    delaySamples = stageSamples(t.delay, 0.0, key, kMaxShortTimecents, sampleRate);
    attackSamples = stageSamples(t.attack, 0.0, key, kMaxLongTimecents, sampleRate);
    holdSamples = stageSamples(t.hold, t.keyToHold, key, kMaxShortTimecents, sampleRate);
    decaySamples = stageSamples(t.decay, t.keyToDecay, key, kMaxLongTimecents, sampleRate);
    releaseSamples = stageSamples(t.release, 0.0, key, kMaxLongTimecents, sampleRate);
    const double sustain = std::clamp(t.sustain, 0.0, volume ? kSustainMaxCentibels : kSustainPerMille);
    // A sustain of 250 gives 0.75; the volume range reaches 1440, which would give -0.44 without
    // the floor at 0.
    sustainLevel = std::max(0.0, 1.0 - sustain / kSustainPerMille);
    x = 0.0;
    // This comes after the lengths are set because enter() reads the delay's length.
    enter(EnvelopeStage::delay);
}

void SoundFontEnvelope::enter(EnvelopeStage stage) noexcept
{
    current = stage;
    // Delay and hold rely on this zero slope, as they share the attack's stepping code.
    step = 0.0;
    left = 0.0;
    switch (stage) {
    case EnvelopeStage::delay:
        left = delaySamples;
        x = 0.0;
        break;
    case EnvelopeStage::attack:
        left = attackSamples;
        step = attackSamples > 0.0 ? 1.0 / attackSamples : 0.0;
        // A delay can end exactly with a block, so a zero-length attack may be read before the
        // next advance and must already be at full level.
        if (left <= 0.0)
            x = 1.0;
        break;
    case EnvelopeStage::hold:
        left = holdSamples;
        x = 1.0;
        break;
    case EnvelopeStage::decay:
        // The slope is never 0, because advanceStages() divides by it; a zero time falls the whole
        // range in one sample.
        step = decaySamples > 0.0 ? -1.0 / decaySamples : -1.0;
        break;
    case EnvelopeStage::sustain:
        x = sustainLevel;
        // A volume envelope that decayed to its floor has ended, as in FluidSynth.
        if (isVolume && sustainLevel <= 0.0)
            enter(EnvelopeStage::finished);
        break;
    case EnvelopeStage::release:
        step = releaseSamples > 0.0 ? -1.0 / releaseSamples : -1.0;
        break;
    case EnvelopeStage::finished:
        x = 0.0;
        break;
    }
}

void SoundFontEnvelope::release() noexcept
{
    if (current == EnvelopeStage::release || current == EnvelopeStage::finished)
        return;
    // The volume envelope's attack is linear in amplitude: the release goes on from the same
    // amplitude in the dB domain.
    if (isVolume && current == EnvelopeStage::attack)
        x = x > 0.0 ? std::clamp(1.0 + 20.0 * std::log10(x) / (kVolumeEnvelopeSpanCentibels / 10.0), 0.0, 1.0) : 0.0;
    // The modulation envelope's attack is convex: the release goes on from its output.
    if (!isVolume && current == EnvelopeStage::attack)
        x = output();
    if (current == EnvelopeStage::delay)
        x = 0.0;
    // The stage changes last, since the conversions above depend on the old one. A volume attack
    // at x = 0.5 becomes about 0.937, some 60 cB down, which is again a gain of about 0.5.
    enter(EnvelopeStage::release);
}

void SoundFontEnvelope::advanceStages(int samples) noexcept
{
    double running = samples;
    // Unused time carries into the next stage: with no delay, an attack of 100 and a hold of 50, a
    // block of 128 ends 28 samples into the hold.
    while (running > 0.0) {
        switch (current) {
        case EnvelopeStage::delay:
        case EnvelopeStage::attack:
        case EnvelopeStage::hold: {
            const double taken = std::min(left, running);
            x += step * taken;
            left -= taken;
            running -= taken;
            if (left <= 0.0)
                enter(current == EnvelopeStage::delay ? EnvelopeStage::attack
                      : current == EnvelopeStage::attack ? EnvelopeStage::hold
                                                         : EnvelopeStage::decay);
            break;
        }
        case EnvelopeStage::decay: {
            const double toSustain = (sustainLevel - x) / step; // samples until x reaches the sustain
            if (toSustain <= running) {
                // The floor keeps an x slightly below the sustain from adding time to the block.
                running -= std::max(toSustain, 0.0);
                enter(EnvelopeStage::sustain);
            } else {
                x += step * running;
                running = 0.0;
            }
            break;
        }
        case EnvelopeStage::release: {
            // The time left depends on the level: from x = 0.5 a release of 1000 samples ends
            // after 500.
            const double toEnd = -x / step;
            if (toEnd <= running) {
                enter(EnvelopeStage::finished);
                running = 0.0;
            } else {
                x += step * running;
                running = 0.0;
            }
            break;
        }
        case EnvelopeStage::sustain:
        case EnvelopeStage::finished:
            running = 0.0;
            break;
        }
    }
}

double SoundFontEnvelope::output() const noexcept
{
    return current == EnvelopeStage::attack ? modulatorCurve(kCurveConvex, x) : x;
}

double SoundFontEnvelope::gainWith(double centibels) const noexcept
{
    // The delay needs its own test, as x = 0 would otherwise give 960 cB of attenuation instead of
    // silence.
    if (current == EnvelopeStage::finished || current == EnvelopeStage::delay)
        return 0.0;
    if (current == EnvelopeStage::attack)
        return x * centibelsToGainByExp2(std::max(0.0, centibels));
    // At x = 0.75 the envelope takes 240 cB, so 50 more makes 290.
    return centibelsToGainByExp2(std::max(0.0, kVolumeEnvelopeSpanCentibels * (1.0 - x) + centibels));
}

SoundFontEnvelope::Times volumeEnvelopeTimes(const Zone& zone) noexcept
{
    // The values below are matched to the fields of Times by position, so their order must follow
    // its declaration.
    const int16_t* g = zone.generators.data();
    return {double(g[sf2::delayVolEnv]),   double(g[sf2::attackVolEnv]),  double(g[sf2::holdVolEnv]),
            double(g[sf2::decayVolEnv]),   double(g[sf2::sustainVolEnv]), double(g[sf2::releaseVolEnv]),
            double(g[sf2::keynumToVolEnvHold]), double(g[sf2::keynumToVolEnvDecay])};
}

SoundFontEnvelope::Times modulationEnvelopeTimes(const Zone& zone) noexcept
{
    const int16_t* g = zone.generators.data();
    return {double(g[sf2::delayModEnv]),   double(g[sf2::attackModEnv]),  double(g[sf2::holdModEnv]),
            double(g[sf2::decayModEnv]),   double(g[sf2::sustainModEnv]), double(g[sf2::releaseModEnv]),
            double(g[sf2::keynumToModEnvHold]), double(g[sf2::keynumToModEnvDecay])};
}

} // namespace wenola
