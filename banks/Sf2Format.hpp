// Facts of the SoundFont 2 file format that the reader, the preset model and the test bank
// writer share: record sizes, generator numbers, instrument-level defaults, the chunk index of
// a RIFF image and bounds-checked little-endian reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace wenola {

namespace sf2 {

// Record sizes in bytes of the hydra sub-chunks.
constexpr size_t presetHeaderBytes = 38;     // "phdr"
constexpr size_t bagBytes = 4;               // "pbag", "ibag"
constexpr size_t generatorBytes = 4;         // "pgen", "igen"
constexpr size_t modulatorBytes = 10;        // "pmod", "imod"
constexpr size_t instrumentHeaderBytes = 22; // "inst"
constexpr size_t sampleHeaderBytes = 46;     // "shdr"
constexpr size_t presetNameBytes = 20;

// Generator numbers (every one of SoundFont 2.04; 14, 18..20, 42, 49, 55 and 60 are unused or
// reserved). initialPitch is no generator of the file: it is where the default pitch wheel
// modulator leads, and a file's modulator may lead there too.
enum Generator : uint16_t {
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    modLfoToPitch = 5,
    vibLfoToPitch = 6,
    modEnvToPitch = 7,
    initialFilterFc = 8,
    initialFilterQ = 9,
    modLfoToFilterFc = 10,
    modEnvToFilterFc = 11,
    endAddrsCoarseOffset = 12,
    modLfoToVolume = 13,
    chorusEffectsSend = 15,
    reverbEffectsSend = 16,
    pan = 17,
    delayModLfo = 21,
    freqModLfo = 22,
    delayVibLfo = 23,
    freqVibLfo = 24,
    delayModEnv = 25,
    attackModEnv = 26,
    holdModEnv = 27,
    decayModEnv = 28,
    sustainModEnv = 29,
    releaseModEnv = 30,
    keynumToModEnvHold = 31,
    keynumToModEnvDecay = 32,
    delayVolEnv = 33,
    attackVolEnv = 34,
    holdVolEnv = 35,
    decayVolEnv = 36,
    sustainVolEnv = 37,
    releaseVolEnv = 38,
    keynumToVolEnvHold = 39,
    keynumToVolEnvDecay = 40,
    instrument = 41,
    keyRange = 43,
    velRange = 44,
    startloopAddrsCoarseOffset = 45,
    keynum = 46,
    velocity = 47,
    initialAttenuation = 48,
    endloopAddrsCoarseOffset = 50,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    scaleTuning = 56,
    exclusiveClass = 57,
    overridingRootKey = 58,
    initialPitch = 59,
};
constexpr uint16_t generatorCount = 61; // 0 .. 60, the terminal "endOper"

// What a generator is to the whole model: a value of the sound (the levels combine it and
// modulators may lead to it), one that only an instrument zone may set (a preset zone's is
// ignored, and no modulator leads to it but to the sample offsets), or none (unused, reserved,
// and those that link zones to instruments and samples or limit their ranges).
enum class GeneratorKind : uint8_t { sound, instrumentOnly, none };
constexpr GeneratorKind generatorKind(uint16_t number)
{
    switch (number) {
    case startAddrsOffset: case endAddrsOffset: case startloopAddrsOffset: case endloopAddrsOffset:
    case startAddrsCoarseOffset: case endAddrsCoarseOffset: case startloopAddrsCoarseOffset:
    case endloopAddrsCoarseOffset: case keynum: case velocity: case sampleModes: case exclusiveClass:
    case overridingRootKey:
        return GeneratorKind::instrumentOnly;
    case 14: case 18: case 19: case 20: case instrument: case 42: case keyRange: case velRange: case 49:
    case sampleID: case 55: case initialPitch: case 60:
        return GeneratorKind::none;
    default:
        return number < generatorCount ? GeneratorKind::sound : GeneratorKind::none;
    }
}
// Where a modulator may lead: the sound's values and the sample offsets.
constexpr bool isModulatorDestination(uint16_t number)
{
    return number == initialPitch || generatorKind(number) == GeneratorKind::sound
        || (generatorKind(number) == GeneratorKind::instrumentOnly && number != keynum && number != velocity
            && number != sampleModes && number != exclusiveClass && number != overridingRootKey);
}

// The value a generator has where no zone of either level sets it.
constexpr int16_t generatorDefault(uint16_t number)
{
    switch (number) {
    case initialFilterFc: return 13500;
    case delayModLfo: case delayVibLfo: case delayModEnv: case attackModEnv: case holdModEnv:
    case decayModEnv: case releaseModEnv: case delayVolEnv: case attackVolEnv: case holdVolEnv:
    case decayVolEnv: case releaseVolEnv:
        return -12000;
    case keynum: case velocity: case overridingRootKey: return -1;
    case scaleTuning: return 100;
    default: return 0;
    }
}

// Generators numbered below this are remembered per zone; every generator the model uses is.
constexpr uint16_t generatorSlots = 64;

// Sample offsets in coarse generators count in units of this many samples.
constexpr int64_t coarseOffsetSamples = 32768;
constexpr double defaultSampleRateHz = 44100.0;

// Sample type bits.
constexpr uint16_t sampleTypeCompressed = 0x10; // samples stored compressed (the SF3 variant)
constexpr uint16_t sampleTypeRom = 0x8000;

// Modulator fields. A source operator holds its index in bits 0..6, the controller flag in bit
// 7 (the index is then a MIDI controller number), the direction in bit 8 (1: maximum to minimum),
// the polarity in bit 9 (1: bipolar) and the curve in bits 10..15 (0 linear, 1 concave, 2
// convex, 3 switch).
constexpr uint16_t modulatorSourceNone = 0;
constexpr uint16_t modulatorSourceNoteOnVelocity = 2; // low byte of a source operator
constexpr uint16_t modulatorSourceKey = 3;
constexpr uint16_t modulatorSourcePolyPressure = 10;
constexpr uint16_t modulatorSourceChannelPressure = 13;
constexpr uint16_t modulatorSourcePitchWheel = 14;
constexpr uint16_t modulatorSourcePitchWheelSensitivity = 16;
constexpr uint16_t modulatorSourceIndexMask = 0x7F;
constexpr uint16_t modulatorSourceController = 0x80;
constexpr uint16_t modulatorSourceCurveShift = 10;
constexpr uint16_t modulatorCurveCount = 4;
constexpr uint16_t modulatorDestinationAttenuation = initialAttenuation;
constexpr uint16_t modulatorDestinationCutoff = initialFilterFc;
constexpr uint16_t modulatorDestinationLink = 0x8000; // the output feeds another modulator
constexpr uint16_t modulatorTransformLinear = 0;
constexpr uint16_t modulatorTransformAbsolute = 2;

// True when a source operator names a source this model knows: none, note-on velocity and key,
// poly and channel pressure, the pitch wheel and its sensitivity, or a MIDI controller other
// than bank select, data entry, the least significant bytes (32..63), the parameter numbers
// (98..101) and the channel mode messages (120..127); and one of the four curves.
constexpr bool isKnownModulatorSource(uint16_t source)
{
    if ((source >> modulatorSourceCurveShift) >= modulatorCurveCount)
        return false;
    const uint16_t index = source & modulatorSourceIndexMask;
    if (source & modulatorSourceController)
        return index != 0 && index != 6 && !(index >= 32 && index <= 63) && !(index >= 98 && index <= 101)
            && index < 120;
    return index == modulatorSourceNone || index == modulatorSourceNoteOnVelocity || index == modulatorSourceKey
        || index == modulatorSourcePolyPressure || index == modulatorSourceChannelPressure
        || index == modulatorSourcePitchWheel || index == modulatorSourcePitchWheelSensitivity;
}

// A modulator as a file stores it, the amount signed.
struct ModulatorRecord {
    uint16_t source;
    uint16_t destination;
    int16_t amount;
    uint16_t amountSource;
    uint16_t transform;
};

// The default modulators every zone of the whole model starts with, as FluidSynth has them:
// banks are voiced and checked against players that do. Of the standard's ten, the one from
// note-on velocity to the filter cut-off (-2400 cents, linear) is left out, and CC 10 pans by
// 500, not the standard's 1000, so that CC 10 at 0 or 127 pans fully and 32 halfway, as the
// pan generator's -500..500 does.
constexpr ModulatorRecord defaultModulators[9] = {
    {0x0502, initialAttenuation, 960, 0, 0},   // note-on velocity, negative concave
    {0x000D, vibLfoToPitch, 50, 0, 0},         // channel pressure
    {0x0081, vibLfoToPitch, 50, 0, 0},         // CC 1, the modulation wheel
    {0x0587, initialAttenuation, 960, 0, 0},   // CC 7, channel volume, negative concave
    {0x028A, pan, 500, 0, 0},                  // CC 10, pan, bipolar
    {0x058B, initialAttenuation, 960, 0, 0},   // CC 11, expression, negative concave
    {0x00DB, reverbEffectsSend, 200, 0, 0},    // CC 91, reverb send
    {0x00DD, chorusEffectsSend, 200, 0, 0},    // CC 93, chorus send
    {0x020E, initialPitch, 12700, 0x0010, 0},  // pitch wheel, bipolar, by its sensitivity
};

// Every generator at its default: the whole model of a zone no level sets anything in.
constexpr std::array<int16_t, generatorCount> generatorDefaults()
{
    std::array<int16_t, generatorCount> values{};
    for (uint16_t g = 0; g < generatorCount; ++g)
        values[g] = generatorDefault(g);
    return values;
}

// The eleven generators that add up across the two levels, in the order of the Zone fields,
// with the value an instrument zone has when neither it nor its global zone sets one.
struct AdditiveGenerator {
    uint16_t number;
    double instrumentDefault;
};
constexpr AdditiveGenerator additive(uint16_t number)
{
    return {number, double(generatorDefault(number))};
}
constexpr AdditiveGenerator additiveGenerators[11] = {
    additive(delayVolEnv),        additive(attackVolEnv), additive(holdVolEnv),   additive(decayVolEnv),
    additive(sustainVolEnv),      additive(releaseVolEnv), additive(initialAttenuation), additive(pan),
    additive(scaleTuning),        additive(initialFilterFc), additive(initialFilterQ),
};

// A list of the hydra image larger than this is refused.
constexpr uint32_t maxListBytes = 64u * 1024u * 1024u;

// Bounds on what flattening may build from the hydra. Presets multiply their zones by the zones
// of the instruments they name, so a small file can describe millions of zones; a bank that
// passes a bound is refused with its reason. Each bound lies far above any real bank: Debian's
// FluidR3_GM.sf2 has 16912 zones, 720 in its largest preset and at most 36 on one key of a
// preset; TimGM6mb.sf2 has 2063, 126 and 6.
constexpr size_t maxZonesPerPreset = 16384;
// Also the most zones one note-on looks at in a drawer: a note searches only its key's zones.
constexpr size_t maxZonesPerKey = 256;
constexpr size_t maxZonesPerBank = 131072; // about 50 MB of zones
// Records read and zone pairs looked at while flattening: zones dropped on the way (ranges that
// do not meet, unusable samples) and bag or modulator ranges read again cost time without
// leaving a zone behind. FluidR3_GM.sf2 takes 48222 steps, TimGM6mb.sf2 44230.
constexpr size_t maxFlattenSteps = size_t(1) << 22;
// Instrument zones held while flattening. The 16-bit bag indices of a well-formed bank reach at
// most 65535 of them; bag ranges that overlap would read the same zones again and again.
constexpr size_t maxHeldInstrumentZones = 131072;
// Velocity modulators kept on one instrument zone (real banks have one or two per destination);
// a zone copies its instrument's global list, so a long one would be copied into every zone.
constexpr size_t maxModulatorsPerZone = 16;
// Modulators of a zone's whole model, the defaults counted; those past it are left out. Real
// banks hold a few beyond the nine defaults.
constexpr size_t maxSoundModulatorsPerZone = 32;
// A compressed sample decodes to at most this many values (32 MB; over six minutes at 44.1 kHz,
// where the longest sample of Debian's MuseScore banks lasts under a minute): a small stream
// that claims more is refused before anything is allocated.
constexpr int64_t maxDecodedSampleValues = int64_t(1) << 24;
// The sample pool is read from the file in pieces of at most this many bytes.
constexpr size_t samplePieceBytes = 16u * 1024u * 1024u;

} // namespace sf2

