#include "engine/SoundEngine.hpp"
#include "engine/ImpulseResponse.hpp"

#include <cmath>

namespace wenola {

namespace {
constexpr double kFallbackSampleRateHz = 48000.0;
constexpr double kFirstRoomSeconds = roomSecondsForSpace(0.0); // the shortest room
// A rate that is not a positive number would size every buffer from garbage.
double usableSampleRate(double sampleRateHz) noexcept
{
    return std::isfinite(sampleRateHz) && sampleRateHz > 0.0 ? sampleRateHz : kFallbackSampleRateHz;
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
    for (DrawerBus& bus : buses)
        bus.prepare(sampleRate);
    aura.prepare(sampleRate);
    loadImpulseResponse(aura.reverb, makeSharedReverbResponse(sampleRate));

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
    for (int d = 0; d < kDrawerCount; ++d)
        buses[d].controlUpdate(&settings[static_cast<size_t>(kSettingsPerDrawer * d)], reset);
    aura.controlUpdate(settings, reset);
}

void SoundEngine::render(float* left, float* right, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        if (sampleClock % kControlPeriod == 0)
            controlUpdate(false);

        if (auditionKey >= 0 && sampleClock >= auditionReleaseTime.load(std::memory_order_acquire)) {
            for (int n = 0; n < auditionVoices.count; ++n) {
                const int v = auditionVoices.voice[n];
                if (voices[v].active && voices[v].serial == auditionVoices.serial[n])
                    releaseVoice(v, false);
            }
            auditionKey = -1;
        }

        for (int b = 0; b < kBusCount; ++b) {
            busVoiceCounts[b] = 0;
            busSums[b][0] = 0.0;
            busSums[b][1] = 0.0;
        }
        stepVoices();

        double mixLeft = 0.0, mixRight = 0.0;
        for (int b = 0; b < kBusCount; ++b)
            buses[b].step(busSums[b][0], busSums[b][1], busVoiceCounts[b], b == kPreviewBus, mixLeft,
                          mixRight);

        float auraLeft = 0.0f, auraRight = 0.0f;
        processAura(mixLeft, mixRight, auraLeft, auraRight);
        aura.outputStage(auraLeft, auraRight, left[i], right[i]);
        ++sampleClock;
    }
}

std::unique_ptr<RoomResponse> SoundEngine::buildRoom(double seconds) const
{
    auto room = std::make_unique<RoomResponse>();
    loadImpulseResponse(*room, makeRoomImpulseResponse(seconds, sampleRate));
    return room;
}

RoomResponse* SoundEngine::swapRoom(RoomResponse* room, double seconds) noexcept
{
    roomTimeSeconds = seconds;
    return aura.room.exchange(room, std::memory_order_acq_rel);
}

} // namespace wenola
