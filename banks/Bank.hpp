// One SoundFont 2 bank in memory: its name, its sample pool and its presets, each flattened into
// self-contained playable zones that keep SF2 units.
#pragma once

#include "banks/Sf2Format.hpp"
#include "platform/Platform.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wenola {

struct DecodedPool;

// An instrument modulator whose source is the note-on velocity.
struct ZoneModulator {
    int32_t destination = 0; // 48 initial attenuation, 8 initial filter cutoff
    int32_t amount = 0;      // SF2 modulation amount
    int32_t direction = 0;   // 0 minimum to maximum, 1 maximum to minimum
    int32_t polarity = 0;    // 0 unipolar, 1 bipolar
    int32_t curveType = 0;   // 0 linear, 1 concave, 2 convex, 3 switch
};

// A modulator of a zone's whole SoundFont model, with the operators as the file holds them
// (see sf2::isKnownModulatorSource) and the amount of both levels added.
struct SoundModulator {
    uint16_t source = 0;
    uint16_t amountSource = 0;
    uint16_t destination = 0; // a generator number, or sf2::initialPitch
    uint16_t transform = 0;   // sf2::modulatorTransformLinear or sf2::modulatorTransformAbsolute
    int32_t amount = 0;

    // Modulators are identical when all but their amounts are equal.
    bool sameAs(const SoundModulator& other) const
    {
        return source == other.source && amountSource == other.amountSource && destination == other.destination
            && transform == other.transform;
    }
};

struct Zone {
    int32_t sampleIndex = 0; // the sample header's index in "shdr"
    int32_t keyLow = 0, keyHigh = 127;            // inclusive
    int32_t velocityLow = 0, velocityHigh = 127;  // inclusive
    // Positions in samples from the beginning of the bank's sample pool; end is the first
    // sample after the data. start < end always holds; nothing else is checked against the pool.
    // In a compressed bank the pool is the zone's own decoded sample (Bank::storedSamples):
    // listed, start and the loop points count from its first value and end from its last (0 is
    // the end of the data); once the sample is decoded they count from its first value as above,
    // and a zone left with start >= end is never played.
    int64_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    double sampleRateHz = 44100.0;
    int32_t rootKey = 60;
    int32_t sampleMode = 0;     // low two bits of sampleModes: 1 and 3 loop
    int32_t exclusiveClass = 0; // 0 = none
    double tuningCents = 0.0;   // coarse and fine of both levels plus the sample's pitch correction
    double delayTimecents = 0.0, attackTimecents = 0.0, holdTimecents = 0.0, decayTimecents = 0.0;
    double sustainCentibels = 0.0; // attenuation of the sustain level
    double releaseTimecents = 0.0;
    double attenuationCentibels = 0.0;
    double pan = 0.0;              // tenths of a percent, -500 full left .. +500 full right
    double scaleTuningCents = 100.0; // cents per key
    double filterCutoffCents = 13500.0; // absolute cents
    double filterResonanceCentibels = 0.0;
    std::vector<ZoneModulator> velocityToAttenuation; // destination 48
    std::vector<ZoneModulator> velocityToCutoff;      // destination 8

    // The whole SoundFont model of the zone. Every generator of the sound (sf2::GeneratorKind)
    // with both levels combined: the instrument zone's value, else its global zone's, else the
    // default, plus the preset zone's (else its global zone's), held within 16 bits; generators
    // that only an instrument may set take the instrument's value; the rest stay 0 (ranges,
    // sample and sample offsets have the fields above). A zone made in code starts at the defaults.
    std::array<int16_t, sf2::generatorCount> generators = sf2::generatorDefaults();
    // The modulators in force are sf2::defaultModulators, replaced by identical ones of the
    // instrument's global zone and those by the zone's own, then those of the preset's zones
    // added to an identical one's amount or appended. This list holds what differs from the
    // defaults: a default with another amount (0 switches it off) and the others, in that
    // order of merging; unknown and linked ones are left out, and so are those that cannot act
    // (no source, or an amount of 0). Most zones of real banks leave it empty.
    std::vector<SoundModulator> modulators;
};

