// Voice set-up from a zone, the per-sample voice step and the two kinds of release.
#include "engine/SoundEngine.hpp"

#include "banks/Bank.hpp"
#include "common/Numbers.hpp"
#include "engine/Controllers.hpp"
#include "engine/SoundFontUnits.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <emmintrin.h> // SSE2, present on every x86-64 processor
#include <immintrin.h> // AVX2, only in functions built for it and run where the processor has it

namespace wenola {

namespace {

// Envelope and release limits, in seconds unless named otherwise.
constexpr double kNoTimeTimecents = -12000.0; // delay and hold at or below this do not exist
constexpr double kMinAttackSeconds = 0.001;
constexpr double kMinDecaySeconds = 0.002;
constexpr double kSilentSustainCentibels = 1000.0; // from here on the decay falls to silence
constexpr double kDecayNepers = 11.5;              // e^-11.5, about -100 dB, over a decay or release time
constexpr double kMinReleaseSeconds = 0.01;
constexpr double kMinReleaseEndSeconds = 0.11;
constexpr double kMaxReleaseSeconds = 12.0;
constexpr double kMaxReleaseEndSeconds = 12.1;
constexpr double kReleaseTailSeconds = 0.1; // a release ends this long after its time
constexpr double kFastFadeSeconds = 0.03;
constexpr double kFastFadeEndSeconds = 0.05;

// Initial attenuation counts 0.4 of a centibel per unit: 10^(-cB/500) instead of 10^(-cB/200).
constexpr double kAttenuationDivisor = 500.0;

// Zone values are limited to the ranges of the SoundFont standard, where every formula below
// gives a finite number: the sum of a bank's two levels can lie anywhere in 16-bit integers, and
// a resonance of -65536 cB, for one, makes the filter design divide infinity by infinity. Each
// limit leaves what real banks use as it is (FluidR3_GM.sf2 has times down to -32768 tc, whose
// phases are at their shortest already, cut-offs of 1139 cents, which the filter plays at 20 Hz
// like 1500, and a scale tuning of -30 cents a key).
constexpr double kMinTimecents = kNoTimeTimecents;
constexpr double kMaxTimecents = 8000.0; // 101.6 s
constexpr double kMaxAttenuationCentibels = 1440.0;
constexpr double kMinCutoffCents = 1500.0;
constexpr double kMaxResonanceCentibels = 960.0;
// A key 127 keys from its root at 1200 cents a key, the coarse and fine tuning of both levels and
// the sample's correction: far more than any bank asks, and the pitch ratio stays finite and
// above zero.
constexpr double kMaxPitchCents = 127.0 * 1200.0 + 2.0 * (12000.0 + 99.0) + 128.0;

// The zone filter's cut-off: absolute cents, off from 13500 up, 20 Hz .. 20 kHz.
constexpr double kFilterOffCents = 13500.0;
constexpr double kFilterMaxRatio = 2446.183953033268; // 20000 Hz / 8.176 Hz
constexpr double kFilterMinRatio = 2.446183953033268; // 20 Hz / 8.176 Hz
constexpr double kFilterMaxHz = 20000.0;
constexpr double kFilterMinHz = 20.0;
constexpr double kFilterNyquistShare = 0.49995;

// SF2 pan counts in 0.1 % steps from -500 (left) to +500 (right): 0.002 per step spans the
// quarter turn of the constant-power pan law.
constexpr double kPanFull = 500.0;
constexpr double kPanPerStep = 0.002;
constexpr double kSampleScale = 1.0 / 32768.0; // 16-bit samples to -1 .. 1
// Samples shorter than this are read with 32-bit indices, which the vectoriser converts in bulk.
constexpr double kLongestRun = 2147483647.0;

// SF2 modulator source polarity; the curves are modulatorCurve's.
constexpr int32_t kBipolar = 1;

// SF2 sample modes (low two bits of sampleModes): 1 loops throughout, 3 loops until release.
constexpr int32_t kLoopContinuously = 1;
constexpr int32_t kLoopUntilRelease = 3;

// One velocity modulator's contribution, in the units of its destination.
double modulatorContribution(const ZoneModulator& modulator, double velocity) noexcept
{
    const double u = modulator.direction != 0 ? 1.0 - velocity : velocity;
    const double c = modulatorCurve(modulator.curveType, u);
    return modulator.polarity == kBipolar ? modulator.amount * (2.0 * c - 1.0) : modulator.amount * c;
}

double sumContributions(const std::vector<ZoneModulator>& modulators, double velocity) noexcept
{
    double sum = 0.0;
    for (const ZoneModulator& m : modulators)
        sum += modulatorContribution(m, velocity);
    return sum;
}

// The place in its control period of the sample at voice time t (see Voice::periodPhase).
int periodPlace(const Voice& v, double t) noexcept
{
    return static_cast<int>(std::fmod(t + v.periodPhase, static_cast<double>(kControlPeriod)));
}

void fillPowers(double* powers, double factor) noexcept
{
    powers[0] = 1.0;
    for (int j = 1; j <= kControlPeriod; ++j)
        powers[j] = powers[j - 1] * factor;
}

// The envelope of stage 0 at time t, straight from its definition.
double envelopeLevel(const Voice& v, double t) noexcept
{
    if (t < v.delayEnd)
        return 0.0;
    if (t < v.attackEnd)
        return v.peakLevel * (t - v.delayEnd) / (v.attackEnd - v.delayEnd);
    if (t < v.holdEnd || !v.decayActive)
        return v.peakLevel;
    return (v.peakLevel - v.sustainLevel) * std::pow(v.decayFactor, t - v.holdEnd) + v.sustainLevel;
}

// The zone's resonant low-pass: the audio EQ cookbook's second-order low-pass with the quality
// Q = 10^(resonance cB / 200), kept per voice.
void setUpFilter(Voice& v, const Zone& zone, double velocity, double sampleRate) noexcept
{
    const double cents =
        std::max(zone.filterCutoffCents + sumContributions(zone.velocityToCutoff, velocity), kMinCutoffCents);
    if (!(cents < kFilterOffCents))
        return;
    const double x = std::exp2(cents / kCentsPerOctave);
    double hz = kAbsoluteCentsReferenceHz * x;
    if (x >= kFilterMaxRatio)
        hz = kFilterMaxHz;
    else if (x <= kFilterMinRatio)
        hz = kFilterMinHz;
    hz = std::min(hz, kFilterNyquistShare * sampleRate);
    const double w = 2.0 * kPi * hz / sampleRate;
    const double cosW = std::cos(w);
    const double resonance = std::clamp(zone.filterResonanceCentibels, 0.0, kMaxResonanceCentibels);
    const double alpha = std::sin(w) / 2.0 * centibelsToGain(resonance);
    const double a0 = 1.0 + alpha;
    v.filterOn = true;
    v.b0 = (1.0 - cosW) / 2.0 / a0; // the numerator is b0 (1, 2, 1)
    v.a1 = -2.0 * cosW / a0;
    v.a2 = (1.0 - alpha) / a0;
}

// gain: the controllers' level, 1 for a voice they do not reach.
void setUpPan(Voice& v, double pan, double gain) noexcept
{
    if (pan <= -kPanFull) {
        v.leftGain = 1.0f;
        v.rightGain = 0.0f;
    } else {
        const double angle = pan >= kPanFull ? kPi / 2.0 : (kPanPerStep * pan + 1.0) * kPi / 4.0;
        v.leftGain = static_cast<float>(std::cos(angle));
        v.rightGain = static_cast<float>(std::sin(angle));
    }
    // The filter's b0 (see filterInput) joins the gains.
    const double scale = v.filterOn ? kSampleScale * v.b0 : kSampleScale;
    v.leftMix = v.leftGain * scale;
    v.rightMix = v.rightGain * scale;
    if (gain != 1.0) {
        v.leftMix *= gain;
        v.rightMix *= gain;
    }
}

double limitedTimecents(double timecents) noexcept { return std::clamp(timecents, kMinTimecents, kMaxTimecents); }

void setUpEnvelope(Voice& v, const Zone& zone, double sampleRate) noexcept
{
    const double delay = limitedTimecents(zone.delayTimecents);
    const double hold = limitedTimecents(zone.holdTimecents);
    v.delayEnd = delay > kNoTimeTimecents ? timecentsToSeconds(delay) * sampleRate : 0.0;
    v.attackEnd = v.delayEnd + std::max(timecentsToSeconds(limitedTimecents(zone.attackTimecents)), kMinAttackSeconds) * sampleRate;
    v.holdEnd = hold > kNoTimeTimecents ? v.attackEnd + timecentsToSeconds(hold) * sampleRate : v.attackEnd;

    if (zone.sustainCentibels < kSilentSustainCentibels) {
        const double s = centibelsToGain(std::max(0.0, zone.sustainCentibels));
        if (s >= 1.0) {
            // No decay: the level holds at peak from the attack's end, as the law of a decay with
            // no distance to go gives it.
            v.sustainLevel = v.peakLevel;
            v.anchoredFrom = v.attackEnd;
            return;
        }
        v.sustainLevel = v.peakLevel * s;
    } else {
        v.sustainLevel = 0.0;
    }
    v.decayActive = true;
    v.decayFactor = std::exp(-kDecayNepers / (std::max(timecentsToSeconds(limitedTimecents(zone.decayTimecents)), kMinDecaySeconds) * sampleRate));
    // The step visits whole sample times only; the first decay sample is the first one at or
    // after the hold end.
    v.decayDistance = (v.peakLevel - v.sustainLevel) * std::pow(v.decayFactor, std::ceil(v.holdEnd) - v.holdEnd);
    fillPowers(v.levelPowers, v.decayFactor);
    v.anchoredFrom = v.holdEnd;
    v.levelCount = v.levelBase = periodPlace(v, std::ceil(v.holdEnd));
}

// Reads of a whole period at positions below this limit take the direct path.
void setReadLimit(Voice& v) noexcept
{
    const int64_t wrapAt = v.looping ? v.loopEndIndex : v.length;
    // 24-bit samples are read by readRun and stepSample only, so the whole-period kernels stay
    // those of 16-bit samples.
    v.readLimit = v.lengthSamples < kLongestRun && v.sampleLowBytes == nullptr ? static_cast<double>(wrapAt - 1) : -1.0;
}

} // namespace

bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

int SoundEngine::startVoice(int bus, const Zone& zone, int key, int velocity) noexcept
{
    const Bank* bank = buses[bus].bank;
    if (bank == nullptr)
        return -1;
    const SampleSpan pool = bank->samplesOf(zone);
    if (pool.data == nullptr || zone.start < 0 || zone.end > pool.count || zone.start >= zone.end)
        return -1;

    // First free slot; with none, the oldest releasing or fading voice, else the oldest voice.
    int slot = -1;
    for (int i = 0; i < kVoiceCount; ++i) {
        if (!voices[i].active) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < kVoiceCount; ++i) {
            const bool ending = voices[i].stage != kStageEnvelope;
            const bool candidateEnding = voices[slot].stage != kStageEnvelope;
            if ((ending && !candidateEnding) || (ending == candidateEnding && voices[i].serial < voices[slot].serial))
                slot = i;
        }
    }

