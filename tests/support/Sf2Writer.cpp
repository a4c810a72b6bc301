/*
 * Turns an Sf2Bank description into the bytes of a SoundFont 2 file, and offers ready-made banks
 * to start from. writeSf2 builds the INFO, sdta and pdta lists separately, and riffFile joins them
 * behind the file header. The sample data and the sample headers are produced by different
 * functions that both walk bank.samples in order, so their layout rules must stay in step. Values
 * are written as given without checking that they make sense, which lets a test describe a
 * malformed bank.
 */
#include "Sf2Writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace wenola::test {

namespace {

// Zero frames written after each uncompressed sample. sampleStarts and sdtaList both use it, so
// header positions and data move together.
constexpr uint32_t samplePaddingFrames = 46;

// Writes the low byte first, as RIFF requires, whatever the byte order of the machine: 0x1234
// becomes 34 12. Bits above the lowest 16 are dropped.
void putU16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putU32(Bytes& out, uint32_t value)
{
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

// Fills a fixed-width field: a short name is padded with zeros and a long one is cut. A name that
// fills the whole field gets no terminating zero.
void putName(Bytes& out, const std::string& name, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

void putFourCc(Bytes& out, const std::string& name)
{
    putName(out, name, 4);
}

bool omitted(const Sf2Bank& bank, const std::string& name)
{
    return std::find(bank.omitChunks.begin(), bank.omitChunks.end(), name) != bank.omitChunks.end();
}

// Sample start frame of each sample in "smpl" (a compressed sample's: its first byte), and the
// first after its data.
std::vector<uint32_t> sampleStarts(const Sf2Bank& bank)
{
    // Must match the order and padding of sdtaList. Two uncompressed samples of 100 and 50 frames
    // start at 0 and 146.
    std::vector<uint32_t> starts;
    uint32_t at = 0;
    for (const Sf2Sample& sample : bank.samples) {
        starts.push_back(at);
        at += sample.stream ? static_cast<uint32_t>(sample.stream->size())
                            : static_cast<uint32_t>(sample.data.size()) + samplePaddingFrames;
    }
    return starts;
}

// The end is one past the last frame of data and leaves the padding out: a 100-frame sample
// starting at 146 ends at 246.
uint32_t sampleEnd(const Sf2Sample& sample, uint32_t start)
{
    return start + static_cast<uint32_t>(sample.stream ? sample.stream->size() : sample.data.size());
}

void putGenerator(Bytes& out, const Sf2Gen& gen)
{
    putU16(out, gen.number);
    putU16(out, gen.amount);
}

// Each modulator takes ten bytes, five 16-bit fields in the order the format fixes. The cast of
// the signed amount keeps its bit pattern, so -1 is written as FF FF.
void putModulators(Bytes& out, const std::vector<Sf2Mod>& modulators)
{
    for (const Sf2Mod& mod : modulators) {
        putU16(out, mod.source);
        putU16(out, mod.destination);
        putU16(out, static_cast<uint16_t>(mod.amount));
        putU16(out, mod.amountSource);
        putU16(out, mod.transform);
    }
}

} // namespace

Sf2Bank simpleSf2Bank()
{
    Sf2Bank bank;
    Sf2Sample sample;
    for (int i = 0; i < 100; ++i)
        sample.data.push_back(static_cast<int16_t>(i * 100));
    sample.loopStart = 10;
    sample.loopEnd = 90;
    bank.samples.push_back(sample);
    Sf2Instrument instrument;
    // The last value of a zone here is the index of the sample it plays; in the preset zone below,
    // it is the index of the instrument.
    instrument.zones.push_back({{sf2Gen(sf2::sampleModes, 1)}, {}, 0});
    bank.instruments.push_back(instrument);
    Sf2Preset preset;
    preset.zones.push_back({{}, 0});
    bank.presets.push_back(preset);
    return bank;
}

Sf2Bank bankWithPrograms(int presetCount)
{
    Sf2Bank bank = simpleSf2Bank();
    // Starts at 1 because the simple bank already holds program 0, so a count below 1 still gives
    // one preset.
    for (int i = 1; i < presetCount; ++i) {
        Sf2Preset preset = bank.presets[0];
        preset.program = static_cast<uint16_t>(i);
        bank.presets.push_back(preset);
    }
    return bank;
}

Sf2Bank squareWaveBank(int presetCount)
{
    Sf2Bank bank = bankWithPrograms(presetCount);
    std::vector<int16_t>& data = bank.samples[0].data;
    // Ten frames low, then ten high, makes a period of 20 frames. The loop 10..90 therefore holds
    // exactly four periods, beginning high and ending low, and repeats without a jump.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<int16_t>((i / 10) % 2 == 0 ? -8000 : 8000);
    return bank;
}

Sf2Bank nestedZonesBank(int presetCount, int presetZones, int instrumentZones, int keyCount)
{
    Sf2Bank bank = simpleSf2Bank();
    Sf2Instrument& instrument = bank.instruments[0];
    instrument.zones.clear();
    for (int l = 0; l < instrumentZones; ++l) {
        Sf2InstrumentZone zone{{}, {}, 0};
        // With keyCount 3, zones 0 to 4 cover keys 0, 1, 2, 0 and 1. The test for zero also keeps
        // the remainder from dividing by zero.
        if (keyCount > 0)
            zone.generators.push_back(sf2Range(sf2::keyRange, l % keyCount, l % keyCount));
        instrument.zones.push_back(zone);
    }
    bank.presets.clear();
    for (int p = 0; p < presetCount; ++p) {
        Sf2Preset preset;
        preset.name = "Strefy " + std::to_string(p);
        preset.program = static_cast<uint16_t>(p);
        // Every preset zone names instrument 0, so the file stays small while the flattened count
        // multiplies: 10 preset zones over 20 instrument zones give 200.
        preset.zones.assign(static_cast<size_t>(presetZones), Sf2PresetZone{{}, 0});
        bank.presets.push_back(preset);
    }
    return bank;
}

Sf2Bank sineWaveBank()
{
    Sf2Bank bank = simpleSf2Bank();
    Sf2Sample& sample = bank.samples[0];
    sample.data.resize(kSineSampleFrames);
    // One period is 4800 / 40 = 120 frames, which is 400 Hz at 48000 frames per second. The loop
    // over the whole sample holds complete periods, so its end joins its start smoothly.
    for (int i = 0; i < kSineSampleFrames; ++i)
        sample.data[size_t(i)] = static_cast<int16_t>(std::lround(
            kSineSampleAmplitude * std::sin(2.0 * 3.14159265358979323846 * kSinePeriods * i / kSineSampleFrames)));
    sample.loopStart = 0;
    sample.loopEnd = kSineSampleFrames;
    sample.sampleRateHz = kSineSampleRateHz;
    sample.originalPitch = kSineRootKey;
    return bank;
}

Bytes riffChunk(const std::string& name, const Bytes& data)
{
    Bytes out;
    putFourCc(out, name);
    // The size field counts the data without the pad byte: three bytes of data give a size of 3
    // and a chunk of 12 bytes in all.
    putU32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

// The four type bytes belong to the list's data, so its size field includes them. The chunks must
// already be encoded with their own headers.
Bytes riffList(const std::string& type, const std::vector<Bytes>& chunks)
{
    Bytes body;
    putFourCc(body, type);
    for (const Bytes& chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    return riffChunk("LIST", body);
}

Bytes riffList(const std::string& type, const std::vector<NamedChunk>& chunks)
{
    std::vector<Bytes> encoded;
    for (const NamedChunk& chunk : chunks)
        encoded.push_back(riffChunk(chunk.first, chunk.second));
    return riffList(type, encoded);
}

Bytes riffFile(const std::vector<Bytes>& chunks, std::optional<uint32_t> sizeField)
{
    Bytes out;
    putFourCc(out, "RIFF");
    // Holds the place of the size, which is known only after the chunks are appended and is then
    // written over bytes 4 to 7.
    putU32(out, 0);
    putFourCc(out, "sfbk");
    for (const Bytes& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    // The size leaves out the "RIFF" name and the size field itself, eight bytes together; a file
    // without chunks therefore has size 4.
    const uint32_t size = sizeField ? *sizeField : static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
}

Bytes infoList(const Sf2Bank& bank)
{
    Bytes version;
    putU16(version, 2);
    putU16(version, bank.versionMinor);
    std::vector<NamedChunk> chunks{{"ifil", version}};
    if (!omitted(bank, "INAM")) {
        Bytes name(bank.name.begin(), bank.name.end());
        if (!bank.inamExact) {
            // Ends the name with a zero and adds a second one if needed to make the length even:
            // "Test" takes 6 bytes, "Test bank" takes 10.
            name.push_back(0);
            if (name.size() & 1)
                name.push_back(0);
        }
        chunks.push_back({"INAM", name});
    }
    return riffList("INFO", chunks);
}

Bytes sdtaList(const Sf2Bank& bank)
{
    std::vector<NamedChunk> chunks;
    Bytes smpl, low;
    for (const Sf2Sample& sample : bank.samples) {
        if (sample.stream) {
            smpl.insert(smpl.end(), sample.stream->begin(), sample.stream->end());
            continue;
        }
        for (int16_t value : sample.data)
            putU16(smpl, static_cast<uint16_t>(value));
        smpl.insert(smpl.end(), samplePaddingFrames * 2, 0);
        low.insert(low.end(), sample.lowBytes.begin(), sample.lowBytes.begin() + std::min(sample.lowBytes.size(), sample.data.size()));
        // smpl already includes this sample's padding, so half its size less the padding is where
        // the sample's data ends. For a first sample of 100 frames with two low bytes given, this
        // adds 98 bytes of 0x55, and the next line adds 46 zeros to reach 146.
        low.resize(smpl.size() / 2 - samplePaddingFrames, 0x55);
        low.resize(smpl.size() / 2, 0);
    }
    // Appended after low has been filled, because the sizes above are taken from smpl; the extra
    // byte thus leaves the extension unchanged.
    if (bank.oddSmplByte)
        smpl.push_back(0x7F);
    if (!omitted(bank, "smpl"))
        chunks.push_back({"smpl", smpl});
    // One byte per sample, rounded up to an even size as writers of 24-bit banks do.
    low.resize(size_t(std::max<int64_t>(0, int64_t(low.size() + (low.size() & 1)) + bank.sm24SizeChange)), 0);
    if (bank.sm24)
        chunks.push_back({"sm24", low});
    return riffList("sdta", chunks);
}

// Builds the nine tables that link presets to instruments to samples. Each record stores only the
// index where its part of the next table begins; its end is the start stored in the following
// record. That is why every table closes with a terminal record, and why the running indexes must
// grow in step with the records written.
std::vector<NamedChunk> hydraChunks(const Sf2Bank& bank)
{
    Bytes phdr, pbag, pgen, pmod, inst, ibag, igen, imod, shdr;
    uint32_t bagIndex = 0, genIndex = 0, modIndex = 0;
    for (const Sf2Preset& preset : bank.presets) {
        putName(phdr, preset.name, sf2::presetNameBytes);
        putU16(phdr, preset.program);
        putU16(phdr, preset.bank);
        putU16(phdr, bagIndex);
        putU32(phdr, 0);
        putU32(phdr, 0);
        putU32(phdr, 0);
        for (const Sf2PresetZone& zone : preset.zones) {
            // Both indexes are stored before the zone's own records are added, so they point at
            // its first generator and modulator.
            putU16(pbag, genIndex);
            putU16(pbag, modIndex);
            ++bagIndex;
            for (const Sf2Gen& gen : zone.generators)
                putGenerator(pgen, gen);
            genIndex += static_cast<uint32_t>(zone.generators.size());
            // The link to the instrument has to be the zone's last generator. A negative index
            // writes none, which leaves a zone without an instrument, such as a global zone.
            if (zone.instrument >= 0) {
                putGenerator(pgen, sf2Gen(sf2::instrument, zone.instrument));
                ++genIndex;
            }
            putModulators(pmod, zone.modulators);
            modIndex += static_cast<uint32_t>(zone.modulators.size());
        }
    }
    // The terminal preset closes the last real one. For the simple bank, preset 0 stores bag 0 and
    // this record stores bag 1, giving the preset one zone.
    putName(phdr, "EOP", sf2::presetNameBytes);
    putU16(phdr, 0);
    putU16(phdr, 0);
    putU16(phdr, bagIndex);
    phdr.insert(phdr.end(), 12, 0);
    putU16(pbag, genIndex);
    putU16(pbag, modIndex);
    pgen.insert(pgen.end(), sf2::generatorBytes, 0);
    pmod.insert(pmod.end(), sf2::modulatorBytes, 0);

    // The instrument tables are indexed separately from the preset tables, so counting begins
    // again at zero.
    bagIndex = genIndex = modIndex = 0;
    for (const Sf2Instrument& instrument : bank.instruments) {
        putName(inst, instrument.name, 20);
        putU16(inst, bagIndex);
        for (const Sf2InstrumentZone& zone : instrument.zones) {
            putU16(ibag, genIndex);
            putU16(ibag, modIndex);
            ++bagIndex;
            for (const Sf2Gen& gen : zone.generators)
                putGenerator(igen, gen);
            genIndex += static_cast<uint32_t>(zone.generators.size());
            // As with presets, the link comes last. In the simple bank the zone holds sampleModes
            // and then sampleID, so the terminal bag below stores generator index 2.
            if (zone.sample >= 0) {
                putGenerator(igen, sf2Gen(sf2::sampleID, zone.sample));
                ++genIndex;
            }
            putModulators(imod, zone.modulators);
            modIndex += static_cast<uint32_t>(zone.modulators.size());
        }
    }
    putName(inst, "EOI", 20);
    putU16(inst, bagIndex);
    putU16(ibag, genIndex);
    putU16(ibag, modIndex);
    igen.insert(igen.end(), sf2::generatorBytes, 0);
    imod.insert(imod.end(), sf2::modulatorBytes, 0);

    const std::vector<uint32_t> starts = sampleStarts(bank);
    for (size_t i = 0; i < bank.samples.size(); ++i) {
        const Sf2Sample& sample = bank.samples[i];
        putName(shdr, sample.name, 20);
        // Loop points in an uncompressed sample's header are positions in the whole smpl chunk: a
        // loop start of 10 in a sample starting at 146 is stored as 156. A compressed sample's
        // loop points are written unchanged.
        const uint32_t loopBase = sample.stream ? 0 : starts[i];
        putU32(shdr, starts[i]);
        putU32(shdr, sampleEnd(sample, starts[i]));
        putU32(shdr, loopBase + sample.loopStart);
        putU32(shdr, loopBase + sample.loopEnd);
        putU32(shdr, sample.sampleRateHz);
        shdr.push_back(sample.originalPitch);
        shdr.push_back(static_cast<uint8_t>(sample.pitchCorrection));
        putU16(shdr, 0);
        putU16(shdr, sample.stream ? uint16_t(sample.type | sf2::sampleTypeCompressed) : sample.type);
    }
    putName(shdr, "EOS", 20);
    // Name, these 24 zeros and the type make up 46 bytes, the same as a real sample header.
    shdr.insert(shdr.end(), 24, 0);
    putU16(shdr, bank.terminalSampleType);

    std::vector<NamedChunk> chunks{{"phdr", phdr}, {"pbag", pbag}, {"pmod", pmod},
                                   {"pgen", pgen}, {"inst", inst}, {"ibag", ibag},
                                   {"imod", imod}, {"igen", igen}, {"shdr", shdr}};
    // Chunks are dropped only after all tables are built, so the indexes in the remaining ones
    // still refer to the omitted records.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [&](const NamedChunk& c) { return omitted(bank, c.first); }),
                 chunks.end());
    return chunks;
}

Bytes pdtaList(const Sf2Bank& bank)
{
    return riffList("pdta", hydraChunks(bank));
}

// Omitting a list by name removes it with everything inside; the size field then covers only the
// lists that remain.
Bytes writeSf2(const Sf2Bank& bank)
{
    std::vector<Bytes> lists;
    if (!omitted(bank, "INFO"))
        lists.push_back(infoList(bank));
    if (!omitted(bank, "sdta"))
        lists.push_back(sdtaList(bank));
    if (!omitted(bank, "pdta"))
        lists.push_back(pdtaList(bank));
    return riffFile(lists);
}

void writeFileBytes(const std::string& path, const Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot create " + path);
    // An empty file is written by opening alone (fwrite may not be handed a null buffer).
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // can also fail itself, when buffered bytes cannot be flushed. After either failure a partial
    // file may remain.
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

} // namespace wenola::test
