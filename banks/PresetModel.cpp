/*
 * Turns the raw preset, instrument and sample tables of a SoundFont bank into presets whose zones
 * are flat: each zone pairs one preset zone with one instrument zone and carries its final values.
 * buildPresets drives the work, reading each preset's zones and handing them to flattenPreset,
 * which parses instruments on first use and keeps them for later presets. One FlattenBudget passes
 * through every reading and combining step, so a small file that refers to the same data again and
 * again is refused once its bounds are passed. The readers stop early and return partial lists
 * when that happens, so callers have to check the budget before using a result. indexZonesByKey
 * then gives each finished preset its key lookup table.
 */
#include "banks/PresetModel.hpp"

#include <algorithm>
#include <optional>

namespace wenola {

namespace {

constexpr const char* msgTangled = "spis barw jest zbyt zawiły";
constexpr const char* msgBankZones = "za dużo stref w banku";

// A zone index runs up to maxZonesPerPreset - 1 and the last key start up to 128 * maxZonesPerKey,
// and both are stored as uint16_t. Raising either bound past these limits would make the casts in
// indexZonesByKey wrap.
static_assert(sf2::maxZonesPerPreset <= 65536 && 128 * sf2::maxZonesPerKey <= 65535,
              "zone indices and key starts of the key index are 16-bit");

// What flattening has spent so far against the bounds of Sf2Format.hpp; once a bound is passed
// the bank is refused with the reason left in message.
struct FlattenBudget {
    size_t steps = 0;
    size_t heldInstrumentZones = 0;
    size_t bankZones = 0;
    std::string message;

    // Charges count steps and returns false once the running total passes the bound. The total
    // never goes down, so every later call fails too.
    bool spend(size_t count)
    {
        steps += count;
        return steps <= sf2::maxFlattenSteps || refuse(msgTangled);
    }
    bool refuse(const std::string& reason)
    {
        // The first reason wins, so a later refusal on the way out cannot hide what really stopped
        // the work.
        if (message.empty())
            message = reason;
        return false;
    }
    // An empty message means that nothing has failed, so refuse must be given a reason that is not
    // empty.
    bool failed() const { return !message.empty(); }
};

// The generators of one zone; a number that occurs twice keeps the later amount.
struct GeneratorSet {
    // Bit n is set when generator n occurred, which tells an amount of 0 written in the file from
    // a generator that is absent. Slot numbers must stay below 64 to fit the mask.
    uint64_t present = 0;
    uint16_t amount[sf2::generatorSlots] = {};
    bool usable = true; // false when its generator records ran past the generator chunk

    // The bound is tested first because shifting a 64-bit value by 64 or more is undefined.
    bool has(uint16_t number) const { return number < sf2::generatorSlots && (present >> number) & 1u; }
    int16_t value(uint16_t number) const { return static_cast<int16_t>(amount[number]); }
    // Range generators pack two bytes into the amount, the low end in the low byte. 0x4830 gives
    // low 0x30 = 48 here and high 0x48 = 72 in rangeHigh.
    int32_t rangeLow(uint16_t number) const { return amount[number] & 0xFF; }
    int32_t rangeHigh(uint16_t number) const { return amount[number] >> 8; }
};

// One level (preset or instrument) seen from one zone: the zone's own generator wins over its
// global zone's.
struct Level {
    const GeneratorSet* zone;
    const GeneratorSet* global; // null when the level has no global zone