struct Preset {
    std::string name;
    int32_t programNumber = 0;
    int32_t bankNumber = 0;
    std::vector<Zone> zones; // never empty in a built bank

    // The zones that cover each key, as indices into zones in their stored order: those of key k
    // are zonesByKey[keyZoneStart[k] .. keyZoneStart[k + 1]). The bank reader builds it with the
    // zones (indexZonesByKey); a preset made in code without it, or whose zones changed in number
    // since, is searched whole.
    std::vector<uint16_t> zonesByKey;
    uint16_t keyZoneStart[129] = {}; // at most 128 keys x sf2::maxZonesPerKey entries
    size_t indexedZoneCount = 0; // zones.size() when the index was built

    // The zones a note on key may play: count indices into zones, or, with indices null, the
    // first count zones. Every one must still be checked against the key. Any thread.
    size_t zonesForKey(int key, const uint16_t*& indices) const noexcept
    {
        if (indexedZoneCount == 0 || indexedZoneCount != zones.size() || key < 0 || key > 127) {
            indices = nullptr;
            return zones.size();
        }
        indices = zonesByKey.data() + keyZoneStart[key];
        return keyZoneStart[key + 1] - keyZoneStart[key];
    }
};

// One sample of a compressed bank: where its data lie in "smpl" and, once a preset that plays it
// was first used, its decoded values.
struct StoredSample {
    std::string name;
    uint32_t start = 0, end = 0; // compressed: bytes of its Ogg Vorbis stream; plain: 16-bit words
    bool compressed = false;
    // Allocated once at its final size when decoded and never changed after; null until then.
    // Shared with the banks of the process that play the same sample of the same file
    // (SharedSamples.hpp); freed by the last of them to let go, never on the audio thread.
    std::shared_ptr<int16_t[]> data;
    int64_t count = 0;
};

// The values a zone reads: data[0, count).
struct SampleSpan {
    const int16_t* data = nullptr;
    const uint8_t* lowBytes = nullptr; // 24-bit banks: the low byte below each value
    int64_t count = 0;
};

struct Bank {
    std::string name;
    // Signed 16-bit mono samples exactly as stored in "smpl"; empty after a structure-only
    // read. Allocated once at its final size and never changed after it was filled. A bank read
    // from a file shares them (and sampleLowBytes) with every bank of the process read from the
    // same file (SharedSamples.hpp); the last of them to let go frees them, never on the audio
    // thread, because a bank lives until its library ends.
    std::shared_ptr<int16_t[]> samples;
    int64_t sampleCount = 0;
    // A bank of SF2 2.04 with a 24-bit extension ("sm24"): the low byte of each value of samples,
    // sampleCount of them; null for every other bank, so a 16-bit bank costs nothing more.
    std::shared_ptr<uint8_t[]> sampleLowBytes;
    std::vector<Preset> presets; // sorted by (bankNumber, programNumber), stable

    // Compressed banks (SF3) only: every sample header's sample, decoded one by one as the
    // presets that play it are first used (samples above stays empty); the file's length and
    // where "smpl" lies in it when the bank was listed, to notice a file changed since, and the
    // file's identity then (listedFileKnown false when the system could not tell it).
    // Sized when the bank is read and never resized.
    std::vector<StoredSample> storedSamples;
    int64_t listedFileBytes = 0, smplOffset = 0;
    uint32_t smplBytes = 0;
    platform::FileIdentity listedFile;
    bool listedFileKnown = false;
    // The decoded samples of the file that this bank shares with others; null until it decoded
    // or took one.
    std::shared_ptr<DecodedPool> decodedPool;

    bool isCompressed() const noexcept { return !storedSamples.empty(); }

    // The values the zone reads: its decoded sample in a compressed bank, else the pool; empty
    // when they are not loaded. Any thread.
    SampleSpan samplesOf(const Zone& zone) const noexcept
    {
        if (!isCompressed())
            return {samples.get(), sampleLowBytes.get(), sampleCount};
        if (zone.sampleIndex < 0 || size_t(zone.sampleIndex) >= storedSamples.size())
            return {};
        const StoredSample& stored = storedSamples[size_t(zone.sampleIndex)];
        return {stored.data.get(), nullptr, stored.count};
    }
};

} // namespace wenola
