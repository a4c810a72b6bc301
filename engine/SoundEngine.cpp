#include "engine/SoundEngine.hpp"
#include "engine/ImpulseResponse.hpp"
#include "engine/SoundFontUnits.hpp"

#include <algorithm>
#include <cmath>

namespace wenola {

namespace {
constexpr double kFirstRoomSeconds = roomSecondsForSpace(0.0); // the shortest room
// A rate that is not a positive number would size every buffer from garbage.
double usableSampleRate(double sampleRateHz) noexcept
{
    return std::isfinite(sampleRateHz) && sampleRateHz > 0.0 ? sampleRateHz : kFallbackSampleRateHz;
}

// Whether count values are all finite numbers: x - x is 0 for those and not a number for an
// infinity or a value that is not a number. Independent comparisons, so the loop vectorises.
template <typename T>
bool allFinite(const T* values, int count) noexcept
{
    int bad = 0;
    for (int j = 0; j < count; ++j)
        bad |= !(values[j] - values[j] == T(0));
    return bad == 0;
}

bool voiceFinite(const Voice& v) noexcept
{
    const double state[] = {v.position, v.positionAnchor, v.positionStep, v.currentLevel, v.peakLevel,
                            v.sustainLevel, v.decayDistance, v.releaseLevel, v.fadeLevel, v.b0, v.a1, v.a2,
                            v.x1, v.x2, v.y1, v.y2, v.leftMix, v.rightMix};
    return allFinite(state, static_cast<int>(sizeof state / sizeof state[0]));
}

// The controllers' glide: a bend follows the wheel within a few milliseconds, levels and pan
// as fast as a drawer's volume. Closer to its target than the settle distance, a value takes it
// (so a controller back at its default gives back the very same numbers).
constexpr double kBendGlidePerSecond = 200.0;
constexpr double kLevelGlidePerSecond = 50.0;
constexpr double kBendSettleCents = 0.001;
constexpr double kGainSettle = 1e-7;
constexpr double kPanSettleSteps = 0.001;

double glideTowards(double current, double target, double coefficient, double settle, bool reset) noexcept
{
    const double next = current + (target - current) * coefficient;
    return reset || std::fabs(target - next) <= settle ? target : next;
}

} // namespace

SoundEngine::SoundEngine()
    : settings(defaultSettings())
{
}

SoundEngine::~SoundEngine()
{
    delete aura.room.exchange(nullptr);
}

void SoundEngine::prepare(double sampleRateHz)
{
    sampleRate = usableSampleRate(sampleRateHz);
    for (Voice& voice : voices)
        voice.active = false;
    voiceHighWater = 0;
    glide.bendCoefficient = 1.0 - std::exp(-kBendGlidePerSecond * kControlPeriod / sampleRate);
    glide.levelCoefficient = 1.0 - std::exp(-kLevelGlidePerSecond * kControlPeriod / sampleRate);
    for (DrawerBus& bus : buses)
        bus.prepare(sampleRate);
    aura.prepare(sampleRate);
    aura.reverb.load(sharedReverbResponse(sampleRate));
    for (std::vector<double>& ring : sendRing)
        ring.assign(static_cast<size_t>(DrawerBus::latencyFrames(sampleRate)), 0.0);
    sendRingIndex = 0;
    sendHeld = 0;
    sendBlockUsed = false;

    delete aura.room.exchange(nullptr);
    roomTimeSeconds = -1.0;
    aura.room.store(buildRoom(kFirstRoomSeconds).release(), std::memory_order_release);
    roomTimeSeconds = kFirstRoomSeconds;

    controlUpdate(true);
}

int SoundEngine::latencyFrames(double sampleRateHz) noexcept
{
    const double rate = usableSampleRate(sampleRateHz);
    return DrawerBus::latencyFrames(rate) + lookAheadSamplesFor(rate);
}

void SoundEngine::controlUpdate(bool reset) noexcept
{
    glideControllers(reset);
    for (int d = 0; d < kDrawerCount; ++d)
        buses[d].controlUpdate(&settings[static_cast<size_t>(kSettingsPerDrawer * d)], reset,
                               isOn(settings[kSoundModel]) ? 0.0 : glide.vibratoCents); // the whole model's voices have their own
    aura.controlUpdate(settings, reset);
    voiceSendsOn = isOn(settings[kAuraOn]);
}

// The stages guard each other: a value that is not a finite number never passes from the voices
// to a bus, from the buses to the Aura, or out of the instrument. Where one shows up, the stage
// that made it is put back to silence (a voice ends) and the stretch it spoiled is silenced, so
// nothing poisons later notes. No bank can bring it about (the voice limits the zone values it
// uses); the guards cost a sum over each stretch.
void SoundEngine::silenceNonFiniteVoices(int count) noexcept
{
    for (int b = 0; b < kBusCount; ++b) {
        if (allFinite(busBlock[b][0], count) && allFinite(busBlock[b][1], count))
            continue;
        ++nonFiniteSilenced;
        for (int n = 0; n < voiceHighWater; ++n)
            if (voices[n].active && voices[n].bus == b &&
                (!voiceFinite(voices[n]) || (voices[n].wholeModel && !soundFontVoiceFinite(soundFontVoices[n]))))
                voices[n].active = false;
        std::fill(busBlock[b][0], busBlock[b][0] + count, 0.0);
        std::fill(busBlock[b][1], busBlock[b][1] + count, 0.0);
    }
}

void SoundEngine::render(float* left, float* right, int count) noexcept
{
    // The voices run a stretch at a time: never across a multiple of 16 on the sample clock
    // (the control update) nor across the audition note's release.
    int i = 0;
    while (i < count) {
        if (sampleClock % kControlPeriod == 0)
            controlUpdate(false);

        int n = std::min(static_cast<int>(kControlPeriod - sampleClock % kControlPeriod), count - i);
        if (auditionKey >= 0) {
            const uint64_t releaseTime = auditionReleaseTime.load(std::memory_order_acquire);
            if (sampleClock >= releaseTime) {
                for (int a = 0; a < auditionVoices.count; ++a) {
                    const int v = auditionVoices.voice[a];
                    if (voices[v].active && voices[v].serial == auditionVoices.serial[a])
                        releaseVoice(v, false);
                }
                auditionKey = -1;
            } else if (releaseTime - sampleClock < static_cast<uint64_t>(n)) {
                n = static_cast<int>(releaseTime - sampleClock);
            }
        }

        if (skipWhenIdle && idle()) {
            // Exactly what the steps below would give, for next to nothing.
            std::fill(left + i, left + i + n, 0.0f);
            std::fill(right + i, right + i + n, 0.0f);
            i += n;
            sampleClock += static_cast<uint64_t>(n);
            continue;
        }
        if (voiceStandIn != nullptr)
            voiceStandIn(*this, n);
        else
            renderVoices(n);
        silenceNonFiniteVoices(n);
        double mixLeft[kControlPeriod] = {}, mixRight[kControlPeriod] = {};
        for (int b = 0; b < kBusCount; ++b)
            buses[b].process(busBlock[b][0], busBlock[b][1], busBlockCounts[b], n, b == kPreviewBus, mixLeft,
                             mixRight);
        if (!allFinite(mixLeft, n) || !allFinite(mixRight, n)) {
            ++nonFiniteSilenced;
            for (DrawerBus& bus : buses)
                bus.clearSignal();
            std::fill(mixLeft, mixLeft + n, 0.0);
            std::fill(mixRight, mixRight + n, 0.0);
        }
        float auraLeft[kControlPeriod], auraRight[kControlPeriod];
        if (sendBlockUsed && (!allFinite(sendBlock[0], n) || !allFinite(sendBlock[1], n))) {
            ++nonFiniteSilenced;
            sendBlockUsed = false;
        }
        if (sendBlockUsed || sendHeld > 0) {
            double sends[2][kControlPeriod];
            delaySends(n, sends);
            aura.process(mixLeft, mixRight, n, auraLeft, auraRight, sends[0], sends[1]);
        } else {
            aura.process(mixLeft, mixRight, n, auraLeft, auraRight);
        }
        aura.outputStage(auraLeft, auraRight, n, left + i, right + i);
        if (!allFinite(left + i, n) || !allFinite(right + i, n)) {
            ++nonFiniteSilenced;
            aura.clearSignal();
            std::fill(left + i, left + i + n, 0.0f);
            std::fill(right + i, right + i + n, 0.0f);
        }
        i += n;
        sampleClock += static_cast<uint64_t>(n);
    }
}

void SoundEngine::controlChange(int number, int value) noexcept
{
    controllers.controlChange(number, value);
    glide.targetsStale = true;
}

void SoundEngine::pitchWheel(int value) noexcept
{
    controllers.pitchWheel = std::clamp(value, 0, kPitchWheelMax);
    glide.targetsStale = true;
}

void SoundEngine::channelPressure(int value) noexcept
{
    controllers.channelPressure = std::clamp(value, 0, kControllerCount - 1);
    glide.targetsStale = true;
}

void SoundEngine::resetControllers() noexcept
{
    controllers.reset();
    glide.targetsStale = true;
    sustainPedal(false);
}

void SoundEngine::glideControllers(bool reset) noexcept
{
    if (glide.targetsStale || reset) {
        // The whole model's voices read the controllers through their modulators.
        for (int n = 0; n < voiceHighWater; ++n)
            if (voices[n].active && voices[n].wholeModel && voices[n].bus != kPreviewBus)
                updateSoundFontModulators(soundFontVoices[n], *voices[n].zone);
        glide.bendTarget = pitchBendCents(controllers);
        glide.gainTarget = centibelsToGain(controllerAttenuationCentibels(controllers));
        glide.panTarget = controllerPanSteps(controllers);
        glide.vibratoCents = vibratoDepthCents(controllers);
        glide.targetsStale = false;
    }
    const double bend = glideTowards(glide.bendCents, glide.bendTarget, glide.bendCoefficient, kBendSettleCents, reset);
    const double gain = glideTowards(glide.gain, glide.gainTarget, glide.levelCoefficient, kGainSettle, reset);
    const double pan = glideTowards(glide.panSteps, glide.panTarget, glide.levelCoefficient, kPanSettleSteps, reset);
    const bool pitchMoved = bend != glide.bendCents;
    const bool levelsMoved = gain != glide.gain || pan != glide.panSteps;
    if (!pitchMoved && !levelsMoved)
        return;
    glide.bendCents = bend;
    glide.bendRatio = std::exp2(bend / kCentsPerOctave);
    glide.gain = gain;
    glide.panSteps = pan;
    for (int n = 0; n < voiceHighWater; ++n)
        if (voices[n].active && voices[n].bus != kPreviewBus && !voices[n].wholeModel)
            applyControllers(voices[n], pitchMoved, levelsMoved);
}

void SoundEngine::delaySends(int count, double out[2][kControlPeriod]) noexcept
{
    const int length = static_cast<int>(sendRing[0].size());
    if (length == 0) { // not prepared: nothing to wait for
        for (int j = 0; j < count; ++j)
            for (int c = 0; c < 2; ++c)
                out[c][j] = sendBlockUsed ? sendBlock[c][j] : 0.0;
        return;
    }
    for (int j = 0; j < count; ++j) {
        for (int c = 0; c < 2; ++c) {
            double& held = sendRing[c][static_cast<size_t>(sendRingIndex)];
            out[c][j] = held;
            held = sendBlockUsed ? sendBlock[c][j] : 0.0;
        }
        if (++sendRingIndex >= length)
            sendRingIndex = 0;
    }
    sendHeld = sendBlockUsed ? length : std::max(0, sendHeld - count);
}

bool SoundEngine::idle() const noexcept
{
    if (voiceHighWater > 0 || auditionKey >= 0 || sendHeld > 0)
        return false;
    for (const DrawerBus& bus : buses)
        if (!bus.silentAndSettled())
            return false;
    return aura.quiet();
}

std::unique_ptr<RoomResponse> SoundEngine::buildRoom(double seconds) const
{
    auto room = std::make_unique<RoomResponse>();
    room->load(sharedRoomResponse(seconds, sampleRate));
    return room;
}

RoomResponse* SoundEngine::swapRoom(RoomResponse* room, double seconds) noexcept
{
    roomTimeSeconds = seconds;
    return aura.room.exchange(room, std::memory_order_acq_rel);
}

} // namespace wenola