    // Finds the set that decides a generator at this level, or null when neither has it. Presence
    // alone counts, so an amount of 0 in the zone still hides the global zone's amount.
    const GeneratorSet* holder(uint16_t number) const
    {
        if (zone->has(number))
            return zone;
        if (global != nullptr && global->has(number))
            return global;
        return nullptr;
    }
    double valueOr(uint16_t number, double fallback) const
    {
        const GeneratorSet* set = holder(number);
        return set != nullptr ? set->value(number) : fallback;
    }
    // Fine and coarse are looked up separately, so one may come from the zone and the other from
    // its global zone. With fine 10 and coarse 2 the result is 10 + 2 * coarseOffsetSamples; both
    // are signed, so the result may be negative.
    int64_t offset(uint16_t fine, uint16_t coarse) const
    {
        return static_cast<int64_t>(valueOr(fine, 0)) +
               static_cast<int64_t>(valueOr(coarse, 0)) * sf2::coarseOffsetSamples;
    }
};

struct SampleHeader {
    uint32_t start, end, loopStart, loopEnd, sampleRateHz;
    int32_t originalPitch;
    int32_t pitchCorrectionCents;
    uint16_t sampleType;
};

// The zones of a bag range [first, last) and, for instruments, one velocity modulator list per
// zone.
using SoundModulatorLists = std::vector<std::vector<SoundModulator>>;

// Entry i of each list belongs to the same bag, first + i, so a zone and its modulators are found
// by one index.
struct ZoneList {
    std::vector<GeneratorSet> zones;
    std::vector<std::vector<ZoneModulator>> modulators; // empty without an "imod" chunk
    SoundModulatorLists soundModulators;                // empty without an "imod" chunk
};

// The hydra chunks the model reads.
struct Hydra {
    ChunkBytes phdr, pbag, pgen, pmod, inst, ibag, igen, imod, shdr;
    bool hasModulators = false;
    bool hasPresetModulators = false;
    bool compressed = false; // the bank keeps its samples apart (Bank::storedSamples)
};

// Stops with what it read so far once the budget runs out.
std::vector<GeneratorSet> readZones(const ChunkBytes& bags, const ChunkBytes& generators, size_t first,
                                    size_t last, FlattenBudget& budget)
{
    std::vector<GeneratorSet> zones;
    const size_t bagCount = bags.recordCount(sf2::bagBytes);
    const size_t generatorCount = generators.recordCount(sf2::generatorBytes);
    // A bag's generators end where the next bag's begin, so the last bag record only closes the
    // one before it and makes no zone.
    for (size_t bag = first; bag < last && bag + 1 < bagCount; ++bag) {
        const size_t from = readU16(bags.record(bag, sf2::bagBytes));
        const size_t to = readU16(bags.record(bag + 1, sf2::bagBytes));
        // The extra 1 makes bags without generators cost something too. A bag from generator 10 to
        // 25 costs 1 + 15 = 16 steps; a reversed pair costs 1 and yields a zone with no
        // generators.
        if (!budget.spend(1 + (from < to ? to - from : 0)))
            break;
        GeneratorSet& set = zones.emplace_back();
        // The set is already in the list and stays there, marked unusable. Dropping it would shift
        // the later zones against their bags and so against their modulator lists.
        if (from < to && to > generatorCount) {
            set.usable = false;
            continue;
        }
        for (size_t g = from; g < to; ++g) {
            const uint8_t* record = generators.record(g, sf2::generatorBytes);
            const uint16_t number = readU16(record);
            if (number >= sf2::generatorSlots)
                continue;
            set.present |= uint64_t(1) << number;
            set.amount[number] = readU16(record + 2);
        }
    }
    return zones;
}

// Picks the modulators for the velocity lists: note-on velocity as the source, no controller index
// in the amount source, attenuation or cutoff as the target, and a nonzero amount. In SoundFont 2
// the low byte of a source also holds the MIDI controller flag, so a controller with the same
// index does not match.
bool keepModulator(uint16_t source, uint16_t destination, int16_t amount, uint16_t amountSource)
{
    return (source & 0xFF) == sf2::modulatorSourceNoteOnVelocity && (amountSource & 0x7F) == 0 &&
           (destination == sf2::modulatorDestinationAttenuation ||
            destination == sf2::modulatorDestinationCutoff) &&
           amount != 0;
}

std::vector<std::vector<ZoneModulator>> readModulators(const Hydra& hydra, size_t first, size_t zoneCount,
                                                       FlattenBudget& budget)
{
    // Sized in advance, so that stopping early still leaves one list, perhaps empty, for each
    // zone.
    std::vector<std::vector<ZoneModulator>> lists(zoneCount);
    const size_t modulatorCount = hydra.imod.recordCount(sf2::modulatorBytes);
    for (size_t i = 0; i < zoneCount; ++i) {
        // readZones made a zone only for bags whose following record exists.
        const size_t from = readU16(hydra.ibag.record(first + i, sf2::bagBytes) + 2);
        // Cut to the records that exist, so a range that runs past the chunk loses its tail,
        // whereas readZones marks such a zone unusable.
        const size_t to = std::min<size_t>(readU16(hydra.ibag.record(first + i + 1, sf2::bagBytes) + 2), modulatorCount);
        if (!budget.spend(from < to ? to - from : 0))
            break;
        for (size_t m = from; m < to; ++m) {
            const uint8_t* record = hydra.imod.record(m, sf2::modulatorBytes);
            const uint16_t source = readU16(record);
            const uint16_t destination = readU16(record + 2);
            const int16_t amount = readI16(record + 4);
            if (!keepModulator(source, destination, amount, readU16(record + 6)))
                continue;
            // One kept modulator too many refuses the whole bank; readSoundModulators ignores the
            // surplus instead.
            if (lists[i].size() == sf2::maxModulatorsPerZone) {
                budget.refuse(msgTangled);
                return lists;
            }
            ZoneModulator& mod = lists[i].emplace_back();
            mod.destination = destination;
            mod.amount = amount;
            // The source word holds the direction in bit 8, the polarity in bit 9 and the curve
            // type in the six bits above. 0x0502 gives direction 1, polarity 0 and curve type 1.
            mod.direction = (source >> 8) & 1;
            mod.polarity = (source >> 9) & 1;
            mod.curveType = source >> 10;
        }
    }
    return lists;
}

// Both sources must be known, linked modulators are left out, and only the linear and absolute
// transforms pass. A preset may act only on initialPitch or on generators of the kind sound, the
// kind whose preset amounts combineGenerators adds.
bool isUsableSoundModulator(const SoundModulator& m, bool presetLevel)
{
    return sf2::isKnownModulatorSource(m.source) && sf2::isKnownModulatorSource(m.amountSource) &&
           (m.destination & sf2::modulatorDestinationLink) == 0 && sf2::isModulatorDestination(m.destination) &&
           (m.transform == sf2::modulatorTransformLinear || m.transform == sf2::modulatorTransformAbsolute) &&
           (!presetLevel || m.destination == sf2::initialPitch ||
            sf2::generatorKind(m.destination) == sf2::GeneratorKind::sound);
}

// The whole model's modulators of each of zoneCount zones from bag first on ("pbag" and "pmod",
// or "ibag" and "imod"): the usable ones, an identical one after the first left out, at most
// sf2::maxSoundModulatorsPerZone a zone.
SoundModulatorLists readSoundModulators(const ChunkBytes& bags, const ChunkBytes& records, size_t first,
                                        size_t zoneCount, bool presetLevel, FlattenBudget& budget)
{
    SoundModulatorLists lists(zoneCount);
    const size_t recordCount = records.recordCount(sf2::modulatorBytes);
    for (size_t i = 0; i < zoneCount; ++i) {
        // readZones made a zone only for bags whose following record exists.
        const size_t from = readU16(bags.record(first + i, sf2::bagBytes) + 2);
        const size_t to = std::min<size_t>(readU16(bags.record(first + i + 1, sf2::bagBytes) + 2), recordCount);
        if (!budget.spend(from < to ? to - from : 0))
            break;
        // The list's size is part of the condition, so only kept modulators count towards the
        // limit; unusable and repeated records do not use it up.
        for (size_t r = from; r < to && lists[i].size() < sf2::maxSoundModulatorsPerZone; ++r) {
            const uint8_t* record = records.record(r, sf2::modulatorBytes);
            SoundModulator m;
            m.source = readU16(record);
            m.destination = readU16(record + 2);
            m.amount = readI16(record + 4);
            m.amountSource = readU16(record + 6);
            m.transform = readU16(record + 8);
            const auto same = [&](const SoundModulator& o) { return o.sameAs(m); };
            if (isUsableSoundModulator(m, presetLevel) && std::none_of(lists[i].begin(), lists[i].end(), same))
                lists[i].push_back(m);
        }
    }
    return lists;
}

// Reads fixed offsets of each record, passing over the 20 bytes of the name. The correction byte
// is signed, so 0xF6 means -10 cents.
std::vector<SampleHeader> readSampleHeaders(const ChunkBytes& shdr)
{
    std::vector<SampleHeader> headers(shdr.recordCount(sf2::sampleHeaderBytes));
    for (size_t i = 0; i < headers.size(); ++i) {
        const uint8_t* r = shdr.record(i, sf2::sampleHeaderBytes);
        headers[i] = {readU32(r + 20), readU32(r + 24), readU32(r + 28), readU32(r + 32), readU32(r + 36),
                      r[40], static_cast<int8_t>(r[41]), readU16(r + 44)};
    }
    return headers;
}

// Parses one instrument's zones and, with an "imod" chunk, both kinds of modulator list. The index
// must be below the record count less one, because the next record tells where this instrument's
// bags end. The result may be partial once the budget has failed.
ZoneList readInstrument(const Hydra& hydra, size_t instrumentIndex, FlattenBudget& budget)
{
    const size_t first = readU16(hydra.inst.record(instrumentIndex, sf2::instrumentHeaderBytes) + 20);
    const size_t last = readU16(hydra.inst.record(instrumentIndex + 1, sf2::instrumentHeaderBytes) + 20);
    ZoneList list;
    list.zones = readZones(hydra.ibag, hydra.igen, first, last, budget);
    // Parsed instruments stay in memory until buildPresets returns, so their zones are counted
    // over the whole bank and not per preset.
    budget.heldInstrumentZones += list.zones.size();
    if (budget.heldInstrumentZones > sf2::maxHeldInstrumentZones)
        budget.refuse(msgTangled);
    if (hydra.hasModulators && !budget.failed())
        list.modulators = readModulators(hydra, first, list.zones.size(), budget);
    if (hydra.hasModulators && !budget.failed())
        list.soundModulators = readSoundModulators(hydra.ibag, hydra.imod, first, list.zones.size(), false, budget);
    return list;
}

// Intersects the key or velocity range of the two levels; false when nothing is left.
bool combineRange(const Level& presetLevel, const Level& instrumentLevel, uint16_t number, int32_t& low,
                  int32_t& high)
{
    const GeneratorSet* p = presetLevel.holder(number);
    const GeneratorSet* i = instrumentLevel.holder(number);
    // Each level's range may come from its global zone. Preset keys 0 to 60 with instrument keys
    // 48 to 72 leave 48 to 60; preset keys 0 to 40 would leave low 48 above high 40, so the pair
    // is dropped.
    if (p != nullptr && i != nullptr) {
        low = std::max(p->rangeLow(number), i->rangeLow(number));
        high = std::min(p->rangeHigh(number), i->rangeHigh(number));
    } else if (p != nullptr || i != nullptr) {
        const GeneratorSet* only = p != nullptr ? p : i;
        low = std::max(only->rangeLow(number), 0);
        high = std::min(only->rangeHigh(number), 127);
    } else {
        low = 0;
        high = 127;
    }
    return high >= low;
}

// The global modulators, then each of the zone's own replacing the first with its destination.
void mergeModulators(const std::vector<ZoneModulator>* global, const std::vector<ZoneModulator>* own, Zone& zone)
{
    std::vector<ZoneModulator> working;
    if (global != nullptr)
        working = *global;
    if (own != nullptr) {
        for (const ZoneModulator& mod : *own) {
            // Only the destination is compared, so a second own modulator for the same destination
            // replaces the first. The list is searched as it grows, and it stays short because of
            // maxModulatorsPerZone.
            auto same = std::find_if(working.begin(), working.end(),
                                     [&](const ZoneModulator& m) { return m.destination == mod.destination; });
            if (same != working.end())
                *same = mod;
            else
                working.push_back(mod);
        }
    }
    for (const ZoneModulator& mod : working) {
        if (mod.destination == sf2::modulatorDestinationAttenuation)
            zone.velocityToAttenuation.push_back(mod);
        else
            zone.velocityToCutoff.push_back(mod);
    }
}

// Puts a level's modulators over the list: an identical one is replaced, or with add has its
// amount added; any other is appended.
void applyModulators(std::vector<SoundModulator>& list, const std::vector<SoundModulator>* level, bool add)
{
    if (level == nullptr)
        return;
    for (const SoundModulator& m : *level) {
        // The amount takes no part in what counts as identical here; otherwise a level could not
        // change the amount of a modulator it inherits.
        auto same = std::find_if(list.begin(), list.end(), [&](const SoundModulator& o) { return o.sameAs(m); });
        if (same == list.end())
            list.push_back(m);
        else if (add)
            same->amount += m.amount;
        else
            *same = m;
    }
}

const std::vector<SoundModulator>& defaultSoundModulators()
{
    // Built on the first call and shared afterwards; C++ makes this initialisation happen once
    // even with several threads.
    static const std::vector<SoundModulator> defaults = [] {
        std::vector<SoundModulator> list;
        // The braces follow the field order of SoundModulator, where amountSource comes second,
        // unlike in the file's records.
        for (const sf2::ModulatorRecord& r : sf2::defaultModulators)
            list.push_back({r.source, r.amountSource, r.destination, r.transform, r.amount});
        return list;
    }();
    return defaults;
}

// The modulator lists of one zone at each level: its global zone's and its own, each null
// where the level has none.
struct ModulatorLevels {
    const std::vector<SoundModulator>* presetGlobal = nullptr;
    const std::vector<SoundModulator>* presetZone = nullptr;
    const std::vector<SoundModulator>* instrumentGlobal = nullptr;
    const std::vector<SoundModulator>* instrumentZone = nullptr;
};

// Zone::modulators from the lists of the four levels.
void mergeSoundModulators(const ModulatorLevels& levels, Zone& zone)
{
    std::vector<SoundModulator> list = defaultSoundModulators();
    // Instrument modulators replace the defaults, the zone's own going last so that they win over
    // the global zone's.
    applyModulators(list, levels.instrumentGlobal, false);
    applyModulators(list, levels.instrumentZone, false);
    // The preset's two levels are settled between themselves before they are added, so its zone
    // replaces its global zone instead of adding to it. With a default of 960, an instrument zone
    // of 500, a preset global of 100 and a preset zone of 50, the result is 500 + 50 = 550, not
    // 650.
    std::vector<SoundModulator> preset;
    applyModulators(preset, levels.presetGlobal, false);
    applyModulators(preset, levels.presetZone, false);
    applyModulators(list, &preset, true);
    // Defaults left as they are go without saying; a changed one stays, even at an amount of 0
    // (which switches it off). Any other that cannot act is left out.
    const std::vector<SoundModulator>& defaults = defaultSoundModulators();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const SoundModulator& m) {
                                  const auto d = std::find_if(defaults.begin(), defaults.end(),
                                                              [&](const SoundModulator& o) { return o.sameAs(m); });
                                  if (d != defaults.end())
                                      return d->amount == m.amount;
                                  return m.amount == 0 || m.source == sf2::modulatorSourceNone;
                              }),
               list.end());
    // The defaults were put in first and removal keeps the order, so cutting the tail drops
    // modulators added by the file before any changed default.
    if (list.size() > sf2::maxSoundModulatorsPerZone)
        list.resize(sf2::maxSoundModulatorsPerZone);
    if (!list.empty())
        zone.modulators = std::move(list);
}