    Voice& v = voices[slot];
    v = Voice{};
    v.active = true;
    if (slot >= voiceHighWater)
        voiceHighWater = slot + 1;
    v.key = key;
    v.bus = bus;
    v.periodPhase = static_cast<int>(sampleClock % kControlPeriod);
    v.endTime = HUGE_VAL;
    v.anchoredFrom = HUGE_VAL;
    v.serial = ++voiceCounter;
    v.zone = &zone;
    v.sampleData = pool.data + zone.start;
    v.sampleLowBytes = pool.lowBytes != nullptr ? pool.lowBytes + zone.start : nullptr;
    v.length = zone.end - zone.start;
    v.lengthSamples = static_cast<double>(v.length);

    const double pitchCents = (key - zone.rootKey) * zone.scaleTuningCents + zone.tuningCents;
    v.pitchRatio = std::exp2(std::clamp(pitchCents, -kMaxPitchCents, kMaxPitchCents) / kCentsPerOctave);
    v.rateRatio = zone.sampleRateHz / sampleRate;
    v.positionStep = v.pitchRatio * v.rateRatio;

    // A loop that starts before the sample would move the read position below the sample's
    // first value after a wrap; such a zone plays once, like any other unusable loop.
    const bool loopMode = zone.sampleMode == kLoopContinuously || zone.sampleMode == kLoopUntilRelease;
    if (loopMode && zone.loopStart + 2 < zone.loopEnd && zone.loopEnd <= zone.end && zone.loopStart >= zone.start) {
        v.looping = true;
        v.loopStartIndex = zone.loopStart - zone.start;
        v.loopEndIndex = zone.loopEnd - zone.start;
        v.loopStart = static_cast<double>(v.loopStartIndex);
        v.loopEnd = static_cast<double>(v.loopEndIndex);
    }
    setReadLimit(v);
    if (isOn(settings[kSoundModel])) {
        v.wholeModel = true;
        startSoundFontVoice(soundFontVoices[slot], zone, key, velocity, bus != kPreviewBus ? &controllers : nullptr,
                            sampleRate);
        buses[bus].idleCounter = 0;
        return slot;
    }

    const double velocityFraction = static_cast<double>(velocity) / kMidiVelocityMax;
    setUpFilter(v, zone, velocityFraction, sampleRate);
    setUpPan(v, zone.pan, 1.0);

