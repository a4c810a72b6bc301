// Voice set-up from a zone, the per-sample voice step and the two kinds of release.
#include "engine/SoundEngine.hpp"

#include "banks/Bank.hpp"
#include "common/Numbers.hpp"

#include <algorithm>
#include <cmath>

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
    if (v.zone->sampleMode == kLoopUntilRelease)
        v.looping = false; // plays on past the loop to the sample's end
}

void SoundEngine::stepVoices() noexcept
{
    // Slots are taken lowest first, so the active ones gather at the front of the pool; the
    // scan stops after the highest slot that was active when this step began.
    int highestActive = -1;
    for (int n = 0; n < voiceHighWater; ++n) {
        Voice& v = voices[n];
        if (!v.active)
            continue;
        highestActive = n;
        ++busVoiceCounts[v.bus]; // counted even when it ends in this sample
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
                level = v.decayDistance + v.sustainLevel;
                v.decayDistance *= v.decayFactor;
            }
        } else {
            if (t >= v.endTime) {
                v.active = false;
                continue;
            }
            if (v.stage == kStageRelease) {
                level = v.releaseLevel;
                v.releaseLevel *= v.releaseFactor;
            } else {
                const double d = (t - v.fadeStart) / v.fadeLength;
                level = d < 1.0 ? (1.0 - d) * v.fadeLevel : 0.0;
            }
        }
        v.currentLevel = level;
        v.time = t + 1.0;
        if (!(v.time > v.delayEnd))
            continue;

        // Compared as a double first, so no out-of-range position ever becomes an index.
        const double position = v.position;
        if (!(position < v.lengthSamples)) {
            v.active = false;
            continue;
        }
        const int64_t i = static_cast<int64_t>(position);
        int64_t j = i + 1;
        if (v.looping && j >= v.loopEndIndex)
            j = v.loopStartIndex;
        const double s0 = v.sampleData[i] * kSampleScale;
        const double s1 = j < v.length ? v.sampleData[j] * kSampleScale : 0.0;
        double out = s0 + (s1 - s0) * (position - static_cast<double>(i));

        double next = position + v.positionStep;
        if (v.looping && next >= v.loopEnd)
            next += v.loopStart - v.loopEnd;
        v.position = next;

        if (v.filterOn) {
            const double y = v.b0 * out + v.b1 * v.x1 + v.b2 * v.x2 - v.a1 * v.y1 - v.a2 * v.y2;
            v.x2 = v.x1;
            v.x1 = out;
            v.y2 = v.y1;
            v.y1 = y;
            out = y;
        }
        const double scaled = level * out;
        busSums[v.bus][0] += v.leftGain * scaled;
        busSums[v.bus][1] += v.rightGain * scaled;
    }
    voiceHighWater = highestActive + 1;
}

} // namespace wenola