// The whole model's generators of the zone (see Zone::generators).
void combineGenerators(const Level& presetLevel, const Level& instrumentLevel, Zone& zone)
{
    for (uint16_t g = 0; g < sf2::generatorCount; ++g) {
        const sf2::GeneratorKind kind = sf2::generatorKind(g);
        if (kind == sf2::GeneratorKind::none)
            continue;
        // The instrument's amount replaces the default, while the preset's is an offset on top and
        // counts as 0 when absent. An instrument cutoff of 13500 with a preset amount of -500
        // gives 13000.
        double value = instrumentLevel.valueOr(g, sf2::generatorDefault(g));
        if (kind == sf2::GeneratorKind::sound)
            value += presetLevel.valueOr(g, 0);
        // The sum of two 16-bit amounts can leave the 16-bit range, and converting such a double
        // to int16_t is undefined, so it is clamped first.
        zone.generators[g] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
}

// Combines one preset zone with one instrument zone; false when the result is not playable.
// In a compressed bank the positions count from the zone's own sample, its end from the end of
// the sample's values, which are known once it is decoded (see Zone).
bool flattenZone(const Level& presetLevel, const Level& instrumentLevel, const std::vector<SampleHeader>& headers,
                 bool compressedBank, Zone& zone)
{
    // Taken from the zone itself and never from its global zone; the caller has checked that it is
    // present. Amounts of 32768 and more read as negative and are refused.
    const int16_t sampleIndex = instrumentLevel.zone->value(sf2::sampleID);
    if (sampleIndex < 0 || size_t(sampleIndex) >= headers.size())
        return false;
    const SampleHeader& header = headers[size_t(sampleIndex)];
    if (header.sampleType & sf2::sampleTypeRom)
        return false;
    zone.sampleIndex = sampleIndex;
    if (!combineRange(presetLevel, instrumentLevel, sf2::keyRange, zone.keyLow, zone.keyHigh) ||
        !combineRange(presetLevel, instrumentLevel, sf2::velRange, zone.velocityLow, zone.velocityHigh))
        return false;

    // In a compressed bank positions count from the sample's start; a compressed sample's loop
    // points are stored so already.
    const int64_t origin = compressedBank ? header.start : 0;
    // With a header start of 1000, an uncompressed sample's loop point of 1500 becomes 500 in a
    // compressed bank, while a compressed sample's 500 stays 500. In an ordinary bank both origins
    // are 0 and positions stay absolute.
    const int64_t loopOrigin = (header.sampleType & sf2::sampleTypeCompressed) ? 0 : origin;
    zone.start = int64_t(header.start) - origin + instrumentLevel.offset(sf2::startAddrsOffset, sf2::startAddrsCoarseOffset);
    zone.end = (compressedBank ? 0 : int64_t(header.end)) +
               instrumentLevel.offset(sf2::endAddrsOffset, sf2::endAddrsCoarseOffset);
    zone.loopStart = int64_t(header.loopStart) - loopOrigin +
                     instrumentLevel.offset(sf2::startloopAddrsOffset, sf2::startloopAddrsCoarseOffset);
    zone.loopEnd = int64_t(header.loopEnd) - loopOrigin +
                   instrumentLevel.offset(sf2::endloopAddrsOffset, sf2::endloopAddrsCoarseOffset);
    // In a compressed bank the end is still only an offset, often 0, so comparing it with the
    // start would throw away good zones.
    if (!compressedBank && zone.start >= zone.end)
        return false;

    zone.sampleRateHz = header.sampleRateHz != 0 ? double(header.sampleRateHz) : sf2::defaultSampleRateHz;
    // -1 stands for no override, whether written in the file or absent; the sample's own pitch is
    // used then. Key 0 is a real override.
    const double rootKey = instrumentLevel.valueOr(sf2::overridingRootKey, -1);
    zone.rootKey = rootKey >= 0 ? int32_t(rootKey) : header.originalPitch;
    zone.sampleMode = int32_t(instrumentLevel.valueOr(sf2::sampleModes, 0)) & 3;
    zone.exclusiveClass = int32_t(instrumentLevel.valueOr(sf2::exclusiveClass, 0));
    // Coarse tuning is in semitones of 100 cents. Instrument fine 10 and coarse 1, preset fine -5
    // and a sample correction of 3 give 10 + 100 - 5 + 3 = 108 cents.
    zone.tuningCents = instrumentLevel.valueOr(sf2::fineTune, 0) + instrumentLevel.valueOr(sf2::coarseTune, 0) * 100 +
                       presetLevel.valueOr(sf2::fineTune, 0) + presetLevel.valueOr(sf2::coarseTune, 0) * 100 +
                       header.pitchCorrectionCents;

    // Entry g is filled from sf2::additiveGenerators[g], so both tables must keep the same order
    // and length. Moving an entry in one alone would put amounts into the wrong fields.
    double* const additive[11] = {&zone.delayTimecents,      &zone.attackTimecents,   &zone.holdTimecents,
                                  &zone.decayTimecents,      &zone.sustainCentibels,  &zone.releaseTimecents,
                                  &zone.attenuationCentibels, &zone.pan,              &zone.scaleTuningCents,
                                  &zone.filterCutoffCents,   &zone.filterResonanceCentibels};
    for (size_t g = 0; g < 11; ++g) {
        const sf2::AdditiveGenerator& gen = sf2::additiveGenerators[g];
        *additive[g] = instrumentLevel.valueOr(gen.number, gen.instrumentDefault) + presetLevel.valueOr(gen.number, 0);
    }
    combineGenerators(presetLevel, instrumentLevel, zone);
    return true;
}

std::string tooManyZones(const Preset& preset)
{
    return "za dużo stref w barwie „" + preset.name + "”";
}

// False when the preset passes a bound or the budget runs out (the reason is in the budget).
// presetModulators holds the whole model's modulators of each preset zone, or nothing.
bool flattenPreset(const Hydra& hydra, const std::vector<SampleHeader>& headers,
                   std::vector<std::optional<ZoneList>>& instruments, const std::vector<GeneratorSet>& presetZones,
                   const SoundModulatorLists& presetModulators, Preset& preset, FlattenBudget& budget)
{
    const GeneratorSet* presetGlobal = nullptr;
    const auto presetList = [&](size_t z) { return z < presetModulators.size() ? &presetModulators[z] : nullptr; };
    ModulatorLevels modulatorLevels;
    // Only the first zone can be global, and only when it names no instrument. A later zone
    // without one is skipped by the loop below.
    if (!presetZones.empty() && presetZones[0].usable && !presetZones[0].has(sf2::instrument)) {
        presetGlobal = &presetZones[0];
        modulatorLevels.presetGlobal = presetList(0);
    }

    for (size_t p = 0; p < presetZones.size(); ++p) {
        const GeneratorSet& presetZone = presetZones[p];
        if (!presetZone.usable || !presetZone.has(sf2::instrument))
            continue;
        const int16_t instrumentIndex = presetZone.value(sf2::instrument);
        if (instrumentIndex < 0 || size_t(instrumentIndex) >= instruments.size())
            continue;
        std::optional<ZoneList>& instrument = instruments[size_t(instrumentIndex)];
        // Read at most once per bank, however many presets use the instrument.
        if (!instrument)
            instrument = readInstrument(hydra, size_t(instrumentIndex), budget);
        // Charged for each use, not only for the reading: three preset zones that name one
        // instrument of 100 zones cost 300 steps here. The failure test comes first because a list
        // cut short must not be used.
        if (budget.failed() || !budget.spend(instrument->zones.size()))
            return false;

        const std::vector<GeneratorSet>& zones = instrument->zones;
        const bool hasGlobal = !zones.empty() && zones[0].usable && !zones[0].has(sf2::sampleID);
        const GeneratorSet* instrumentGlobal = hasGlobal ? &zones[0] : nullptr;
        const std::vector<ZoneModulator>* globalModulators =
            hasGlobal && !instrument->modulators.empty() ? &instrument->modulators[0] : nullptr;
        const auto instrumentList = [&](size_t z) {
            return z < instrument->soundModulators.size() ? &instrument->soundModulators[z] : nullptr;
        };
        // modulatorLevels is reused between passes: the preset's global list stays, and the other
        // three must be set again before each merge.
        modulatorLevels.presetZone = presetList(p);
        modulatorLevels.instrumentGlobal = hasGlobal ? instrumentList(0) : nullptr;

        const Level presetLevel{&presetZone, presetGlobal};
        for (size_t l = 0; l < zones.size(); ++l) {
            if (!zones[l].usable || !zones[l].has(sf2::sampleID))
                continue;
            Zone zone;
            if (!flattenZone(presetLevel, Level{&zones[l], instrumentGlobal}, headers, hydra.compressed, zone))
                continue;
            // Checked after flattenZone, so pairs that cannot be played do not count towards
            // either zone limit.
            if (preset.zones.size() == sf2::maxZonesPerPreset)
                return budget.refuse(tooManyZones(preset));
            if (++budget.bankZones > sf2::maxZonesPerBank)
                return budget.refuse(msgBankZones);
            mergeModulators(globalModulators, instrument->modulators.empty() ? nullptr : &instrument->modulators[l],
                            zone);
            modulatorLevels.instrumentZone = instrumentList(l);
            mergeSoundModulators(modulatorLevels, zone);
            preset.zones.push_back(std::move(zone));
        }
    }
    // The zones may fit the preset's limit and still be too many on one key; that is refused with
    // the same message.
    return indexZonesByKey(preset) || budget.refuse(tooManyZones(preset));
}

} // namespace