    const double velocityGain = zone.velocityToAttenuation.empty()
        ? velocityFraction * velocityFraction
        : centibelsToGain(std::max(0.0, sumContributions(zone.velocityToAttenuation, velocityFraction)));
    v.peakLevel = std::pow(10.0, -std::clamp(zone.attenuationCentibels, 0.0, kMaxAttenuationCentibels) / kAttenuationDivisor) * velocityGain;
    setUpEnvelope(v, zone, sampleRate);

    // The audition plays as it is; a drawer's voice starts where the controllers stand.
    if (bus != kPreviewBus)
        applyControllers(v, glide.bendCents != 0.0, glide.gain != 1.0 || glide.panSteps != 0.0);

    buses[bus].idleCounter = 0;
    return slot;
}

void SoundEngine::applyControllers(Voice& v, bool pitch, bool levels) noexcept
{
    if (pitch) {
        // The read position goes on from where it stands, at the new speed: no jump, and a loop
        // wraps as before.
        v.positionAnchor = v.position;
        v.positionCount = 0.0;
        v.positionStep = v.pitchRatio * v.rateRatio * glide.bendRatio;
    }
    if (levels)
        setUpPan(v, v.zone->pan + glide.panSteps, glide.gain);
}

double SoundEngine::voiceLevel(const Voice& voice) const noexcept
{
    if (voice.wholeModel)
        return voice.currentLevel;
    return voice.stage == kStageEnvelope ? envelopeLevel(voice, voice.time) : voice.currentLevel;
}

void SoundEngine::releaseVoice(int voice, bool fast) noexcept
{
    Voice& v = voices[voice];
    if (!v.active || v.stage == kStageFastFade)
        return;
    if (v.wholeModel) {
        releaseSoundFontVoice(soundFontVoices[voice], v, fast, sampleRate);
        return;
    }
    const double level = voiceLevel(v);
    const double t = v.time;
    if (fast) {
        v.stage = kStageFastFade;
        v.fadeStart = t;
        v.fadeLength = kFastFadeSeconds * sampleRate;
        v.endTime = t + kFastFadeEndSeconds * sampleRate;
        v.fadeLevel = level;
        v.anchoredFrom = HUGE_VAL;
        return;
    }
    if (v.released)
        return;
    v.released = true;
    double releaseSeconds = timecentsToSeconds(limitedTimecents(v.zone->releaseTimecents));
    double endSeconds = releaseSeconds + kReleaseTailSeconds;
    if (releaseSeconds <= kMinReleaseSeconds) {
        releaseSeconds = kMinReleaseSeconds;
        endSeconds = kMinReleaseEndSeconds;
    } else if (releaseSeconds >= kMaxReleaseSeconds) {
        releaseSeconds = kMaxReleaseSeconds;
        endSeconds = kMaxReleaseEndSeconds;
    }
    v.stage = kStageRelease;
    v.endTime = t + endSeconds * sampleRate;
    v.releaseLevel = level;
    v.releaseFactor = std::exp(-kDecayNepers / (releaseSeconds * sampleRate));
    fillPowers(v.levelPowers, v.releaseFactor);
    // The release level is the anchor, above a floor of silence.
    v.decayDistance = level;
    v.sustainLevel = 0.0;
    v.anchoredFrom = t;
    v.levelCount = v.levelBase = periodPlace(v, t);
    if (v.zone->sampleMode == kLoopUntilRelease) {
        v.looping = false; // plays on past the loop to the sample's end
        setReadLimit(v);
    }
}