// Little-endian reads from a byte buffer; the caller has checked the bounds.
inline uint16_t readU16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t readI16(const uint8_t* p) noexcept
{
    return static_cast<int16_t>(readU16(p));
}
inline uint32_t readU32(const uint8_t* p) noexcept
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t fourCc(const char* name) noexcept
{
    return readU32(reinterpret_cast<const uint8_t*>(name));
}

// A fixed-length text field (preset name, bank name): cut at the first zero byte, then trailing
// and leading spaces (0x20 only) removed; bytes are kept as they are, with no conversion.
inline std::string sf2Text(const uint8_t* bytes, size_t maxBytes)
{
    size_t length = 0;
    while (length < maxBytes && bytes[length] != 0)
        ++length;
    size_t first = 0;
    while (length > 0 && bytes[length - 1] == ' ')
        --length;
    while (first < length && bytes[first] == ' ')
        ++first;
    return std::string(reinterpret_cast<const char*>(bytes) + first, length - first);
}

// The chunks of a RIFF image by four-byte name: the first chunk of a name in walk order wins;
// list chunks are not entered, their contents are.
struct ChunkIndex {
    struct Entry {
        size_t offset = 0;  // of the chunk's data within the image
        uint32_t size = 0;  // declared size, as stored
    };
    std::map<uint32_t, Entry> entries;

    const Entry* find(const char* name) const
    {
        auto it = entries.find(fourCc(name));
        return it == entries.end() ? nullptr : &it->second;
    }
};

// The bytes of one chunk that may be read: its declared size cut at the end of the image, so a
// size that claims more than the image holds never leads to a read outside it.
struct ChunkBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;

    size_t recordCount(size_t recordBytes) const { return size / recordBytes; }
    const uint8_t* record(size_t index, size_t recordBytes) const { return data + index * recordBytes; }
};

inline ChunkBytes chunkBytes(const ChunkIndex& index, const char* name, const uint8_t* image,
                             size_t imageSize)
{
    const ChunkIndex::Entry* entry = index.find(name);
    if (entry == nullptr || entry->offset > imageSize)
        return {};
    const size_t available = imageSize - entry->offset;
    return {image + entry->offset, entry->size < available ? size_t(entry->size) : available};
}

} // namespace wenola
