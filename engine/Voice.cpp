// Voice set-up from a zone, the per-sample voice step and the two kinds of release.
#include "engine/SoundEngine.hpp"

#include "banks/Bank.hpp"
#include "common/Numbers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <emmintrin.h> // SSE2, present on every x86-64 processor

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
constexpr double kCentibelDivisor = 200.0;

// The zone filter's cut-off: absolute cents, off from 13500 up, 20 Hz .. 20 kHz.
constexpr double kFilterOffCents = 13500.0;
constexpr double kCentsReferenceHz = 8.176;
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

constexpr double kCentsPerOctave = 1200.0;

// SF2 modulator source: polarity, curve types, and the 96 dB span of the concave and convex
// curves, whose value follows the level in dB of the squared source.
constexpr int32_t kBipolar = 1;
enum ModulatorCurve : int32_t { kCurveLinear = 0, kCurveConcave = 1, kCurveConvex = 2, kCurveSwitch = 3 };
constexpr double kCurveDbPerLog = 20.0 / 96.0; // 20 log10(x^2) dB over the 96 dB span
constexpr double kCurveFloorLog = -4.8;        // log10(x^2) at -96 dB: the curve's end
constexpr double kSwitchAt = 0.5;

// SF2 sample modes (low two bits of sampleModes): 1 loops throughout, 3 loops until release.
constexpr int32_t kLoopContinuously = 1;
constexpr int32_t kLoopUntilRelease = 3;

double timecentsToSeconds(double timecents) noexcept { return std::exp2(timecents / kCentsPerOctave); }

// One velocity modulator's contribution, in the units of its destination.
double modulatorContribution(const ZoneModulator& modulator, double velocity) noexcept
{
    const double u = modulator.direction != 0 ? 1.0 - velocity : velocity;
    double c = u;
    switch (modulator.curveType) {
    case kCurveConcave:
        if (u >= 1.0) {
            c = 1.0;
        } else {
            const double l = std::log10((1.0 - u) * (1.0 - u));
            c = l <= kCurveFloorLog ? 1.0 : -kCurveDbPerLog * l;
        }
        break;
    case kCurveConvex:
        if (u <= 0.0) {
            c = 0.0;
        } else {
            const double l = std::log10(u * u);
            c = l <= kCurveFloorLog ? 0.0 : 1.0 + kCurveDbPerLog * l;
        }
        break;
    case kCurveSwitch:
        c = u >= kSwitchAt ? 1.0 : 0.0;
        break;
    default: // kCurveLinear, and any unknown curve
        break;
    }
    return modulator.polarity == kBipolar ? modulator.amount * (2.0 * c - 1.0) : modulator.amount * c;
}

double sumContributions(const std::vector<ZoneModulator>& modulators, double velocity) noexcept
{
    double sum = 0.0;
    for (const ZoneModulator& m : modulators)
        sum += modulatorContribution(m, velocity);
    return sum;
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
    const double cents = zone.filterCutoffCents + sumContributions(zone.velocityToCutoff, velocity);
    if (!(cents < kFilterOffCents))
        return;
    const double x = std::exp2(cents / kCentsPerOctave);
    double hz = kCentsReferenceHz * x;
    if (x >= kFilterMaxRatio)
        hz = kFilterMaxHz;
    else if (x <= kFilterMinRatio)
        hz = kFilterMinHz;
    hz = std::min(hz, kFilterNyquistShare * sampleRate);
    const double w = 2.0 * kPi * hz / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / 2.0 * std::pow(10.0, -zone.filterResonanceCentibels / kCentibelDivisor);
    const double a0 = 1.0 + alpha;
    v.filterOn = true;
    v.b0 = (1.0 - cosW) / 2.0 / a0;
    v.b1 = (1.0 - cosW) / a0;
    v.b2 = v.b0;
    v.a1 = -2.0 * cosW / a0;
    v.a2 = (1.0 - alpha) / a0;
}