namespace {

// Every path through a voice computes its levels and read positions the same way, so the output
// does not depend on how the render loop cuts its stretches:
// - a decay or release level is anchor x factor^k, k counting the samples from the anchor, which
//   moves on to the level's distance at each period mark (see Voice::decayDistance);
// - the read position is anchor + k x step, k counting samples since the voice started or its
//   loop last wrapped, where the anchor moves to the wrapped position.

void advanceLevel(Voice& v) noexcept
{
    if (++v.levelCount < kControlPeriod)
        return;
    v.levelCount = 0;
    v.decayDistance *= v.levelPowers[kControlPeriod - v.levelBase];
    v.levelBase = 0;
}

// The level of the decay or release in this sample, the anchor moved on after it at a mark.
inline double anchoredLevel(Voice& v) noexcept
{
    const double level = v.decayDistance * v.levelPowers[v.levelCount - v.levelBase] + v.sustainLevel;
    advanceLevel(v);
    return level;
}

// After `steps` more reads: the wrap at the loop end, or one more count from the anchor.
void advancePosition(Voice& v, double steps) noexcept
{
    const double next = v.positionAnchor + (v.positionCount + steps) * v.positionStep;
    if (v.looping && next >= v.loopEnd) {
        v.positionAnchor = next + (v.loopStart - v.loopEnd);
        v.positionCount = 0.0;
        v.position = v.positionAnchor;
    } else {
        v.positionCount += steps;
        v.position = next;
    }
}

// The zone low-pass as the step runs it. Its numerator is b0 (1, 2, 1); the step runs it as
// 1 (1, 2, 1) and leaves the b0 to the mix gains (see setUpPan), so the input side is the sum
// u = x + 2 x1 + x2, which a stretch computes for all its samples ahead of the recursion
// y = u - a2 y2 - a1 y1: the newest output enters last, so each output waits for the one before
// it through one multiplication and one subtraction. Every path uses these two, in this order,
// so a voice's output does not depend on which path it took.
inline double filterInput(double x, double x1, double x2) noexcept { return x + 2.0 * x1 + x2; }
inline double filterOutput(double a1, double a2, double u, double y1, double y2) noexcept { return u - a2 * y2 - a1 * y1; }

// A 24-bit sample value in the units of 16-bit ones: the stored word and the low byte below it.
inline double value24(const Voice& v, int64_t i) noexcept
{
    return (static_cast<int32_t>(v.sampleData[i]) * 256 + v.sampleLowBytes[i]) * (1.0 / 256.0);
}

// One sample of one voice, the zone filter included: its level and output in sample units (both
// 0 when it makes no sound in this sample).
void stepSample(Voice& v, double& levelOut, double& out) noexcept
{
    levelOut = out = 0.0;
    const double t = v.time;
    double level;
    if (v.stage == kStageEnvelope) {
        if (t < v.delayEnd) {
            level = 0.0;
        } else if (t < v.attackEnd) {
            level = v.peakLevel * (t - v.delayEnd) / (v.attackEnd - v.delayEnd);
        } else if (t < v.holdEnd || !v.decayActive) {
            level = v.peakLevel;
        } else {
            level = anchoredLevel(v);
        }
    } else {
        if (t >= v.endTime) {
            v.active = false;
            return;
        }
        if (v.stage == kStageRelease) {
            level = anchoredLevel(v);
        } else {
            const double d = (t - v.fadeStart) / v.fadeLength;
            level = d < 1.0 ? (1.0 - d) * v.fadeLevel : 0.0;
        }
    }
    v.currentLevel = level;
    v.time = t + 1.0;
    if (!(v.time > v.delayEnd))
        return;

    // Compared as a double first, so no out-of-range position ever becomes an index.
    const double position = v.position;
    if (!(position < v.lengthSamples)) {
        v.active = false;
        return;
    }
    const int64_t i = static_cast<int64_t>(position);
    int64_t j = i + 1;
    if (v.looping && j >= v.loopEndIndex)
        j = v.loopStartIndex;
    double y;
    if (v.sampleLowBytes == nullptr) {
        const int32_t s0 = v.sampleData[i];
        const int32_t s1 = j < v.length ? v.sampleData[j] : 0;
        y = s0 + (s1 - s0) * (position - static_cast<double>(i));
    } else {
        const double s0 = value24(v, i);
        const double s1 = j < v.length ? value24(v, j) : 0.0;
        y = s0 + (s1 - s0) * (position - static_cast<double>(i));
    }
    advancePosition(v, 1.0);

    if (v.filterOn) {
        const double u = filterInput(y, v.x1, v.x2);
        v.x2 = v.x1;
        v.x1 = y;
        y = filterOutput(v.a1, v.a2, u, v.y1, v.y2);
        v.y2 = v.y1;
        v.y1 = y;
    }
    levelOut = level;
    out = y;
}

// n (up to 16) levels anchor x powers[j] + offset, two at a time.
inline __attribute__((always_inline)) void levelRun(const double* powers, double anchor, double offset, int n, double* level) noexcept
{
    const __m128d anchorPair = _mm_set1_pd(anchor), offsetPair = _mm_set1_pd(offset);
    int j = 0;
#pragma GCC unroll 8
    for (; j + 2 <= n; j += 2)
        _mm_storeu_pd(level + j, _mm_add_pd(_mm_mul_pd(anchorPair, _mm_loadu_pd(powers + j)), offsetPair));
    if (j < n)
        level[j] = anchor * powers[j] + offset;
}

// Levels of the decay or release, moving the anchor on at the period mark (see above).
inline __attribute__((always_inline)) void anchoredLevels(Voice& v, int n, double* __restrict level) noexcept
{
    const int first = std::min(n, kControlPeriod - v.levelCount);
    levelRun(v.levelPowers + (v.levelCount - v.levelBase), v.decayDistance, v.sustainLevel, first, level);
    v.levelCount += first - 1;
    advanceLevel(v); // moves the anchor when the count reached 16
    const int rest = n - first;
    if (rest > 0) {
        levelRun(v.levelPowers, v.decayDistance, v.sustainLevel, rest, level + first);
        v.levelCount = rest;
    }
}

// The levels of the next n samples when they all lie in one envelope segment past the delay and
// the voice does not end among them (the envelope then moves on); false otherwise, and nothing
// changes.
bool segmentLevels(Voice& v, int n, double* __restrict level) noexcept
{
    const double t = v.time;
    const double last = t + (n - 1);
    if (!(t + 1.0 > v.delayEnd))
        return false;
    switch (v.stage) {
    case kStageEnvelope:
        if (t < v.delayEnd)
            return false;
        if (t < v.attackEnd) {
            if (!(last < v.attackEnd))
                return false;
            for (int j = 0; j < n; ++j)
                level[j] = v.peakLevel * ((t + j) - v.delayEnd) / (v.attackEnd - v.delayEnd);
            return true;
        }
        if (!v.decayActive || last < v.holdEnd) {
            for (int j = 0; j < n; ++j)
                level[j] = v.peakLevel;
            return true;
        }
        if (t < v.holdEnd)
            return false;
        anchoredLevels(v, n, level);
        return true;
    case kStageRelease:
        if (!(last < v.endTime))
            return false;
        anchoredLevels(v, n, level);
        return true;
    default:
        if (!(last < v.endTime))
            return false;
        for (int j = 0; j < n; ++j) {
            const double d = ((t + j) - v.fadeStart) / v.fadeLength;
            level[j] = d < 1.0 ? (1.0 - d) * v.fadeLevel : 0.0;
        }
        return true;
    }
}

// Reading a voice: the read position is anchor + count x step (the count exact in a double), its
// whole part indexes the sample and the rest interpolates between that value and the next:
// out = s0 + (s1 - s0) x fraction. Each read fetches a sample value and the next one together as
// one 32-bit word (little-endian: the first value in the low half). In sample units: the 1/32768
// is a power of two, so applying it with the pan gains in the mix gives the very same numbers.

// Two read positions from a pair of counts: their whole parts and fractions.
inline __m128i readPositions(const Voice& v, __m128d counts, __m128d& fraction) noexcept
{
    const __m128d position =
        _mm_add_pd(_mm_set1_pd(v.positionAnchor), _mm_mul_pd(counts, _mm_set1_pd(v.positionStep)));
    const __m128i whole = _mm_cvttpd_epi32(position);
    fraction = _mm_sub_pd(position, _mm_cvtepi32_pd(whole));
    return whole;
}

// Four interpolated outputs from four words and the fractions of their positions, two to a
// vector.
inline void interpolate4(__m128i words, __m128d fractionLow, __m128d fractionHigh, __m128d& low, __m128d& high) noexcept
{
    const __m128i s0 = _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
    const __m128i d = _mm_sub_epi32(_mm_srai_epi32(words, 16), s0);
    low = _mm_add_pd(_mm_cvtepi32_pd(s0), _mm_mul_pd(_mm_cvtepi32_pd(d), fractionLow));
    high = _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(s0, 0xEE)), _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(d, 0xEE)), fractionHigh));
}

inline void interpolate4(__m128i words, __m128d fractionLow, __m128d fractionHigh, double* out) noexcept
{
    __m128d low, high;
    interpolate4(words, fractionLow, fractionHigh, low, high);
    _mm_storeu_pd(out, low);
    _mm_storeu_pd(out + 2, high);
}

// The filter's input side (see filterInput) of a pair of inputs x, given the pair before it:
// x + 2 x1 + x2, in filterInput's order.
inline __m128d filterInputPair(__m128d before, __m128d x) noexcept
{
    const __m128d x1 = _mm_shuffle_pd(before, x, 1);
    return _mm_add_pd(_mm_add_pd(x, _mm_add_pd(x1, x1)), before);
}

