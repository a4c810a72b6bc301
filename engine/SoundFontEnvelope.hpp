// The two envelopes of the SoundFont voice model, as the standard and FluidSynth run them. Both
// pass through delay, attack, hold, decay and sustain while the key is held and release after
// it, on a value x from 0 to 1: the attack rises linearly, the decay and the release fall by
// the whole range 1 .. 0 in their times (so they reach the sustain level, or 0, sooner), and
// the key scales hold and decay by 2^(generator x (60 - key) / 1200).
// - The volume envelope's x is a level in the dB domain, 0 at -96 dB: the gain is linear in x
//   during the attack and 10^(-96 (1 - x) / 20) after it, and a sustain of s centibels is
//   x = 1 - s / 1000 (FluidSynth's reading, 4 % shallower than s itself); a decay to the floor
//   (s of 1000 or more) ends the envelope.
// - The modulation envelope's output is x, except in the attack, where it rises along the
//   modulators' convex curve of x (the standard's convex attack, as FluidSynth plays it, without
//   the 128 steps of FluidSynth 2.3's table); its sustain of s per mille is x = 1 - s / 1000.
// The voice reads an envelope once per control period.
#pragma once

#include <cstdint>

namespace wenola {

struct Zone;

enum class EnvelopeStage : uint8_t { delay, attack, hold, decay, sustain, release, finished };

// The range of x the volume envelope spans, in centibels of attenuation.
constexpr double kVolumeEnvelopeSpanCentibels = 960.0;

class SoundFontEnvelope {
public:
    // The generators of either envelope: times in timecents, sustain in centibels (volume) or
    // per mille (modulation), key scaling in timecents per key.
    struct Times {
        double delay, attack, hold, decay, sustain, release, keyToHold, keyToDecay;
    };
    // Starts at voice time 0 for the key.
    void start(const Times& times, int key, bool volume, double sampleRate) noexcept;
    // Goes over to the release from where it stands (once; later calls do nothing).
    void release() noexcept;
    // Moves the time on by samples.
    void advance(int samples) noexcept
    {
        if (current != EnvelopeStage::sustain && current != EnvelopeStage::finished)
            advanceStages(samples);
    }

    double value() const noexcept { return x; }
    // The modulation envelope's output (see above). Audio thread.
    double output() const noexcept;
    EnvelopeStage stage() const noexcept { return current; }
    // The volume envelope's amplitude factor at the current time: 0 when finished.
    double gain() const noexcept { return gainWith(0.0); }
    // The same with centibels of attenuation added (the LFO's tremolo), as FluidSynth adds
    // them: in the dB domain after the attack, as a factor of its own during it, and the sum
    // never below 0 cB, so a tremolo only takes away from the envelope's full level.
    double gainWith(double centibels) const noexcept;

private:
    void enter(EnvelopeStage stage) noexcept;
    void advanceStages(int samples) noexcept;

    EnvelopeStage current = EnvelopeStage::finished;
    bool isVolume = true;
    double x = 0.0;
    double left = 0.0; // samples left in the current stage (delay, attack, hold)
    double step = 0.0; // change of x per sample in the current stage
    double delaySamples = 0.0, attackSamples = 0.0, holdSamples = 0.0, decaySamples = 0.0, releaseSamples = 0.0;
    double sustainLevel = 0.0;
};

// The envelope generators of a zone's whole model (Zone::generators).
SoundFontEnvelope::Times volumeEnvelopeTimes(const Zone& zone) noexcept;
SoundFontEnvelope::Times modulationEnvelopeTimes(const Zone& zone) noexcept;

} // namespace wenola