// Builds the lookup by a counting sort: the zones of key k are zonesByKey[keyZoneStart[k]] up to,
// but not including, keyZoneStart[k + 1]. It must run again whenever zones are added, removed or
// change their keys. On false no zone counts as indexed.
bool indexZonesByKey(Preset& preset)
{
    preset.zonesByKey.clear();
    preset.indexedZoneCount = 0;
    if (preset.zones.size() > sf2::maxZonesPerPreset)
        return false;
    uint32_t counts[129] = {};
    // Ranges are cut to keys 0 to 127 here because combineRange does not cut a range that both
    // levels give. Counting first also finds a crowded key before anything is stored.
    for (const Zone& zone : preset.zones)
        for (int32_t key = std::max(zone.keyLow, 0); key <= std::min(zone.keyHigh, 127); ++key)
            if (++counts[key] > sf2::maxZonesPerKey)
                return false;
    // Running sums turn counts into starts. Zone 0 on keys 60 to 61 and zone 1 on 61 to 62 give
    // starts 0, 1 and 3 for those keys and 4 for key 63, with zonesByKey 0, 0, 1, 1.
    preset.keyZoneStart[0] = 0;
    for (int key = 0; key < 128; ++key)
        preset.keyZoneStart[key + 1] = static_cast<uint16_t>(preset.keyZoneStart[key] + counts[key]);
    preset.zonesByKey.resize(preset.keyZoneStart[128]);
    uint16_t next[128];
    std::copy(preset.keyZoneStart, preset.keyZoneStart + 128, next);
    // Zones are placed in rising order, so each key lists its zones in the order of preset.zones.
    for (size_t z = 0; z < preset.zones.size(); ++z) {
        const Zone& zone = preset.zones[z];
        for (int32_t key = std::max(zone.keyLow, 0); key <= std::min(zone.keyHigh, 127); ++key)
            preset.zonesByKey[next[key]++] = static_cast<uint16_t>(z);
    }
    preset.indexedZoneCount = preset.zones.size();
    return true;
}