inline int32_t readWord(const int16_t* at) noexcept
{
    int32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The words at the two positions whose whole parts are in the low half of whole.
// Read positions are never negative, so their whole parts index as unsigned numbers, which
// widen to addresses for free.
inline __m128i readWords2(const int16_t* data, __m128i whole) noexcept
{
    const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(whole));
    const uint32_t first = static_cast<uint32_t>(both), second = static_cast<uint32_t>(both >> 32);
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(readWord(data + first)), _mm_cvtsi32_si128(readWord(data + second)));
}

// A whole period of reads that neither wrap nor reach the sample's end, four at a time in
// registers, into row + 2; with the filter, its input side goes straight into row (as
// filterInputs leaves it) instead.
template <bool filter>
void readPeriod(Voice& v, double* __restrict row) noexcept
{
    const int16_t* data = v.sampleData;
    const __m128d two = _mm_set1_pd(2.0);
    __m128d before = _mm_set_pd(v.x1, v.x2);
    __m128d counts = _mm_set_pd(v.positionCount + 1.0, v.positionCount);
    for (int q = 0; q < kControlPeriod / 4; ++q) {
        __m128d fractionLow, fractionHigh;
        const __m128i wholeLow = readPositions(v, counts, fractionLow);
        counts = _mm_add_pd(counts, two);
        const __m128i wholeHigh = readPositions(v, counts, fractionHigh);
        counts = _mm_add_pd(counts, two);
        const __m128i words = _mm_unpacklo_epi64(readWords2(data, wholeLow), readWords2(data, wholeHigh));
        __m128d low, high;
        interpolate4(words, fractionLow, fractionHigh, low, high);
        if (filter) {
            _mm_storeu_pd(row + 4 * q, filterInputPair(before, low));
            _mm_storeu_pd(row + 4 * q + 2, filterInputPair(low, high));
            before = high;
        } else {
            _mm_storeu_pd(row + 2 + 4 * q, low);
            _mm_storeu_pd(row + 4 + 4 * q, high);
        }
    }
    if (filter) {
        _mm_storel_pd(&v.x2, before);
        _mm_storeh_pd(&v.x1, before);
    }
    advancePosition(v, kControlPeriod);
}

// readPeriod on processors with AVX2: four reads to a vector, the words fetched one by one (a
// gather is slower on many of them). The same arithmetic in the same order, so the same numbers.
template <bool filter>
__attribute__((target("avx2"), always_inline)) inline void readPeriodWide(Voice& v, double* __restrict row) noexcept
{
    const int16_t* data = v.sampleData;
    const __m256d anchor = _mm256_set1_pd(v.positionAnchor), step = _mm256_set1_pd(v.positionStep);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d counts = _mm256_add_pd(_mm256_set1_pd(v.positionCount), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    __m256d before = _mm256_set_pd(v.x1, v.x2, 0.0, 0.0); // the inputs before, in the upper half
    for (int q = 0; q < kControlPeriod / 4; ++q) {
        const __m256d position = _mm256_add_pd(anchor, _mm256_mul_pd(counts, step));
        counts = _mm256_add_pd(counts, four);
        const __m128i whole = _mm256_cvttpd_epi32(position);
        const __m256d fraction = _mm256_sub_pd(position, _mm256_cvtepi32_pd(whole));
        __m128i words = _mm_cvtsi32_si128(readWord(data + static_cast<uint32_t>(_mm_cvtsi128_si32(whole))));
        words = _mm_insert_epi32(words, readWord(data + static_cast<uint32_t>(_mm_extract_epi32(whole, 1))), 1);
        words = _mm_insert_epi32(words, readWord(data + static_cast<uint32_t>(_mm_extract_epi32(whole, 2))), 2);
        words = _mm_insert_epi32(words, readWord(data + static_cast<uint32_t>(_mm_extract_epi32(whole, 3))), 3);
        const __m128i s0 = _mm_srai_epi32(_mm_slli_epi32(words, 16), 16);
        const __m128i d = _mm_sub_epi32(_mm_srai_epi32(words, 16), s0);
        const __m256d x = _mm256_add_pd(_mm256_cvtepi32_pd(s0), _mm256_mul_pd(_mm256_cvtepi32_pd(d), fraction));
        if (filter) {
            const __m256d x2 = _mm256_permute2f128_pd(before, x, 0x21);
            const __m256d x1 = _mm256_shuffle_pd(x2, x, 0x5);
            _mm256_storeu_pd(row + 4 * q, _mm256_add_pd(_mm256_add_pd(x, _mm256_add_pd(x1, x1)), x2));
            before = x;
        } else {
            _mm256_storeu_pd(row + 2 + 4 * q, x);
        }
    }
    if (filter) {
        const __m128d last = _mm256_extractf128_pd(before, 1);
        _mm_storel_pd(&v.x2, last);
        _mm_storeh_pd(&v.x1, last);
    }
    advancePosition(v, kControlPeriod);
}

inline void readPeriod(Voice& v, double* row) noexcept
{
    if (v.filterOn)
        readPeriod<true>(v, row);
    else
        readPeriod<false>(v, row);
}

// A whole control period from its first sample on a period mark, in a decay, a release or a held
// peak and before the voice's end: its levels need no move of the anchor but the one at its end.
inline bool isSteadyPeriod(const Voice& v) noexcept
{
    return v.levelCount == 0 && v.time >= v.anchoredFrom && v.time + (kControlPeriod - 1) < v.endTime;
}

inline void steadyLevels(Voice& v, double* __restrict level) noexcept
{
    const __m128d anchor = _mm_set1_pd(v.decayDistance), floor = _mm_set1_pd(v.sustainLevel);
    for (int j = 0; j < kControlPeriod; j += 2)
        _mm_storeu_pd(level + j, _mm_add_pd(_mm_mul_pd(anchor, _mm_loadu_pd(v.levelPowers + j)), floor));
    v.decayDistance *= v.levelPowers[kControlPeriod];
}

// A steady period's levels and reads (see isSteadyPeriod) on processors with AVX2, in one call.
template <bool filter>
__attribute__((target("avx2"))) void steadyPeriodWide(Voice& v, double* __restrict level, double* __restrict row) noexcept
{
    const __m256d anchor = _mm256_set1_pd(v.decayDistance), floor = _mm256_set1_pd(v.sustainLevel);
    for (int j = 0; j < kControlPeriod; j += 4)
        _mm256_storeu_pd(level + j, _mm256_add_pd(_mm256_mul_pd(anchor, _mm256_loadu_pd(v.levelPowers + j)), floor));
    v.decayDistance *= v.levelPowers[kControlPeriod];
    readPeriodWide<filter>(v, row);
}

// The levels and reads of a whole period that isSteadyPeriod found steady and whose reads neither
// wrap nor reach the sample's end.
template <bool wide>
inline void steadyPeriod(Voice& v, double* level, double* row) noexcept
{
    if constexpr (!wide) {
        steadyLevels(v, level);
        readPeriod(v, row);
    } else if (v.filterOn) {
        steadyPeriodWide<true>(v, level, row);
    } else {
        steadyPeriodWide<false>(v, level, row);
    }
}

// readRun's reads of 24-bit samples, one at a time at the positions and fractions it computed.
void readRun24(Voice& v, int n, const int32_t* index, const __m128d* fraction, int64_t wrapAt, double* out) noexcept
{
    alignas(16) double fractions[kControlPeriod];
    for (int p = 0; p < kControlPeriod / 2; ++p)
        _mm_store_pd(fractions + 2 * p, fraction[p]);
    const double wrapValue = v.looping ? value24(v, v.loopStartIndex) : 0.0;
    for (int j = 0; j < n; ++j) {
        const int32_t i = index[j];
        const double s0 = value24(v, i);
        const double s1 = i + 1 < wrapAt ? value24(v, i + 1) : wrapValue;
        out[j] = s0 + (s1 - s0) * fractions[j];
    }
    advancePosition(v, n);
}

// n reads that neither wrap nor reach the sample's end but may meet the loop end or the sample's
// end with the value after their last one. Positions and interpolation run over a whole period
// whatever n is; only n of them are read and kept.
void readRun(Voice& v, int n, double* __restrict out) noexcept
{
    alignas(16) int32_t index[kControlPeriod];
    __m128d fraction[kControlPeriod / 2];
    const __m128d two = _mm_set1_pd(2.0);
    __m128d counts = _mm_set_pd(v.positionCount + 1.0, v.positionCount);
    for (int p = 0; p < kControlPeriod / 2; ++p) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(index + 2 * p), readPositions(v, counts, fraction[p]));
        counts = _mm_add_pd(counts, two);
    }
    const int64_t wrapAt = v.looping ? v.loopEndIndex : v.length;
    if (v.sampleLowBytes != nullptr) {
        readRun24(v, n, index, fraction, wrapAt, out);
        return;
    }
    alignas(16) int32_t word[kControlPeriod] = {};
    const int16_t* data = v.sampleData;
    // The value after the last one before wrapAt: the loop start's, or silence after the end.
    const uint16_t wrapValue = static_cast<uint16_t>(v.looping ? data[v.loopStartIndex] : 0);
    for (int j = 0; j < n; ++j) {
        const int32_t i = index[j];
        const uint16_t next = i + 1 < wrapAt ? static_cast<uint16_t>(data[i + 1]) : wrapValue;
        word[j] = static_cast<int32_t>(static_cast<uint16_t>(data[i]) | static_cast<uint32_t>(next) << 16);
    }
    double whole[kControlPeriod];
    for (int q = 0; q < kControlPeriod / 4; ++q)
        interpolate4(_mm_load_si128(reinterpret_cast<const __m128i*>(word + 4 * q)), fraction[2 * q],
                     fraction[2 * q + 1], whole + 4 * q);
    std::memcpy(out, whole, sizeof(double) * static_cast<size_t>(n));
    advancePosition(v, n);
}

