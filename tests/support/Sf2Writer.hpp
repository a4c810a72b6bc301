// Builds small SoundFont 2 files in memory for tests: exactly the presets, instruments, samples
// and odd structures a case needs. Generator numbers are the ones in banks/Sf2Format.hpp.
//
//   Sf2Bank bank = simpleSf2Bank();                 // one preset, one instrument, one sample
//   bank.presets[0].zones[0].generators.push_back(sf2Range(sf2::keyRange, 0, 60));
//   std::vector<uint8_t> bytes = writeSf2(bank);
//   writeFileBytes(folder + "a.sf2", bytes);
#pragma once

#include "banks/Sf2Format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wenola::test {

using Bytes = std::vector<uint8_t>;

struct Sf2Gen {
    uint16_t number = 0;
    uint16_t amount = 0; // signed value or (high byte << 8 | low byte) of a range
};
inline Sf2Gen sf2Gen(uint16_t number, int amount)
{
    return {number, static_cast<uint16_t>(amount)};
}
inline Sf2Gen sf2Range(uint16_t number, int low, int high)
{
    return {number, static_cast<uint16_t>((high & 0xFF) << 8 | (low & 0xFF))};
}

struct Sf2Mod {
    uint16_t source = 0;
    uint16_t destination = 0;
    int16_t amount = 0;
    uint16_t amountSource = 0;
    uint16_t transform = 0;
};

struct Sf2InstrumentZone {
    std::vector<Sf2Gen> generators;
    std::vector<Sf2Mod> modulators = {};
    int sample = -1; // >= 0 appends sampleID as the last generator
};

struct Sf2Instrument {
    std::string name = "Instrument";
    std::vector<Sf2InstrumentZone> zones;
};

struct Sf2PresetZone {
    std::vector<Sf2Gen> generators;
    int instrument = -1; // >= 0 appends the instrument generator as the last one
    std::vector<Sf2Mod> modulators = {};
};

struct Sf2Preset {
    std::string name = "Preset"; // written into the 20-byte field as given (cut at 20 bytes)
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<Sf2PresetZone> zones;
};

// Samples are laid out one after another in "smpl", each followed by 46 silent samples; the
// header positions are computed, loop points are counted from the sample's first frame.
struct Sf2Sample {
    std::string name = "Sample";
    std::vector<int16_t> data;
    uint32_t loopStart = 0, loopEnd = 0;
    uint32_t sampleRateHz = 44100;
    uint8_t originalPitch = 60;
    int8_t pitchCorrection = 0;
    uint16_t type = 1; // mono
    // With bank.sm24: the low byte below each value of data (missing ones are 0x55).
    std::vector<uint8_t> lowBytes;
    // A compressed sample (the SF3 variant): these bytes (an Ogg Vorbis stream) are written in
    // "smpl" in place of data, the header's start and end count bytes, its loop points count
    // from the decoded sample's start, and its type has the compressed flag. data only sets
    // the loop points then.
    std::optional<Bytes> stream;
};

struct Sf2Bank {
    std::string name = "Test bank";
    bool inamExact = false; // true: INAM holds exactly the name bytes (no zero, no even padding)
    std::vector<Sf2Sample> samples;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Preset> presets;
    uint16_t terminalSampleType = 0;
    bool sm24 = false;        // adds a 24-bit extension sub-chunk after "smpl"
    int sm24SizeChange = 0;   // bytes added to (or taken off) the extension's right size
    uint16_t versionMinor = 1; // "ifil": version 2.versionMinor
    bool oddSmplByte = false; // appends one byte to "smpl", making its size odd
    std::vector<std::string> omitChunks; // names of chunks or lists ("INFO", "sdta") left out
};

// A bank with one sample (a 100-sample ramp looped over 10..90), one instrument with one zone
// and one preset "Preset" (bank 0, program 0).
Sf2Bank simpleSf2Bank();

// simpleSf2Bank with presetCount copies of its preset, programs 0 .. presetCount - 1.
Sf2Bank bankWithPrograms(int presetCount);

// bankWithPrograms playing a looped square wave of +-8000 without DC: no sample is 0, and a
// silenced drawer leaves no high-pass tail behind.
Sf2Bank squareWaveBank(int presetCount);

// A bank whose presets multiply zones, as hostile files do: presetCount presets ("Strefy 0" ..)
// of presetZones zones, each naming the one instrument of instrumentZones zones, so every preset
// flattens to presetZones x instrumentZones zones. With keyCount > 0 instrument zone l covers
// key l % keyCount alone; with 0 every zone covers the whole keyboard.
Sf2Bank nestedZonesBank(int presetCount, int presetZones, int instrumentZones, int keyCount);

// One preset playing a looped sine: kSinePeriods periods in kSineSampleFrames frames at
// kSineSampleRateHz, so its root key sounds at exactly kSineRootHz (at that output rate).
constexpr int kSineSampleFrames = 4800;
constexpr int kSinePeriods = 40;
constexpr uint32_t kSineSampleRateHz = 48000;
constexpr uint8_t kSineRootKey = 67;
constexpr double kSineRootHz = double(kSinePeriods) * kSineSampleRateHz / kSineSampleFrames;
constexpr double kSineSampleAmplitude = 16000.0;
Sf2Bank sineWaveBank();

// The whole file: "RIFF" size "sfbk" and the INFO, sdta and pdta lists.
Bytes writeSf2(const Sf2Bank& bank);

// Pieces to compose unusual files with.
using NamedChunk = std::pair<std::string, Bytes>;
Bytes riffChunk(const std::string& name, const Bytes& data); // header, data, pad byte when odd
Bytes riffList(const std::string& type, const std::vector<Bytes>& chunks);
Bytes riffList(const std::string& type, const std::vector<NamedChunk>& chunks);
// "RIFF", the size field (the real size unless given), "sfbk", then the chunks.
Bytes riffFile(const std::vector<Bytes>& chunks, std::optional<uint32_t> sizeField = std::nullopt);
Bytes infoList(const Sf2Bank& bank);
Bytes sdtaList(const Sf2Bank& bank);
std::vector<NamedChunk> hydraChunks(const Sf2Bank& bank); // "phdr" .. "shdr", omitted ones left out
Bytes pdtaList(const Sf2Bank& bank);

// Writes bytes to a file; throws std::runtime_error when it cannot.
void writeFileBytes(const std::string& path, const Bytes& bytes);

} // namespace wenola::test