// Replaces bank.presets. On failure it returns false with the reason in message, and the presets
// finished before that stay in the bank unsorted.
bool buildPresets(const ChunkIndex& index, const uint8_t* image, size_t imageSize, Bank& bank, std::string& message)
{
    bank.presets.clear();
    Hydra hydra;
    hydra.phdr = chunkBytes(index, "phdr", image, imageSize);
    hydra.pbag = chunkBytes(index, "pbag", image, imageSize);
    hydra.pgen = chunkBytes(index, "pgen", image, imageSize);
    hydra.pmod = chunkBytes(index, "pmod", image, imageSize);
    hydra.inst = chunkBytes(index, "inst", image, imageSize);
    hydra.ibag = chunkBytes(index, "ibag", image, imageSize);
    hydra.igen = chunkBytes(index, "igen", image, imageSize);
    hydra.imod = chunkBytes(index, "imod", image, imageSize);
    hydra.shdr = chunkBytes(index, "shdr", image, imageSize);
    hydra.hasModulators = index.find("imod") != nullptr;
    hydra.hasPresetModulators = index.find("pmod") != nullptr;
    // Decides how zone positions are counted, so the bank must already know whether it is
    // compressed when this is called.
    hydra.compressed = bank.isCompressed();

    const std::vector<SampleHeader> headers = readSampleHeaders(hydra.shdr);
    const size_t instrumentRecords = hydra.inst.recordCount(sf2::instrumentHeaderBytes);
    // The last record only closes the one before it, so it is not an instrument. An empty chunk
    // needs its own case, since 0 - 1 would wrap to a huge size.
    std::vector<std::optional<ZoneList>> instruments(instrumentRecords > 0 ? instrumentRecords - 1 : 0);

    // One budget for the whole bank, so many modest presets together can also pass the bounds.
    FlattenBudget budget;
    const size_t presetRecords = hydra.phdr.recordCount(sf2::presetHeaderBytes);
    for (size_t k = 0; k + 1 < presetRecords; ++k) {
        const uint8_t* record = hydra.phdr.record(k, sf2::presetHeaderBytes);
        const uint8_t* next = hydra.phdr.record(k + 1, sf2::presetHeaderBytes);
        Preset preset;
        preset.name = sf2Text(record, sf2::presetNameBytes);
        preset.programNumber = readU16(record + 20);
        preset.bankNumber = readU16(record + 22);
        const size_t firstBag = readU16(record + 24);
        const std::vector<GeneratorSet> presetZones = readZones(hydra.pbag, hydra.pgen, firstBag, readU16(next + 24), budget);
        SoundModulatorLists presetModulators;
        if (hydra.hasPresetModulators && !budget.failed())
            presetModulators = readSoundModulators(hydra.pbag, hydra.pmod, firstBag, presetZones.size(), true, budget);
        if (budget.failed() ||
            !flattenPreset(hydra, headers, instruments, presetZones, presetModulators, preset, budget)) {
            message = budget.message;
            return false;
        }
        // A preset left without a playable zone is not listed, and this is not an error.
        if (!preset.zones.empty())
            bank.presets.push_back(std::move(preset));
    }

    // Orders by bank number, then program number. The sort is stable, so presets that share both
    // numbers keep the order they have in the file.
    std::stable_sort(bank.presets.begin(), bank.presets.end(), [](const Preset& a, const Preset& b) {
        return a.bankNumber != b.bankNumber ? a.bankNumber < b.bankNumber : a.programNumber < b.programNumber;
    });
    return true;
}

} // namespace wenola