// The filter's input side for a stretch. row holds the two inputs before the stretch's first
// (filled in here) and then the stretch's n inputs x; u (see filterInput) is written over it from
// the front, so row[0, n) holds the stretch's u after.
inline void filterInputs(Voice& v, int n, double* row) noexcept
{
    row[0] = v.x2;
    row[1] = v.x1;
    const double x2 = row[n], x1 = row[n + 1]; // the stretch's last two inputs
    const __m128d two = _mm_set1_pd(2.0);
    int j = 0;
    for (; j + 2 <= n; j += 2)
        _mm_storeu_pd(row + j, _mm_add_pd(_mm_add_pd(_mm_loadu_pd(row + j + 2), _mm_mul_pd(two, _mm_loadu_pd(row + j + 1))),
                                          _mm_loadu_pd(row + j)));
    if (j < n)
        row[j] = filterInput(row[j + 2], row[j + 1], row[j]);
    v.x2 = x2;
    v.x1 = x1;
}

// The filter's recursion for one voice, in place: u becomes y.
void filterSingle(Voice& v, double* io, int n) noexcept
{
    const double a1 = v.a1, a2 = v.a2;
    double y1 = v.y1, y2 = v.y2;
    for (int j = 0; j < n; ++j) {
        const double y = filterOutput(a1, a2, io[j], y1, y2);
        y2 = y1;
        y1 = y;
        io[j] = y;
    }
    v.y1 = y1, v.y2 = y2;
}

// The recursions of four voices side by side, two to a vector: the chains are independent, so
// one chain's wait is filled with the others' work. The arithmetic is filterOutput's, in its
// order.
template <int fixedCount>
void filterQuad(Voice* const* voices, double* const* io, int count) noexcept
{
    const int n = fixedCount > 0 ? fixedCount : count;
    Voice& v0 = *voices[0];
    Voice& v1 = *voices[1];
    Voice& v2 = *voices[2];
    Voice& v3 = *voices[3];
    double* __restrict out0 = io[0];
    double* __restrict out1 = io[1];
    double* __restrict out2 = io[2];
    double* __restrict out3 = io[3];
    const __m128d a1Low = _mm_set_pd(v1.a1, v0.a1), a2Low = _mm_set_pd(v1.a2, v0.a2);
    const __m128d a1High = _mm_set_pd(v3.a1, v2.a1), a2High = _mm_set_pd(v3.a2, v2.a2);
    __m128d y1Low = _mm_set_pd(v1.y1, v0.y1), y2Low = _mm_set_pd(v1.y2, v0.y2);
    __m128d y1High = _mm_set_pd(v3.y1, v2.y1), y2High = _mm_set_pd(v3.y2, v2.y2);
#pragma GCC unroll 16
    for (int j = 0; j < n; ++j) {
        const __m128d uLow = _mm_loadh_pd(_mm_load_sd(out0 + j), out1 + j);
        const __m128d uHigh = _mm_loadh_pd(_mm_load_sd(out2 + j), out3 + j);
        const __m128d yLow = _mm_sub_pd(_mm_sub_pd(uLow, _mm_mul_pd(a2Low, y2Low)), _mm_mul_pd(a1Low, y1Low));
        const __m128d yHigh = _mm_sub_pd(_mm_sub_pd(uHigh, _mm_mul_pd(a2High, y2High)), _mm_mul_pd(a1High, y1High));
        y2Low = y1Low;
        y1Low = yLow;
        y2High = y1High;
        y1High = yHigh;
        _mm_storel_pd(out0 + j, yLow);
        _mm_storeh_pd(out1 + j, yLow);
        _mm_storel_pd(out2 + j, yHigh);
        _mm_storeh_pd(out3 + j, yHigh);
    }
    _mm_storel_pd(&v0.y1, y1Low);
    _mm_storeh_pd(&v1.y1, y1Low);
    _mm_storel_pd(&v0.y2, y2Low);
    _mm_storeh_pd(&v1.y2, y2Low);
    _mm_storel_pd(&v2.y1, y1High);
    _mm_storeh_pd(&v3.y1, y1High);
    _mm_storel_pd(&v2.y2, y2High);
    _mm_storeh_pd(&v3.y2, y2High);
}