void setUpPan(Voice& v, double pan) noexcept
{
    if (pan <= -kPanFull) {
        v.leftGain = 1.0f;
        v.rightGain = 0.0f;
        return;
    }
    const double angle = pan >= kPanFull ? kPi / 2.0 : (kPanPerStep * pan + 1.0) * kPi / 4.0;
    v.leftGain = static_cast<float>(std::cos(angle));
    v.rightGain = static_cast<float>(std::sin(angle));
}

void setUpEnvelope(Voice& v, const Zone& zone, double sampleRate) noexcept
{
    v.delayEnd = zone.delayTimecents > kNoTimeTimecents ? timecentsToSeconds(zone.delayTimecents) * sampleRate : 0.0;
    v.attackEnd = v.delayEnd + std::max(timecentsToSeconds(zone.attackTimecents), kMinAttackSeconds) * sampleRate;
    v.holdEnd = zone.holdTimecents > kNoTimeTimecents
        ? v.attackEnd + timecentsToSeconds(zone.holdTimecents) * sampleRate
        : v.attackEnd;

    if (zone.sustainCentibels < kSilentSustainCentibels) {
        const double s = std::pow(10.0, -std::max(0.0, zone.sustainCentibels) / kCentibelDivisor);
        if (s >= 1.0)
            return; // no decay: the level holds at peak
        v.sustainLevel = v.peakLevel * s;
    } else {
        v.sustainLevel = 0.0;
    }
    v.decayActive = true;
    v.decayFactor = std::exp(-kDecayNepers / (std::max(timecentsToSeconds(zone.decayTimecents), kMinDecaySeconds) * sampleRate));
    // The step visits whole sample times only; the first decay sample is the first one at or
    // after the hold end.
    v.decayDistance = (v.peakLevel - v.sustainLevel) * std::pow(v.decayFactor, std::ceil(v.holdEnd) - v.holdEnd);
    fillPowers(v.levelPowers, v.decayFactor);
}

} // namespace

int SoundEngine::startVoice(int bus, const Zone& zone, int key, int velocity) noexcept
{
    const Bank* bank = buses[bus].bank;
    if (bank == nullptr || bank->samples == nullptr || zone.start < 0 || zone.end > bank->sampleCount)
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
    v.serial = ++voiceCounter;
    v.zone = &zone;
    v.sampleData = bank->samples.get() + zone.start;
    v.length = zone.end - zone.start;
    v.lengthSamples = static_cast<double>(v.length);

    v.pitchRatio = std::exp2(((key - zone.rootKey) * zone.scaleTuningCents + zone.tuningCents) / kCentsPerOctave);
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

    const double velocityFraction = static_cast<double>(velocity) / kMidiVelocityMax;
    setUpFilter(v, zone, velocityFraction, sampleRate);
    setUpPan(v, zone.pan);

    const double velocityGain = zone.velocityToAttenuation.empty()
        ? velocityFraction * velocityFraction
        : std::pow(10.0, -std::max(0.0, sumContributions(zone.velocityToAttenuation, velocityFraction)) / kCentibelDivisor);
    v.peakLevel = std::pow(10.0, -std::max(0.0, zone.attenuationCentibels) / kAttenuationDivisor) * velocityGain;
    setUpEnvelope(v, zone, sampleRate);

    buses[bus].idleCounter = 0;
    return slot;
}

double SoundEngine::voiceLevel(const Voice& voice) const noexcept
{
    return voice.stage == kStageEnvelope ? envelopeLevel(voice, voice.time) : voice.currentLevel;
}

