// Facts of the SoundFont 2 file format that the reader, the preset model and the test bank
// writer share: record sizes, generator numbers, instrument-level defaults, the chunk index of
// a RIFF image and bounds-checked little-endian reads.
#pragma once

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

// Generator numbers.
enum Generator : uint16_t {
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    initialFilterFc = 8,
    initialFilterQ = 9,
    endAddrsCoarseOffset = 12,
    pan = 17,
    delayVolEnv = 33,
    attackVolEnv = 34,
    holdVolEnv = 35,
    decayVolEnv = 36,
    sustainVolEnv = 37,
    releaseVolEnv = 38,
    instrument = 41,
    keyRange = 43,
    velRange = 44,
    startloopAddrsCoarseOffset = 45,
    initialAttenuation = 48,
    endloopAddrsCoarseOffset = 50,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    scaleTuning = 56,
    exclusiveClass = 57,
    overridingRootKey = 58,
};
// Generators numbered below this are remembered per zone; every generator the model uses is.
constexpr uint16_t generatorSlots = 64;

// Sample offsets in coarse generators count in units of this many samples.
constexpr int64_t coarseOffsetSamples = 32768;
constexpr double defaultSampleRateHz = 44100.0;

// Sample type bits.
constexpr uint16_t sampleTypeCompressed = 0x10; // samples stored compressed (the SF3 variant)
constexpr uint16_t sampleTypeRom = 0x8000;

// Modulator fields.
constexpr uint16_t modulatorSourceNoteOnVelocity = 2; // low byte of a source operator
constexpr uint16_t modulatorDestinationAttenuation = initialAttenuation;
constexpr uint16_t modulatorDestinationCutoff = initialFilterFc;

// The eleven generators that add up across the two levels, in the order of the Zone fields,
// with the value an instrument zone has when neither it nor its global zone sets one.
struct AdditiveGenerator {
    uint16_t number;
    double instrumentDefault;
};
constexpr AdditiveGenerator additiveGenerators[11] = {
    {delayVolEnv, -12000.0},  {attackVolEnv, -12000.0}, {holdVolEnv, -12000.0},
    {decayVolEnv, -12000.0},  {sustainVolEnv, 0.0},     {releaseVolEnv, -12000.0},
    {initialAttenuation, 0.0}, {pan, 0.0},              {scaleTuning, 100.0},
    {initialFilterFc, 13500.0}, {initialFilterQ, 0.0},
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
constexpr size_t maxZonesPerBank = 131072; // about 30 MB of zones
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