// A field of four voices, the first in the lowest lane, and back.
__attribute__((target("avx2"))) inline __m256d quadLanes(Voice* const* voices, double Voice::*field) noexcept
{
    return _mm256_set_pd(voices[3]->*field, voices[2]->*field, voices[1]->*field, voices[0]->*field);
}

__attribute__((target("avx2"))) inline void storeQuadLanes(Voice* const* voices, double Voice::*field, __m256d lanes) noexcept
{
    // An unaligned store: mingw's 64-bit Windows code does not align its stack to 32 bytes.
    double values[4];
    _mm256_storeu_pd(values, lanes);
    for (int k = 0; k < 4; ++k)
        voices[k]->*field = values[k];
}

// Four rows of four as four columns: r[k][i] becomes r[i][k].
__attribute__((target("avx2"))) inline void transpose4(__m256d r[4]) noexcept
{
    const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
    r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// filterQuad for a whole period on processors with AVX2: each four voices in one vector, and
// `quads` such vectors side by side, so one chain's wait is filled with the others' work. Four
// samples of four voices are read as four vectors and turned in registers into one vector per
// sample, and the outputs back.
template <int quads>
__attribute__((target("avx2"))) void filterQuadsWide(Voice* const* voices, double* const* io) noexcept
{
    __m256d a1[quads], a2[quads], y1[quads], y2[quads];
    double* out[4 * quads];
    for (int q = 0; q < quads; ++q) {
        a1[q] = quadLanes(voices + 4 * q, &Voice::a1);
        a2[q] = quadLanes(voices + 4 * q, &Voice::a2);
        y1[q] = quadLanes(voices + 4 * q, &Voice::y1);
        y2[q] = quadLanes(voices + 4 * q, &Voice::y2);
        for (int k = 0; k < 4; ++k)
            out[4 * q + k] = io[4 * q + k];
    }
#pragma GCC unroll 4
    for (int j = 0; j < kControlPeriod; j += 4) {
        __m256d u[quads][4];
        for (int q = 0; q < quads; ++q) {
            for (int k = 0; k < 4; ++k)
                u[q][k] = _mm256_loadu_pd(out[4 * q + k] + j);
            transpose4(u[q]);
        }
        for (int i = 0; i < 4; ++i) {
            for (int q = 0; q < quads; ++q) {
                const __m256d y = _mm256_sub_pd(_mm256_sub_pd(u[q][i], _mm256_mul_pd(a2[q], y2[q])),
                                                _mm256_mul_pd(a1[q], y1[q]));
                y2[q] = y1[q];
                y1[q] = y;
                u[q][i] = y;
            }
        }
        for (int q = 0; q < quads; ++q) {
            transpose4(u[q]);
            for (int k = 0; k < 4; ++k)
                _mm256_storeu_pd(out[4 * q + k] + j, u[q][k]);
        }
    }
    for (int q = 0; q < quads; ++q) {
        storeQuadLanes(voices + 4 * q, &Voice::y1, y1[q]);
        storeQuadLanes(voices + 4 * q, &Voice::y2, y2[q]);
    }
}

// The recursions of the voices whose inputs are ready, as many side by side as there are.
// fixedCount: as in renderStretch.
template <int fixedCount, bool wide>
void filterVoices(Voice* const* voices, double* const* io, int count, int n) noexcept
{
    int f = 0;
    if constexpr (wide) {
        static_assert(fixedCount == kControlPeriod, "the AVX2 kernels run whole periods");
        for (; f + 8 <= count; f += 8)
            filterQuadsWide<2>(voices + f, io + f);
        for (; f + 4 <= count; f += 4)
            filterQuadsWide<1>(voices + f, io + f);
    }
    for (; f + 4 <= count; f += 4)
        filterQuad<fixedCount>(voices + f, io + f, n);
    for (; f < count; ++f)
        filterSingle(*voices[f], io[f], n);
}

// A voice's n samples into its bus, two at a time.
void mix(const Voice& v, int n, const double* level, const double* out, double* left, double* right) noexcept
{
    const double leftGain = v.leftMix, rightGain = v.rightMix;
    const __m128d leftPair = _mm_set1_pd(leftGain), rightPair = _mm_set1_pd(rightGain);
    int j = 0;
    for (; j + 2 <= n; j += 2) {
        const __m128d scaled = _mm_mul_pd(_mm_loadu_pd(level + j), _mm_loadu_pd(out + j));
        _mm_storeu_pd(left + j, _mm_add_pd(_mm_loadu_pd(left + j), _mm_mul_pd(leftPair, scaled)));
        _mm_storeu_pd(right + j, _mm_add_pd(_mm_loadu_pd(right + j), _mm_mul_pd(rightPair, scaled)));
    }
    if (j < n) {
        const double scaled = level[j] * out[j];
        left[j] += leftGain * scaled;
        right[j] += rightGain * scaled;
    }
}

// mix for a whole period on processors with AVX2, four samples to a vector, in mix's order.
__attribute__((target("avx2"))) void mixPeriodWide(const Voice& v, const double* level, const double* out, double* left,
                                                   double* right) noexcept
{
    const __m256d leftGain = _mm256_set1_pd(v.leftMix), rightGain = _mm256_set1_pd(v.rightMix);
    for (int j = 0; j < kControlPeriod; j += 4) {
        const __m256d scaled = _mm256_mul_pd(_mm256_loadu_pd(level + j), _mm256_loadu_pd(out + j));
        _mm256_storeu_pd(left + j, _mm256_add_pd(_mm256_loadu_pd(left + j), _mm256_mul_pd(leftGain, scaled)));
        _mm256_storeu_pd(right + j, _mm256_add_pd(_mm256_loadu_pd(right + j), _mm256_mul_pd(rightGain, scaled)));
    }
}

// A voice's reads of a stretch that lies whole in one envelope segment into row + 2, and its
// filter's input side (see filterInputs). lastPosition: the read position of the stretch's last
// sample; fixedCount: as in renderStretch.
template <int fixedCount>
void readStretch(Voice& v, int count, double lastPosition, double* row) noexcept
{
    const int n = fixedCount > 0 ? fixedCount : count;
    if (n == kControlPeriod && lastPosition < v.readLimit) {
        readPeriod(v, row);
        return;
    }
    readRun(v, n, row + 2);
    if (v.filterOn)
        filterInputs(v, n, row);
}

} // namespace