void SoundEngine::releaseVoice(int voice, bool fast) noexcept
{
    Voice& v = voices[voice];
    if (!v.active || v.stage == kStageFastFade)
        return;
    const double level = voiceLevel(v);
    const double t = v.time;
    if (fast) {
        v.stage = kStageFastFade;
        v.fadeStart = t;
        v.fadeLength = kFastFadeSeconds * sampleRate;
        v.endTime = t + kFastFadeEndSeconds * sampleRate;
        v.fadeLevel = level;
        return;
    }
    if (v.released)
        return;
    v.released = true;
    double releaseSeconds = timecentsToSeconds(v.zone->releaseTimecents);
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
    v.levelCount = 0; // the release level is the anchor
    if (v.zone->sampleMode == kLoopUntilRelease)
        v.looping = false; // plays on past the loop to the sample's end
}

namespace {

// Every path through a voice computes its levels and read positions the same way, so the output
// does not depend on how the render loop cuts its stretches:
// - a decay or release level is anchor x factor^k, k counting 0..15 from the anchor, which moves
//   on by factor^16 every 16 samples;
// - the read position is anchor + k x step, k counting samples since the voice started or its
//   loop last wrapped, where the anchor moves to the wrapped position.

void advanceLevel(Voice& v) noexcept
{
    if (++v.levelCount < kControlPeriod)
        return;
    v.levelCount = 0;
    if (v.stage == kStageEnvelope) {
        v.decayDistance *= v.levelPowers[kControlPeriod];
    } else {
        v.releaseLevel *= v.levelPowers[kControlPeriod];
    }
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
            level = v.decayDistance * v.levelPowers[v.levelCount] + v.sustainLevel;
            advanceLevel(v);
        }
    } else {
        if (t >= v.endTime) {
            v.active = false;
            return;
        }
        if (v.stage == kStageRelease) {
            level = v.releaseLevel * v.levelPowers[v.levelCount];
            advanceLevel(v);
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
    const double s0 = v.sampleData[i];
    const double s1 = j < v.length ? v.sampleData[j] : 0.0;
    double y = s0 + (s1 - s0) * (position - static_cast<double>(i));
    advancePosition(v, 1.0);

    if (v.filterOn) {
        const double x = y;
        y = v.b0 * x + v.b1 * v.x1 + v.b2 * v.x2 - v.a2 * v.y2 - v.a1 * v.y1;
        v.x2 = v.x1;
        v.x1 = x;
        v.y2 = v.y1;
        v.y1 = y;
    }
    levelOut = level;
    out = y;
}

// Levels anchor x powers[k], moving the anchor on at k = 16 (see above).
void anchoredLevels(Voice& v, double& anchor, double offset, int n, double* __restrict level) noexcept
{
    const int first = std::min(n, kControlPeriod - v.levelCount);
    const double* powers = v.levelPowers + v.levelCount;
    for (int j = 0; j < first; ++j)
        level[j] = anchor * powers[j] + offset;
    v.levelCount += first - 1;
    advanceLevel(v); // moves the anchor when the count reached 16
    const int rest = n - first;
    if (rest > 0) {
        for (int j = 0; j < rest; ++j)
            level[first + j] = anchor * v.levelPowers[j] + offset;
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
        anchoredLevels(v, v.decayDistance, v.sustainLevel, n, level);
        return true;
    case kStageRelease:
        if (!(last < v.endTime))
            return false;
        anchoredLevels(v, v.releaseLevel, 0.0, n, level);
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

// The reads of n samples whose positions neither wrap nor reach the sample's end: positions,
// reads and interpolation as separate loops over the period, the reads being the only ones the
// vectoriser cannot take whole. A full period (fixedCount 16) gets loops of a known length.
template <int fixedCount>
void readRun(Voice& v, int count, double* __restrict out) noexcept
{
    const int n = fixedCount > 0 ? fixedCount : count;
    double fraction[kControlPeriod];
    int32_t index[kControlPeriod];
    const double anchor = v.positionAnchor, first = v.positionCount, step = v.positionStep;
    for (int j = 0; j < n; ++j) {
        const double position = anchor + (first + j) * step;
        index[j] = static_cast<int32_t>(position);
        fraction[j] = position - static_cast<double>(index[j]);
    }
    int32_t s0[kControlPeriod], s1[kControlPeriod];
    const int16_t* __restrict data = v.sampleData;
    const int64_t wrapAt = v.looping ? v.loopEndIndex : v.length;
    if (index[n - 1] + 1 < wrapAt) {
        for (int j = 0; j < n; ++j) {
            s0[j] = data[index[j]];
            s1[j] = data[index[j] + 1];
        }
    } else {
        // The last reads meet the loop end (the next value is the loop start's) or the sample's
        // end (the next value is silence).
        const int32_t loopStart = static_cast<int32_t>(v.loopStartIndex);
        const bool looping = v.looping;
        for (int j = 0; j < n; ++j) {
            const int32_t i = index[j];
            s0[j] = data[i];
            s1[j] = i + 1 < wrapAt ? data[i + 1] : (looping ? data[loopStart] : 0);
        }
    }
    // In sample units: the 1/32768 is a power of two, so applying it with the pan gains in the
    // mix gives the very same numbers.
    for (int j = 0; j < n; ++j)
        out[j] = s0[j] + (s1[j] - s0[j]) * fraction[j];
    advancePosition(v, n);
}

// One zone filter step, written so the newest output enters last: each output waits for the one
// before it through one multiplication and one subtraction only.
void filterSingle(Voice& v, double* in, int n) noexcept
{
    double x1 = v.x1, x2 = v.x2, y1 = v.y1, y2 = v.y2;
    for (int j = 0; j < n; ++j) {
        const double y = v.b0 * in[j] + v.b1 * x1 + v.b2 * x2 - v.a2 * y2 - v.a1 * y1;
        x2 = x1;
        x1 = in[j];
        y2 = y1;
        y1 = y;
        in[j] = y;
    }
    v.x1 = x1, v.x2 = x2, v.y1 = y1, v.y2 = y2;
}

// The zone filters of four voices side by side, two to a vector: the chains are independent, so
// one chain's wait is filled with the others' work. The arithmetic is filterSingle's, in its order.
constexpr int kFilterPairs = 2;

void filterGroup(Voice* const* voices, double* const* in, int n) noexcept
{
    struct Pair {
        __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;
    } pair[kFilterPairs];
    for (int p = 0; p < kFilterPairs; ++p) {
        const Voice& lo = *voices[2 * p];
        const Voice& hi = *voices[2 * p + 1];
        pair[p] = {_mm_set_pd(hi.b0, lo.b0), _mm_set_pd(hi.b1, lo.b1), _mm_set_pd(hi.b2, lo.b2),
                   _mm_set_pd(hi.a1, lo.a1), _mm_set_pd(hi.a2, lo.a2), _mm_set_pd(hi.x1, lo.x1),
                   _mm_set_pd(hi.x2, lo.x2), _mm_set_pd(hi.y1, lo.y1), _mm_set_pd(hi.y2, lo.y2)};
    }
    for (int j = 0; j < n; ++j) {
        for (int p = 0; p < kFilterPairs; ++p) {
            Pair& f = pair[p];
            const __m128d x = _mm_set_pd(in[2 * p + 1][j], in[2 * p][j]);
            __m128d y = _mm_mul_pd(f.b0, x);
            y = _mm_add_pd(y, _mm_mul_pd(f.b1, f.x1));
            y = _mm_add_pd(y, _mm_mul_pd(f.b2, f.x2));
            y = _mm_sub_pd(y, _mm_mul_pd(f.a2, f.y2));
            y = _mm_sub_pd(y, _mm_mul_pd(f.a1, f.y1));
            f.x2 = f.x1;
            f.x1 = x;
            f.y2 = f.y1;
            f.y1 = y;
            _mm_storel_pd(&in[2 * p][j], y);
            _mm_storeh_pd(&in[2 * p + 1][j], y);
        }
    }
    for (int p = 0; p < kFilterPairs; ++p) {
        Voice& lo = *voices[2 * p];
        Voice& hi = *voices[2 * p + 1];
        _mm_storel_pd(&lo.x1, pair[p].x1);
        _mm_storeh_pd(&hi.x1, pair[p].x1);
        _mm_storel_pd(&lo.x2, pair[p].x2);
        _mm_storeh_pd(&hi.x2, pair[p].x2);
        _mm_storel_pd(&lo.y1, pair[p].y1);
        _mm_storeh_pd(&hi.y1, pair[p].y1);
        _mm_storel_pd(&lo.y2, pair[p].y2);
        _mm_storeh_pd(&hi.y2, pair[p].y2);
    }
}

void mix(const Voice& v, int n, const double* __restrict level, const double* __restrict out,
         double* __restrict left, double* __restrict right) noexcept
{
    const double leftGain = v.leftGain * kSampleScale, rightGain = v.rightGain * kSampleScale;
    for (int j = 0; j < n; ++j) {
        const double scaled = level[j] * out[j];
        left[j] += leftGain * scaled;
        right[j] += rightGain * scaled;
    }
}

} // namespace

void SoundEngine::renderVoices(int count) noexcept
{
    for (int b = 0; b < kBusCount; ++b) {
        for (int j = 0; j < count; ++j) {
            busBlock[b][0][j] = busBlock[b][1][j] = 0.0;
            busBlockCounts[b][j] = 0;
        }
    }
    // Each active voice leaves its levels and outputs of the period; the zone filters of those
    // read whole then run four at a time, and the voices are mixed in pool order, so the sums do
    // not depend on which voices took which path.
    // Slots are taken lowest first, so the active ones gather at the front of the pool; the
    // scan stops after the highest slot that was active when this period began.
    int highestActive = -1;
    int played = 0, filtered = 0;
    int wholePeriodCounts[kBusCount] = {}; // voices that played every sample of the period
    for (int n = 0; n < voiceHighWater; ++n) {
        Voice& v = voices[n];
        if (!v.active)
            continue;
        highestActive = n;
        int* counts = busBlockCounts[v.bus];
        double* level = periodLevel[played];
        double* out = periodOutput[played];
        periodVoices[played++] = &v;

        const double lastPosition = v.positionAnchor + (v.positionCount + (count - 1)) * v.positionStep;
        const bool readsInRange = lastPosition < v.lengthSamples && (!v.looping || lastPosition < v.loopEnd)
            && v.lengthSamples < kLongestRun;
        if (readsInRange && segmentLevels(v, count, level)) {
            if (count == kControlPeriod)
                readRun<kControlPeriod>(v, count, out);
            else
                readRun<0>(v, count, out);
            v.time += count;
            v.currentLevel = level[count - 1];
            ++wholePeriodCounts[v.bus];
            if (v.filterOn) {
                filterVoices[filtered] = &v;
                filterOutputs[filtered++] = out;
            }
            continue;
        }
        int j = 0;
        for (; j < count && v.active; ++j) {
            ++counts[j]; // counted even when it ends in this sample
            stepSample(v, level[j], out[j]);
        }
        for (; j < count; ++j)
            level[j] = out[j] = 0.0;
    }
    voiceHighWater = highestActive + 1;
    for (int b = 0; b < kBusCount; ++b)
        for (int j = 0; j < count; ++j)
            busBlockCounts[b][j] += wholePeriodCounts[b];

    int f = 0;
    for (; f + 2 * kFilterPairs <= filtered; f += 2 * kFilterPairs)
        filterGroup(filterVoices + f, filterOutputs + f, count);
    for (; f < filtered; ++f)
        filterSingle(*filterVoices[f], filterOutputs[f], count);
    for (int p = 0; p < played; ++p) {
        const Voice& v = *periodVoices[p];
        mix(v, count, periodLevel[p], periodOutput[p], busBlock[v.bus][0], busBlock[v.bus][1]);
    }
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
