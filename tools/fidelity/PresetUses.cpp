/*
 * Walks the preset, bag, generator and modulator records of an SF2 bank and collects, per preset,
 * short names for what the preset model does not keep. presetUses first maps the chunks to tables,
 * then runs zoneUses over the preset's own zones, which also gathers the instruments they name,
 * and then over the zones of those instruments. Both passes fill one set, so a use found in
 * several zones is named once.
 */
#include "PresetUses.hpp"

#include "BankChunks.hpp"
#include "banks/Sf2Format.hpp"

#include <algorithm>
#include <map>

namespace wenola::fidelity {

namespace {

// Generators whose non-zero amount changes the sound and which the preset model leaves out.
// (The LFO and modulation envelope times only matter through these routings; the chorus and
// reverb sends not at all with both players' effects off.)
const std::map<uint16_t, const char*> kDroppedGenerators = {
    {5, "mod LFO>pitch"},    {6, "vib LFO>pitch"},  {7, "mod env>pitch"},  {10, "mod LFO>filter"},
    {11, "mod env>filter"},  {13, "mod LFO>volume"}, {39, "key>vol env"},  {40, "key>vol env"},
    {46, "key override"},    {47, "velocity override"},
};
constexpr uint16_t kInstrumentGenerator = 41;
constexpr const char* kModulators = "modulators";
constexpr size_t kIndexAt = 20;         // bag index within a preset header; zone count within an instrument header
constexpr size_t kPresetBagAt = 24;
constexpr uint16_t kSourceIndexMask = 0x7F;
constexpr uint16_t kSourceControllerFlag = 0x80;

// A view of fixed-size records inside the image, which it does not own: the image must stay alive
// and unresized while the table is used. at() does not check its index, so callers compare with
// count first.
struct Table {
    const uint8_t* data = nullptr;
    size_t count = 0, recordBytes = 0;
    const uint8_t* at(size_t i) const { return data + i * recordBytes; }
};

Table table(const std::vector<uint8_t>& image, const std::map<std::string, ChunkSpan>& chunks, const char* name,
            size_t recordBytes)
{
    // A missing chunk gives a table of count 0, which later bounds checks treat as having no
    // records. The division drops an incomplete record at the end of a chunk.
    const auto found = chunks.find(name);
    if (found == chunks.end())
        return {};
    return {image.data() + found->second.offset, found->second.size / recordBytes, recordBytes};
}

struct Hydra {
    Table presets, presetBags, presetGens, presetMods, instruments, instrumentBags, instrumentGens, instrumentMods;
};

// The [first, end) range of records a bag's index pair names, cut at the table.
std::pair<size_t, size_t> range(const Table& bags, size_t bag, size_t field, const Table& records)
{
    // A bag stores only its first index; the end is the first index of the bag after it. The last
    // bag therefore has no range of its own and serves as the end mark.
    if (bag + 1 >= bags.count)
        return {0, 0};
    const size_t first = std::min<size_t>(readU16(bags.at(bag) + field), records.count);
    const size_t end = std::min<size_t>(readU16(bags.at(bag + 1) + field), records.count);
    // Indices that run backwards give an empty range: with 10 records, the pair 12 and 9 is cut to
    // 10 and 9 and becomes {10, 10}.
    return {first, std::max(first, end)};
}

// The uses of one zone's generators and modulators; instruments named are added to instruments.
void zoneUses(const Table& bags, size_t bag, const Table& gens, const Table& mods, bool presetLevel,
              std::set<std::string>& uses, std::set<size_t>* instruments)
{
    // A bag record holds its generator index at byte 0 and its modulator index at byte 2, hence
    // the field offsets here and below.
    const auto [g0, g1] = range(bags, bag, 0, gens);
    for (size_t g = g0; g < g1; ++g) {
        const uint16_t number = readU16(gens.at(g));
        const int16_t amount = readI16(gens.at(g) + 2);
        if (const auto dropped = kDroppedGenerators.find(number); dropped != kDroppedGenerators.end() && amount != 0)
            uses.insert(dropped->second);
        // The amount was read as signed, but an instrument index is unsigned: the cast turns
        // -25536 back into 40000.
        if (number == kInstrumentGenerator && instruments)
            instruments->insert(uint16_t(amount));
    }
    const auto [m0, m1] = range(bags, bag, 2, mods);
    for (size_t m = m0; m < m1; ++m) {
        const uint16_t source = readU16(mods.at(m));
        const uint16_t destination = readU16(mods.at(m) + 2);
        const int16_t amount = readI16(mods.at(m) + 4);
        const uint16_t amountSource = readU16(mods.at(m) + 6);
        // The source must be note-on velocity itself, not a MIDI controller with the same index,
        // and must not be scaled by a second source.
        const bool velocity = (source & kSourceIndexMask) == sf2::modulatorSourceNoteOnVelocity &&
            (source & kSourceControllerFlag) == 0 && amountSource == 0;
        // Only velocity to attenuation or cutoff counts as kept, and only in an instrument zone;
        // in a preset zone even these are reported as modulators.
        const bool kept = velocity && (destination == sf2::modulatorDestinationAttenuation ||
                                       destination == sf2::modulatorDestinationCutoff);
        // A kept velocity modulator of amount 0 switches the default velocity curve off in SF2
        // players; the preset model keeps its own curve then.
        if (presetLevel || !kept)
            uses.insert(kModulators);
        else if (amount == 0)
            uses.insert("velocity modulator of 0");
    }
}

} // namespace

bool presetUses(const std::vector<uint8_t>& image, std::vector<PresetUses>& presets, std::string& error)
{
    std::map<std::string, ChunkSpan> chunks;
    if (!bankChunks(image, chunks, error))
        return false;
    Hydra h;
    h.presets = table(image, chunks, "phdr", sf2::presetHeaderBytes);
    h.presetBags = table(image, chunks, "pbag", sf2::bagBytes);
    h.presetGens = table(image, chunks, "pgen", sf2::generatorBytes);
    h.presetMods = table(image, chunks, "pmod", sf2::modulatorBytes);
    h.instruments = table(image, chunks, "inst", sf2::instrumentHeaderBytes);
    h.instrumentBags = table(image, chunks, "ibag", sf2::bagBytes);
    h.instrumentGens = table(image, chunks, "igen", sf2::generatorBytes);
    h.instrumentMods = table(image, chunks, "imod", sf2::modulatorBytes);
    // The last header only ends the bag range of the one before it, so a bank with one preset has
    // two headers.
    if (h.presets.count < 2) {
        error = "the bank has no preset headers (phdr)";
        return false;
    }
    // Cleared only after the checks, so a failed call leaves the caller's list as it was.
    presets.clear();
    for (size_t p = 0; p + 1 < h.presets.count; ++p) {
        PresetUses preset;
        // A preset header holds the program at byte 20, the bank at byte 22 and the first bag
        // index at byte 24.
        preset.program = readU16(h.presets.at(p) + kIndexAt);
        preset.bank = readU16(h.presets.at(p) + kIndexAt + 2);
        const size_t firstBag = readU16(h.presets.at(p) + kPresetBagAt);
        const size_t endBag = std::min<size_t>(readU16(h.presets.at(p + 1) + kPresetBagAt), h.presetBags.count);
        // A set, so an instrument named by several zones, as with key or velocity splits, is
        // walked once.
        std::set<size_t> instruments;
        for (size_t bag = firstBag; bag < endBag; ++bag)
            zoneUses(h.presetBags, bag, h.presetGens, h.presetMods, true, preset.uses, &instruments);
        for (size_t i : instruments) {
            // Skips indices beyond the table and the closing header, which has no successor to end
            // its bags.
            if (i + 1 >= h.instruments.count)
                continue;
            // In an instrument header the first bag index is at byte 20. If it lies past the cut
            // end, the loop below does not run.
            const size_t first = readU16(h.instruments.at(i) + kIndexAt);
            const size_t end = std::min<size_t>(readU16(h.instruments.at(i + 1) + kIndexAt), h.instrumentBags.count);
            for (size_t bag = first; bag < end; ++bag)
                zoneUses(h.instrumentBags, bag, h.instrumentGens, h.instrumentMods, false, preset.uses, nullptr);
        }
        presets.push_back(std::move(preset));
    }
    return true;
}

std::string usesText(const std::set<std::string>& uses)
{
    // The set is sorted, so the same uses give the same text whatever their order in the bank.
    std::string text;
    for (const std::string& use : uses)
        text += (text.empty() ? "" : ", ") + use;
    return text.empty() ? "-" : text;
}

} // namespace wenola::fidelity