namespace {

// The first `played` voices of the stretch into their buses, in pool order.
template <bool wide>
inline void mixVoices(SoundEngine& e, int played, int count) noexcept
{
    for (int m = 0; m < played; ++m) {
        const Voice& v = *e.periodVoices[m];
        if constexpr (wide)
            mixPeriodWide(v, e.periodLevel[m], e.periodOut[m], e.busBlock[v.bus][0], e.busBlock[v.bus][1]);
        else
            mix(v, count, e.periodLevel[m], e.periodOut[m], e.busBlock[v.bus][0], e.busBlock[v.bus][1]);
    }
}

// renderVoices for stretches of fixedCount samples (0: count samples), so a full period's loops
// have a known length.
template <int fixedCount, bool wide>
__attribute__((always_inline)) inline void renderStretch(SoundEngine& e, int stretch) noexcept
{
    const int count = fixedCount > 0 ? fixedCount : stretch;
    // Only the buses voices played into last time hold anything to clear.
    for (int b = 0; b < kBusCount; ++b) {
        if ((e.busBlockUsed & 1u << b) == 0)
            continue;
        std::memset(e.busBlock[b], 0, sizeof e.busBlock[b]);
        std::memset(e.busBlockCounts[b], 0, sizeof e.busBlockCounts[b]);
    }
    e.busBlockUsed = 0;
    if (e.sendBlockUsed) {
        std::memset(e.sendBlock, 0, sizeof e.sendBlock);
        e.sendBlockUsed = false;
    }
    // Each active voice leaves its levels and outputs of the stretch; the filter recursions of
    // voices read whole wait until several can run side by side, and the voices are mixed in
    // pool order as soon as every voice before them is done, so the sums do not depend on which
    // voices took which path and the stretches stay in the first-level cache.
    // Slots are taken lowest first, so the active ones gather at the front of the pool; the
    // scan stops after the highest slot that was active when this period began.
    int highestActive = -1;
    int played = 0, filtered = 0;
    int wholePeriodCounts[kBusCount] = {}; // voices that played every sample of the period
    for (int n = 0; n < e.voiceHighWater; ++n) {
        Voice& v = e.voices[n];
        if (!v.active)
            continue;
        highestActive = n;
        e.busBlockUsed |= 1u << v.bus;
        if (v.wholeModel) {
            // Played straight into its bus: its sums do not take part in the order below.
            const SoundFontVoice& s = e.soundFontVoices[n];
            const double send = e.voiceSendsOn ? s.routes.reverbSend : 0.0;
            int sounded;
            if (send > 0.0) {
                // Played apart first, then into its bus and, after its drawer's volume, the send.
                double own[2][kControlPeriod] = {};
                sounded = renderSoundFontVoice(e.soundFontVoices[n], v, count, own[0], own[1], e.sampleRate, wide);
                const double volume = v.bus == kPreviewBus ? 1.0 : e.buses[v.bus].volume.current;
                for (int c = 0; c < 2; ++c)
                    for (int j = 0; j < sounded; ++j) {
                        e.busBlock[v.bus][c][j] += own[c][j];
                        e.sendBlock[c][j] += own[c][j] * send * volume;
                    }
                e.sendBlockUsed = true;
            } else {
                sounded = renderSoundFontVoice(e.soundFontVoices[n], v, count, e.busBlock[v.bus][0],
                                               e.busBlock[v.bus][1], e.sampleRate, wide);
            }
            if (sounded == count) {
                ++wholePeriodCounts[v.bus];
                continue;
            }
            int* counts = e.busBlockCounts[v.bus];
            for (int j = 0; j < sounded; ++j)
                ++counts[j];
            continue;
        }
        double* level = e.periodLevel[played];
        double* row = e.periodOutput[played];
        double* out = row + 2;
        e.periodOut[played] = out;
        e.periodVoices[played++] = &v;

        const double lastPosition = v.positionAnchor + (v.positionCount + (count - 1)) * v.positionStep;
        bool inSegment;
        if (fixedCount == kControlPeriod && lastPosition < v.readLimit && isSteadyPeriod(v)) {
            steadyPeriod<wide>(v, level, row);
            inSegment = true;
        } else {
            inSegment = lastPosition < v.lengthSamples && (!v.looping || lastPosition < v.loopEnd)
                && v.lengthSamples < kLongestRun && segmentLevels(v, count, level);
            if (inSegment)
                readStretch<fixedCount>(v, count, lastPosition, row);
        }
        if (inSegment) {
            v.time += count;
            v.currentLevel = level[count - 1];
            ++wholePeriodCounts[v.bus];
            if (v.filterOn) {
                e.periodOut[played - 1] = row;
                e.filterVoiceList[filtered] = &v;
                e.filterOutputs[filtered++] = row;
                if (filtered < SoundEngine::kFilterBatch)
                    continue;
                filterVoices<fixedCount, wide>(e.filterVoiceList, e.filterOutputs, filtered, count);
                filtered = 0;
            }
        } else {
            int* counts = e.busBlockCounts[v.bus];
            int j = 0;
            for (; j < count && v.active; ++j) {
                ++counts[j]; // counted even when it ends in this sample
                stepSample(v, level[j], out[j]);
            }
            for (; j < count; ++j)
                level[j] = out[j] = 0.0;
        }
        if (filtered == 0) {
            mixVoices<wide>(e, played, count);
            played = 0;
        }
    }
    e.voiceHighWater = highestActive + 1;
    filterVoices<fixedCount, wide>(e.filterVoiceList, e.filterOutputs, filtered, count);
    mixVoices<wide>(e, played, count);
    for (int b = 0; b < kBusCount; ++b) {
        if (wholePeriodCounts[b] == 0)
            continue;
        for (int j = 0; j < count; ++j)
            e.busBlockCounts[b][j] += wholePeriodCounts[b];
    }
}

} // namespace

namespace {

// A whole period with the AVX2 kernels, the loop around them built for AVX2 as well and every
// call inlined into it, so the kernels join the loop.
__attribute__((target("avx2"), flatten)) void renderPeriodWide(SoundEngine& e) noexcept
{
    renderStretch<kControlPeriod, true>(e, kControlPeriod);
}

} // namespace

void SoundEngine::renderVoices(int count) noexcept
{
    if (count != kControlPeriod)
        renderStretch<0, false>(*this, count);
    else if (wideVectors)
        renderPeriodWide(*this);
    else
        renderStretch<kControlPeriod, false>(*this, count);
}

void SoundEngine::stepVoices() noexcept
{
    renderVoices(1);
    for (int b = 0; b < kBusCount; ++b) {
        busSums[b][0] += busBlock[b][0][0];
        busSums[b][1] += busBlock[b][1][0];
        busVoiceCounts[b] += busBlockCounts[b][0];
    }
}

} // namespace wenola
