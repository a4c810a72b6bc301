// Flattening presets into zones: ranges, global zones, defaults, offsets, tuning, the eleven
// additive generators, velocity modulators, preset order, and indices that point nowhere.
#include "banks/Sf2Reader.hpp"
#include "support/Sf2Writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>

namespace wenola {
namespace {

using test::Bytes;
using test::Sf2Bank;
using test::Sf2Gen;
using test::sf2Gen;
using test::Sf2Mod;
using test::sf2Range;

// Sample 1 of the layered bank: 200 frames after sample 0 (10 frames + 46 padding).
constexpr int64_t sampleStart = 56, sampleEnd = 256, loopStart = 76, loopEnd = 236;
constexpr int32_t recordedPitch = 65;
// Differs from zero so that a lost correction shows: each tuning expected below includes these -7
// cents.
constexpr int32_t pitchCorrectionCents = -7;

// The lists of one preset zone and one instrument zone, each with the global zone above it. The
// order of the members matters, as the helper below and the tests fill them by position.
struct Levels {
    std::vector<Sf2Gen> presetGlobal, presetZone, instrumentGlobal, instrumentZone;
    std::vector<Sf2Mod> globalModulators, zoneModulators;
    // The default initialisers let the six-value lists in the helper leave the preset's modulators
    // out.
    std::vector<Sf2Mod> presetGlobalModulators = {}, presetZoneModulators = {};
};

// Builds levels that carry generators and no modulators, so a table row can name its four lists in
// one expression.
Levels generators(std::vector<Sf2Gen> presetGlobal, std::vector<Sf2Gen> presetZone,
                  std::vector<Sf2Gen> instrumentGlobal, std::vector<Sf2Gen> instrumentZone)
{
    return {std::move(presetGlobal), std::move(presetZone), std::move(instrumentGlobal), std::move(instrumentZone), {}, {}};
}

// One preset over one instrument playing sample 1; a level's global zone exists when it has
// generators or modulators.
Sf2Bank layeredBank(const Levels& levels)
{
    Sf2Bank bank;
    bank.samples.push_back({"Cisza", std::vector<int16_t>(10, 0)});
    // Loop points are given relative to the sample: with its start at frame 56, the loop from 20
    // to 180 becomes 76 to 236 and the 200 frames end at 256.
    test::Sf2Sample sample{"Dzwiek", std::vector<int16_t>(200, 1000), 20, 180, 22050};
    sample.originalPitch = recordedPitch;
    sample.pitchCorrection = pitchCorrectionCents;
    bank.samples.push_back(sample);
    test::Sf2Instrument instrument;
    // Sample -1 writes a zone without a sample generator. Such a zone counts as global when it
    // comes first, so it has to be added before the playing zone.
    if (!levels.instrumentGlobal.empty() || !levels.globalModulators.empty())
        instrument.zones.push_back({levels.instrumentGlobal, levels.globalModulators, -1});
    // Exists even when its generator list is empty, so plain levels still give one playable zone,
    // over sample 1.
    instrument.zones.push_back({levels.instrumentZone, levels.zoneModulators, 1});
    bank.instruments.push_back(instrument);
    test::Sf2Preset preset;
    if (!levels.presetGlobal.empty() || !levels.presetGlobalModulators.empty())
        preset.zones.push_back({levels.presetGlobal, -1, levels.presetGlobalModulators});
    preset.zones.push_back({levels.presetZone, 0, levels.presetZoneModulators});
    bank.presets.push_back(preset);
    return bank;
}

// Drops the reason for a refusal; tests that check the wording call parseSf2Image themselves.
bool parse(const Bytes& bytes, Bank& bank)
{
    std::string message;
    return parseSf2Image(bytes.data(), bytes.size(), bank, message);
}

// The zones of the first preset; empty when the bank was refused.
std::vector<Zone> zonesOf(const Sf2Bank& written)
{
    Bank bank;
    if (!parse(test::writeSf2(written), bank))
        return {};
    // Relies on an accepted bank having at least one preset. Callers check the size of the result
    // before they use a zone, so a refused bank fails the test instead of reading past an empty
    // vector.
    return bank.presets[0].zones;
}

// The instrument zone's own range replaces that of its global zone, and the result is cut with the
// preset's. A range that is absent counts as 0 to 127: {20, 200} alone ends at 127, while {0, 200}
// with {100, 255} gives 100 to 200, because no further limit is applied. An empty or reversed
// result drops the zone.
TEST(PresetModel, KeyAndVelocityRangesIntersect)
{
    struct RangeCase {
        std::vector<int> preset, instrument, instrumentGlobal; // {low, high} or empty
        int low, high;                                          // high < low: the zone is dropped
    };
    const RangeCase cases[] = {
        {{}, {}, {}, 0, 127},
        {{0, 60}, {48, 72}, {}, 48, 60},
        {{0, 60}, {61, 72}, {}, 0, -1},
        {{}, {20, 200}, {}, 20, 127},
        {{10, 140}, {}, {}, 10, 127},
        {{0, 200}, {100, 255}, {}, 100, 200},
        {{0, 60}, {}, {50, 70}, 50, 60},
        {{}, {30, 40}, {50, 70}, 30, 40},
        {{}, {90, 80}, {}, 0, -1},
    };
    // Keys and velocities follow the same rules, so the table runs once for each of the two
    // generators.
    for (uint16_t generator : {sf2::keyRange, sf2::velRange}) {
        for (const RangeCase& c : cases) {
            Levels levels;
            // An empty range leaves the generator out altogether, which is different from writing
            // 0 to 0.
            const auto add = [&](std::vector<Sf2Gen>& to, const std::vector<int>& range) {
                if (!range.empty())
                    to.push_back(sf2Range(generator, range[0], range[1]));
            };
            add(levels.presetZone, c.preset);
            add(levels.instrumentZone, c.instrument);
            add(levels.instrumentGlobal, c.instrumentGlobal);
            const std::vector<Zone> zones = zonesOf(layeredBank(levels));
            if (c.high < c.low) {
                EXPECT_TRUE(zones.empty()) << generator << " " << c.low;
                continue;
            }
            ASSERT_EQ(zones.size(), 1u);
            const bool key = generator == sf2::keyRange;
            EXPECT_EQ(key ? zones[0].keyLow : zones[0].velocityLow, c.low) << generator;
            EXPECT_EQ(key ? zones[0].keyHigh : zones[0].velocityHigh, c.high) << generator;
            // The range that was not set must keep its full width, which shows that the two do not
            // get mixed up.
            EXPECT_EQ(key ? zones[0].velocityLow : zones[0].keyLow, 0);
            EXPECT_EQ(key ? zones[0].velocityHigh : zones[0].keyHigh, 127);
        }
    }
}

TEST(PresetModel, AdditiveGeneratorsSumTheLevelsOverDefaults)
{
    // The Zone fields in the order of the eleven generators.
    double Zone::*const fields[11] = {&Zone::delayTimecents,       &Zone::attackTimecents,
                                      &Zone::holdTimecents,        &Zone::decayTimecents,
                                      &Zone::sustainCentibels,     &Zone::releaseTimecents,
                                      &Zone::attenuationCentibels, &Zone::pan,
                                      &Zone::scaleTuningCents,     &Zone::filterCutoffCents,
                                      &Zone::filterResonanceCentibels};
    // This array, the field pointers above and the generator numbers below are matched by
    // position; a change to one needs the same change in the other two.
    const double defaults[11] = {-12000, -12000, -12000, -12000, 0, -12000, 0, 0, 100, 13500, 0};
    const uint16_t numbers[11] = {33, 34, 35, 36, 37, 38, 48, 17, 56, 8, 9};

    const std::vector<Zone> plain = zonesOf(layeredBank({}));
    ASSERT_EQ(plain.size(), 1u);
    for (size_t g = 0; g < 11; ++g)
        EXPECT_EQ(plain[0].*fields[g], defaults[g]) << numbers[g];

    // The expected value is a function of the default because one case builds on it and the
    // defaults differ: adding -300 gives 13200 for the filter cutoff but -12300 for the times.
    // Flattening keeps such sums as they are, without a limit at the default.
    struct SourceCase {
        const char* what;
        std::function<void(Levels&, uint16_t)> set;
        std::function<double(double defaultValue)> expected;
    };
    const SourceCase sources[] = {
        {"zone values add", [](Levels& l, uint16_t n) {
             // 7 from the instrument replaces the default and 1000 from the preset is added: 1007
             // for each of the eleven generators.
             l.instrumentZone.push_back(sf2Gen(n, 7));
             l.presetZone.push_back(sf2Gen(n, 1000));
         }, [](double) { return 1007.0; }},
        {"preset value adds to the default", [](Levels& l, uint16_t n) { l.presetZone.push_back(sf2Gen(n, -300)); },
         [](double d) { return d - 300; }},
        {"global zones stand in for the zones", [](Levels& l, uint16_t n) {
             // With nothing set in the zones themselves, the global values are used: -5000 + 100 =
             // -4900.
             l.instrumentGlobal.push_back(sf2Gen(n, -5000));
             l.presetGlobal.push_back(sf2Gen(n, 100));
         }, [](double) { return -4900.0; }},
        {"a zone's own value wins over its global zone", [](Levels& l, uint16_t n) {
             // Within a level a value is replaced, between levels it is added: -3000 takes the
             // place of -5000, 20 that of 200, and the sum is -2980.
             l.instrumentGlobal.push_back(sf2Gen(n, -5000));
             l.instrumentZone.push_back(sf2Gen(n, -3000));
             l.presetGlobal.push_back(sf2Gen(n, 200));
             l.presetZone.push_back(sf2Gen(n, 20));
         }, [](double) { return -2980.0; }},
        {"the later of two equal generators counts", [](Levels& l, uint16_t n) {
             // The second entry overwrites the first within the zone, giving -200 and not -300.
             l.instrumentZone.push_back(sf2Gen(n, -100));
             l.instrumentZone.push_back(sf2Gen(n, -200));
         }, [](double) { return -200.0; }},
    };
    for (const SourceCase& source : sources) {
        for (size_t g = 0; g < 11; ++g) {
            Levels levels;
            source.set(levels, numbers[g]);
            const std::vector<Zone> zones = zonesOf(layeredBank(levels));
            ASSERT_EQ(zones.size(), 1u) << source.what;
            // Looks at all eleven fields each time, so a generator that leaks into a neighbouring
            // field is found as well.
            for (size_t other = 0; other < 11; ++other) {
                const double want = other == g ? source.expected(defaults[g]) : defaults[other];
                EXPECT_EQ(zones[0].*fields[other], want) << source.what << ", generator " << numbers[g];
            }
        }
    }
}

TEST(PresetModel, InstrumentLevelFieldsAndTuning)
{
    // The fields have different types; each case reads its own through a function that turns it
    // into a double, so one loop can compare them all.
    struct FieldCase {
        const char* what;
        Levels levels;
        std::function<double(const Zone&)> field;
        double expected;
    };
    const auto start = [](const Zone& z) { return double(z.start); };
    const auto end = [](const Zone& z) { return double(z.end); };
    const auto loopStartOf = [](const Zone& z) { return double(z.loopStart); };
    const auto loopEndOf = [](const Zone& z) { return double(z.loopEnd); };
    const auto rootKey = [](const Zone& z) { return double(z.rootKey); };
    const auto mode = [](const Zone& z) { return double(z.sampleMode); };
    // For the case with both levels, the instrument gives 5 cents from its global zone and 2
    // semitones from its own, the preset -3 cents and 1 semitone. The preset zone's semitone
    // replaces the 9 of its global zone. With the sample's correction that is 5 + 200 - 3 + 100 -
    // 7 = 295 cents.
    const auto tuning = [](const Zone& z) { return z.tuningCents; };
    // Fine offsets count frames and coarse ones 32768 frames, and both are added to the header's
    // position: the end becomes 256 - 2 + 32768 = 33022. The fine and the coarse part may come
    // from different zones of the instrument. Positions are signed and not limited to the sample
    // here, so the loop end can become 236 + 1 - 32768 = -32531.
    const FieldCase cases[] = {
        {"header positions", {}, start, sampleStart},
        {"end", {}, end, sampleEnd},
        {"loop start", {}, loopStartOf, loopStart},
        {"loop end", {}, loopEndOf, loopEnd},
        {"start fine offset", generators({}, {}, {}, {sf2Gen(0, 3)}), start, sampleStart + 3},
        {"end fine and coarse", generators({}, {}, {}, {sf2Gen(1, -2), sf2Gen(12, 1)}), end, sampleEnd - 2 + 32768},
        {"loop start fine and coarse", generators({}, {}, {sf2Gen(2, 4)}, {sf2Gen(45, 2)}), loopStartOf,
         loopStart + 4 + 2 * 32768},
        {"loop end coarse below zero", generators({}, {}, {}, {sf2Gen(50, -1), sf2Gen(3, 1)}), loopEndOf,
         loopEnd + 1 - 32768},
        {"preset-level offsets are ignored", generators({}, {sf2Gen(0, 5), sf2Gen(1, 7)}, {}, {}), start, sampleStart},
        {"recorded pitch", {}, rootKey, recordedPitch},
        {"overriding root key", generators({}, {}, {}, {sf2Gen(58, 70)}), rootKey, 70},
        {"overriding root key -1 is absent", generators({}, {}, {}, {sf2Gen(58, -1)}), rootKey, recordedPitch},
        {"root key from the global zone", generators({}, {}, {sf2Gen(58, 40)}, {}), rootKey, 40},
        {"root key at preset level is ignored", generators({}, {sf2Gen(58, 40)}, {}, {}), rootKey, recordedPitch},
        {"no sample mode", {}, mode, 0},
        {"sample mode keeps the low two bits", generators({}, {}, {}, {sf2Gen(54, 7)}), mode, 3},
        {"sample mode at preset level is ignored", generators({}, {sf2Gen(54, 1)}, {}, {}), mode, 0},
        {"exclusive class", generators({}, {}, {sf2Gen(57, 5)}, {}), [](const Zone& z) { return double(z.exclusiveClass); },
         5},
        {"sample rate", {}, [](const Zone& z) { return z.sampleRateHz; }, 22050},
        {"pitch correction alone", {}, tuning, pitchCorrectionCents},
        {"tuning of both levels",
         generators({sf2Gen(51, 9)}, {sf2Gen(52, -3), sf2Gen(51, 1)}, {sf2Gen(52, 5)}, {sf2Gen(51, 2)}),
         tuning,
         5 + 200 - 3 + 100 + pitchCorrectionCents},
    };
    for (const FieldCase& c : cases) {
        const std::vector<Zone> zones = zonesOf(layeredBank(c.levels));
        ASSERT_EQ(zones.size(), 1u) << c.what;
        EXPECT_EQ(c.field(zones[0]), c.expected) << c.what;
        EXPECT_EQ(zones[0].sampleIndex, 1) << c.what;
    }

    Sf2Bank unknownRate = layeredBank({});
    // A header rate of 0 says nothing about the pitch, so the zone gets 44100 Hz instead of a rate
    // that would later be divided by or multiplied with zero.
    unknownRate.samples[1].sampleRateHz = 0;
    EXPECT_EQ(zonesOf(unknownRate).at(0).sampleRateHz, 44100.0);
}

TEST(PresetModel, UnplayableZonesAreDropped)
{
    struct DropCase {
        const char* what;
        std::function<void(Sf2Bank&)> change;
        size_t zones; // of the preset, which always has a second zone playing sample 0
    };
    // Sample 1 runs from 56 to 256: a start offset of 200 leaves no frame, and an end offset of
    // -201 puts the end at 55, before the start. The headers are sample 0, sample 1 and the
    // terminal record 2, so index 3 is past them all.
    const DropCase cases[] = {
        {"nothing changed", [](Sf2Bank&) {}, 2},
        {"start moved onto end", [](Sf2Bank& b) { b.instruments[0].zones[0].generators = {sf2Gen(0, 200)}; }, 1},
        {"end moved before start", [](Sf2Bank& b) { b.instruments[0].zones[0].generators = {sf2Gen(1, -201)}; }, 1},
        {"ROM sample", [](Sf2Bank& b) { b.samples[1].type = 0x8001; }, 1},
        {"sample index past the headers", [](Sf2Bank& b) { b.instruments[0].zones[0].sample = 3; }, 1},
        {"the terminal sample header has no data",
         [](Sf2Bank& b) { b.instruments[0].zones[0].sample = 2; }, 1},
        {"sample index 32768", [](Sf2Bank& b) {
             // -1 keeps the writer from adding its own sample generator, and the index is given as
             // a raw generator instead. 32768 has the top bit set; read as a signed number it
             // would be negative and pass a check against the upper end alone.
             b.instruments[0].zones[0].sample = -1;
             b.instruments[0].zones[0].generators = {sf2Gen(0, 0), sf2Gen(53, 32768)};
         }, 1},
        {"instrument index past the instruments", [](Sf2Bank& b) { b.presets[0].zones[0].instrument = 2; }, 1},
        {"instrument index 40000", [](Sf2Bank& b) { b.presets[0].zones[0].instrument = 40000; }, 1},
        {"a zone without sample that is not first is no global zone", [](Sf2Bank& b) {
             // Put between the playing zones, this zone has neither a sample nor the first place.
             // It must vanish without handing its attack of 500 to the others, which the last
             // check of the loop looks for.
             b.instruments[0].zones.insert(b.instruments[0].zones.begin() + 1, {{sf2Gen(34, 500)}, {}, -1});
         }, 2},
    };
    for (const DropCase& c : cases) {
        Sf2Bank bank = layeredBank({});
        test::Sf2Instrument second;
        second.zones.push_back({{}, {}, 0});
        bank.instruments.push_back(second);
        bank.presets[0].zones.push_back({{}, 1});
        // Applied after the second instrument and preset zone are in place. There are then
        // instruments 0 and 1, so index 2 is the first one past the end.
        c.change(bank);
        const std::vector<Zone> zones = zonesOf(bank);
        ASSERT_EQ(zones.size(), c.zones) << c.what;
        for (const Zone& zone : zones)
            EXPECT_EQ(zone.attackTimecents, -12000.0) << c.what;
    }
}

TEST(PresetModel, PresetGlobalZoneIsOnlyTheFirst)
{
    Sf2Bank bank = layeredBank({});
    // Has no instrument and is not the first zone, so it is skipped. The two zones left come from
    // the first and the third, and neither takes over its attack.
    bank.presets[0].zones.push_back({{sf2Gen(sf2::attackVolEnv, 500)}, -1});
    bank.presets[0].zones.push_back({{}, 0});
    std::vector<Zone> zones = zonesOf(bank);
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[1].attackTimecents, -12000.0);

    // An empty first zone is a global zone too, and adds nothing.
    bank = layeredBank({});
    bank.presets[0].zones.insert(bank.presets[0].zones.begin(), {{}, -1});
    EXPECT_EQ(zonesOf(bank).size(), 1u);

    // A preset that is only a global zone is no preset.
    bank = layeredBank({});
    test::Sf2Preset empty;
    empty.name = "Pusta";
    empty.zones.push_back({{sf2Gen(sf2::pan, 100)}, -1});
    bank.presets.push_back(empty);
    Bank parsed;
    ASSERT_TRUE(parse(test::writeSf2(bank), parsed));
    EXPECT_EQ(parsed.presets.size(), 1u);
}

// Order is by bank number, then program; presets that agree in both stay in file order, which B
// and D, both at 0:7, make visible.
TEST(PresetModel, PresetsAreSortedStably)
{
    Sf2Bank bank = layeredBank({});
    const test::Sf2PresetZone zone{{}, 0};
    // After the name come the program and then the bank, the reverse of how the check prints them.
    // Spaces around a name are trimmed. In the last name the first word takes 12 bytes, the space
    // 1 and the second word 7, so the 20-byte field is full just before the exclamation marks.
    bank.presets = {{"A", 5, 1, {zone}},  {"B", 7, 0, {zone}},     {"C", 2, 0, {zone}},
                    {"D", 7, 0, {zone}},  {"  Nazwa  ", 0, 128, {zone}}, {"Dwadzieścia bajtów!!xx", 1, 128, {zone}}};
    Bank parsed;
    ASSERT_TRUE(parse(test::writeSf2(bank), parsed));
    std::vector<std::string> names;
    for (const Preset& preset : parsed.presets)
        names.push_back(preset.name + "@" + std::to_string(preset.bankNumber) + ":" +
                        std::to_string(preset.programNumber));
    // The 20-byte name field ends inside the name: two letters take two bytes each.
    const std::vector<std::string> expected{"C@0:2",     "B@0:7", "D@0:7", "A@1:5", "Nazwa@128:0",
                                            "Dwadzieścia bajtów@128:1"};
    EXPECT_EQ(names, expected);
}

// Zones keep two short lists of modulators driven by velocity, one for attenuation and one for the
// filter cutoff. Entries with another source, another destination, a second source or amount 0 are
// left out of both.
TEST(PresetModel, VelocityModulators)
{
    const auto mod = [](uint16_t source, uint16_t destination, int16_t amount, uint16_t amountSource = 0) {
        return Sf2Mod{source, destination, amount, amountSource, 0};
    };
    struct ModCase {
        const char* what;
        std::vector<Sf2Mod> global, own;
        std::vector<ZoneModulator> attenuation, cutoff;
    };
    // The source number packs its parts into bits: the low seven are the controller, here 2 for
    // velocity, then come the controller flag, direction, polarity and, from bit 10, the curve.
    // 0x0502 gives direction 1, polarity 0, curve 1; 0x0a02 gives 0, 1 and 2. An amount source of
    // 0x0080 has controller number 0 and counts as none. A zone's entry replaces the first match
    // in the list built so far: 300 takes the place of 100, while the global 150 stays.
    const ModCase cases[] = {
        {"velocity to attenuation, concave, max to min", {}, {mod(0x0502, 48, 960)}, {{48, 960, 1, 0, 1}}, {}},
        {"velocity to cutoff, bipolar convex", {}, {mod(0x0a02, 8, -2400)}, {}, {{8, -2400, 0, 1, 2}}},
        {"amount 0", {}, {mod(0x0502, 48, 0)}, {}, {}},
        {"controller source", {}, {mod(0x0082, 48, 960)}, {}, {}},
        {"key number source", {}, {mod(0x0503, 48, 960)}, {}, {}},
        {"second source", {}, {mod(0x0502, 48, 960, 0x0002)}, {}, {}},
        {"amount source with only its controller bit", {}, {mod(0x0502, 48, 960, 0x0080)}, {{48, 960, 1, 0, 1}}, {}},
        {"other destination", {}, {mod(0x0502, 17, 960)}, {}, {}},
        {"global list only", {mod(0x0002, 48, 100), mod(0x0002, 8, -200)}, {}, {{48, 100, 0, 0, 0}},
         {{8, -200, 0, 0, 0}}},
        {"own replaces the global of its destination", {mod(0x0002, 48, 100), mod(0x0002, 8, -200)},
         {mod(0x0002, 48, 300)}, {{48, 300, 0, 0, 0}}, {{8, -200, 0, 0, 0}}},
        {"only the first of two global entries is replaced", {mod(0x0002, 48, 100), mod(0x0002, 48, 150)},
         {mod(0x0002, 48, 300)}, {{48, 300, 0, 0, 0}, {48, 150, 0, 0, 0}}, {}},
        {"a zone's own entries replace each other too", {mod(0x0002, 8, 10)},
         {mod(0x0002, 48, 1), mod(0x0002, 48, 2)}, {{48, 2, 0, 0, 0}}, {{8, 10, 0, 0, 0}}},
    };
    // Compares field by field and in order, since which of two entries was replaced can be told
    // from the order.
    const auto same = [](const std::vector<ZoneModulator>& a, const std::vector<ZoneModulator>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].destination != b[i].destination || a[i].amount != b[i].amount ||
                a[i].direction != b[i].direction || a[i].polarity != b[i].polarity || a[i].curveType != b[i].curveType)
                return false;
        return true;
    };
    for (const ModCase& c : cases) {
        Levels levels;
        levels.globalModulators = c.global;
        levels.zoneModulators = c.own;
        const std::vector<Zone> zones = zonesOf(layeredBank(levels));
        ASSERT_EQ(zones.size(), 1u) << c.what;
        EXPECT_TRUE(same(zones[0].velocityToAttenuation, c.attenuation)) << c.what;
        EXPECT_TRUE(same(zones[0].velocityToCutoff, c.cutoff)) << c.what;
    }

    // Without an "imod" chunk no zone has modulators.
    Levels levels;
    levels.zoneModulators = {mod(0x0502, 48, 960)};
    Sf2Bank bank = layeredBank(levels);
    // The chunk is missing from the file although the zone was given a modulator. The bank must
    // still be accepted and the zone kept, with an empty list.
    bank.omitChunks = {"imod"};
    const std::vector<Zone> zones = zonesOf(bank);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_TRUE(zones[0].velocityToAttenuation.empty());
}

// The whole model keeps every generator of the sound: the instrument's value or the default,
// plus the preset's; a preset's value of an instrument-only generator is ignored.
TEST(PresetModel, WholeModelGeneratorsCombineBothLevels)
{
    // Sums are limited to the signed 16-bit range: 30000 + 30000 gives 32767 and does not wrap
    // round to a negative value. Within a level the zone replaces its global zone first, so the
    // vibrato case is -700 + 10 = -690.
    const struct {
        const char* what;
        Levels levels;
        uint16_t number;
        int expected;
    } cases[] = {
        {"default of an LFO delay", {}, sf2::delayVibLfo, -12000},
        {"default of the override keys", {}, sf2::keynum, -1},
        {"unset sends stay 0", {}, sf2::reverbEffectsSend, 0},
        {"instrument zone and preset zone add",
         generators({}, {sf2Gen(sf2::modEnvToPitch, 100)}, {}, {sf2Gen(sf2::modEnvToPitch, 1200)}), sf2::modEnvToPitch,
         1300},
        {"preset adds to the default", generators({}, {sf2Gen(sf2::delayModEnv, 1000)}, {}, {}), sf2::delayModEnv,
         -11000},
        {"global zones stand in, the zone's own wins",
         generators({sf2Gen(sf2::freqVibLfo, 10)}, {}, {sf2Gen(sf2::freqVibLfo, -500)},
                    {sf2Gen(sf2::freqVibLfo, -700)}),
         sf2::freqVibLfo, -690},
        {"instrument-only generator from the instrument",
         generators({}, {}, {}, {sf2Gen(sf2::keynumToVolEnvDecay, 50), sf2Gen(sf2::keynum, 60)}), sf2::keynum, 60},
        {"instrument-only generator of the preset ignored",
         generators({sf2Gen(sf2::keynum, 3)}, {sf2Gen(sf2::keynum, 10)}, {}, {sf2Gen(sf2::keynum, 60)}), sf2::keynum, 60},
        {"key scaling of the volume envelope",
         generators({}, {sf2Gen(sf2::keynumToVolEnvDecay, -20)}, {}, {sf2Gen(sf2::keynumToVolEnvDecay, 50)}),
         sf2::keynumToVolEnvDecay, 30},
        {"sum held within 16 bits",
         generators({}, {sf2Gen(sf2::modLfoToPitch, 30000)}, {}, {sf2Gen(sf2::modLfoToPitch, 30000)}),
         sf2::modLfoToPitch, 32767},
    };
    for (const auto& c : cases) {
        const std::vector<Zone> zones = zonesOf(layeredBank(c.levels));
        ASSERT_EQ(zones.size(), 1u) << c.what;
        // The array is indexed by the generator's number in the file format, so it also holds
        // values that have no named field in Zone.
        EXPECT_EQ(zones[0].generators[c.number], c.expected) << c.what;
    }
    // The fields the design's model plays are the same numbers.
    const std::vector<Zone> zones = zonesOf(layeredBank(generators({}, {sf2Gen(sf2::decayVolEnv, 5)}, {}, {})));
    ASSERT_EQ(zones.size(), 1u);
    // The named fields and the array must not drift apart. The decay is -12000 + 5 = -11995 in
    // both, and the cutoff, which nothing sets here, is the default in both.
    EXPECT_EQ(zones[0].generators[sf2::decayVolEnv], zones[0].decayTimecents);
    EXPECT_EQ(zones[0].generators[sf2::initialFilterFc], zones[0].filterCutoffCents);
}

// The whole model's modulators: what differs from the nine defaults after the instrument's
// zones replace and the preset's zones add.
TEST(PresetModel, WholeModelModulatorsMergeOverTheDefaults)
{
    const auto mod = [](uint16_t source, uint16_t destination, int16_t amount, uint16_t amountSource = 0,
                        uint16_t transform = 0) { return Sf2Mod{source, destination, amount, amountSource, transform}; };
    // Builds an expected entry after merging. Its amount is wider than the file's 16 bits, as it
    // may be the sum of two levels.
    const auto kept = [](uint16_t source, uint16_t destination, int32_t amount, uint16_t amountSource = 0) {
        return SoundModulator{source, amountSource, destination, 0, amount};
    };
    // Bit 7 marks a MIDI controller, so these are controllers 2 and 1, the latter the modulation
    // wheel.
    constexpr uint16_t cc2 = 0x0082, wheel = 0x0081, fc = sf2::initialFilterFc;
    // Two modulators are the same when source, destination and amount source agree. The
    // instrument's replace a default, the preset's are added: the wheel's default of 50 plus 50
    // gives 100. An entry equal to its default is not listed, but one that switches a default off
    // stays with amount 0, because leaving it out would bring the default back. A new entry with
    // amount 0 is dropped. Of two identical entries in one zone the first counts, whereas in the
    // velocity lists tested above the later one does.
    const struct {
        const char* what;
        std::vector<Sf2Mod> instrumentGlobal, instrumentZone, presetGlobal, presetZone;
        std::vector<SoundModulator> expected;
    } cases[] = {
        {"the defaults alone", {}, {}, {}, {}, {}},
        {"a default with the same amount", {}, {mod(wheel, 6, 50)}, {}, {}, {}},
        {"a default deepened", {}, {mod(wheel, 6, 100)}, {}, {}, {kept(wheel, 6, 100)}},
        {"a default switched off by amount 0", {}, {mod(0x0502, 48, 0)}, {}, {}, {kept(0x0502, 48, 0)}},
        {"a new one appended", {}, {mod(cc2, fc, 1200)}, {}, {}, {kept(cc2, fc, 1200)}},
        {"the zone's own replaces the global's", {mod(cc2, fc, 1200)}, {mod(cc2, fc, -600)}, {}, {},
         {kept(cc2, fc, -600)}},
        {"other amount source, not identical", {mod(cc2, fc, 1200)}, {mod(cc2, fc, -600, 0x0002)}, {}, {},
         {kept(cc2, fc, 1200), kept(cc2, fc, -600, 0x0002)}},
        {"the preset adds to the instrument's", {}, {mod(cc2, fc, 1200)}, {}, {mod(cc2, fc, 300)},
         {kept(cc2, fc, 1500)}},
        {"the preset adds to a default", {}, {}, {}, {mod(wheel, 6, 50)}, {kept(wheel, 6, 100)}},
        {"the preset's zone replaces its global", {}, {mod(cc2, fc, 1200)}, {mod(cc2, fc, 300)}, {mod(cc2, fc, 100)},
         {kept(cc2, fc, 1300)}},
        {"the preset's own is appended", {}, {}, {mod(cc2, fc, 300)}, {}, {kept(cc2, fc, 300)}},
        {"the first of two identical in a zone", {}, {mod(cc2, fc, 1200), mod(cc2, fc, 50)}, {}, {},
         {kept(cc2, fc, 1200)}},
        {"unknown curve, data entry source, unknown transform, link, range destination", {},
         {mod(0x1002, fc, 100), mod(0x0086, fc, 100), mod(cc2, fc, 100, 0, 1), mod(cc2, 0x8001, 100),
          mod(cc2, sf2::keyRange, 100)},
         {}, {}, {}},
        {"no source, amount 0", {}, {mod(0x0000, fc, 100), mod(cc2, fc, 0)}, {}, {}, {}},
        {"a sample offset: the instrument's kept, the preset's ignored", {}, {mod(cc2, sf2::startAddrsOffset, 10)}, {},
         {mod(0x0083, sf2::startAddrsOffset, 20)}, {kept(cc2, sf2::startAddrsOffset, 10)}},
    };
    for (const auto& c : cases) {
        Levels levels;
        levels.globalModulators = c.instrumentGlobal;
        levels.zoneModulators = c.instrumentZone;
        levels.presetGlobalModulators = c.presetGlobal;
        levels.presetZoneModulators = c.presetZone;
        const std::vector<Zone> zones = zonesOf(layeredBank(levels));
        ASSERT_EQ(zones.size(), 1u) << c.what;
        const std::vector<SoundModulator>& got = zones[0].modulators;
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        // The amount is compared next to sameAs, and the position counts too: defaults that were
        // changed and entries that were appended must come in the expected order.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i].sameAs(c.expected[i]) && got[i].amount == c.expected[i].amount)
                << c.what << ", modulator " << i << ": source " << got[i].source << " amount " << got[i].amount;
    }
}

// Indices in a damaged hydra that point past their chunk are never followed outside it.
TEST(PresetModel, IndicesPastTheirChunkAreNotFollowed)
{
    // Writes the low byte first, as RIFF files store numbers. The use of at() makes a wrong offset
    // throw instead of damaging memory.
    const auto setU16 = [](Bytes& data, size_t at, uint16_t value) {
        data.at(at) = static_cast<uint8_t>(value);
        data.at(at + 1) = static_cast<uint8_t>(value >> 8);
    };
    struct DamageCase {
        const char* what;
        std::function<void(std::vector<test::NamedChunk>&)> damage; // chunks in order phdr pbag pmod pgen inst ibag imod igen shdr
        size_t zones; // of preset 0, which has two zones over one instrument of two zones
    };
    // Returns a reference to the chunk's bytes so that a case can change them in place; a misspelt
    // name throws rather than leaving the bank undamaged and the case passing for nothing.
    const auto chunk = [](std::vector<test::NamedChunk>& chunks, const char* name) -> Bytes& {
        for (test::NamedChunk& c : chunks)
            if (c.first == name)
                return c.second;
        throw std::runtime_error(name);
    };
    // Record sizes give the offsets: 38 bytes in phdr, 22 in inst, 4 in pbag and ibag, 46 in shdr.
    // With one preset, 38 + 24 is the bag index of the terminal record, which marks where the
    // preset's zones end. With two zones, 2 * 4 is the terminal bag, where the last zone's
    // generators end. Losing one of two zones at either level leaves 1 x 2 = 2. With shdr cut to
    // one whole record sample 1 is gone, no zone can play and the bank is refused.
    const DamageCase cases[] = {
        {"undamaged", [](auto&) {}, 4},
        {"terminal preset bag index far past pbag",
         [&](auto& c) { setU16(chunk(c, "phdr"), 38 + 24, 60000); }, 4},
        {"last preset zone's generators past pgen",
         [&](auto& c) { setU16(chunk(c, "pbag"), 2 * 4, 60000); }, 2},
        {"instrument bag index past ibag", [&](auto& c) { setU16(chunk(c, "inst"), 22 + 20, 60000); }, 4},
        {"instrument zone's generators past igen",
         [&](auto& c) { setU16(chunk(c, "ibag"), 2 * 4, 60000); }, 2},
        {"modulator index past imod", [&](auto& c) { setU16(chunk(c, "ibag"), 2 * 4 + 2, 60000); }, 4},
        {"sample headers cut short", [&](auto& c) { chunk(c, "shdr").resize(46 + 20); }, 0},
        {"instrument list without its terminal record", [&](auto& c) { chunk(c, "inst").resize(22); }, 0},
    };
    for (const DamageCase& c : cases) {
        Sf2Bank bank = layeredBank({});
        // Gives the second instrument zone a generator and a modulator of its own, so the damaged
        // indices concern a zone that has something to read.
        bank.instruments[0].zones.push_back({{sf2Gen(sf2::keyRange, 0)}, {{0x0502, 48, 960, 0, 0}}, 1});
        bank.presets[0].zones.push_back({{}, 0});
        std::vector<test::NamedChunk> hydra = test::hydraChunks(bank);
        // Done before the chunks are wrapped in their list, so the sizes written around them are
        // right and the indices are the one thing wrong.
        c.damage(hydra);
        const Bytes bytes = test::riffFile({test::sdtaList(bank), test::riffList("pdta", hydra)});
        Bank parsed;
        std::string message;
        const bool ok = parseSf2Image(bytes.data(), bytes.size(), parsed, message);
        // A bank without a playable preset counts as a failure to parse, so 0 expected zones means
        // a refusal.
        EXPECT_EQ(ok, c.zones > 0) << c.what << ": " << message;
        EXPECT_EQ(ok ? parsed.presets[0].zones.size() : 0u, c.zones) << c.what;
    }

    // A last chunk whose size claims more than the image holds: only whole records inside count.
    Sf2Bank bank = layeredBank({});
    Bytes bytes = test::riffFile({test::sdtaList(bank), test::pdtaList(bank)});
    // Two samples and the terminal record make three headers of 46 bytes, and the four bytes
    // before them hold the size. The next line checks that this arithmetic still lands behind the
    // tag.
    const size_t shdrSize = bytes.size() - 3 * 46 - 4; // the "shdr" size field, last in the image
    ASSERT_EQ(std::string(bytes.begin() + shdrSize - 4, bytes.begin() + shdrSize), "shdr");
    // Claims 40 headers, 1840 bytes, where 138 follow. Setting the low half of the 32-bit size is
    // enough, since the upper half is zero for so small a chunk.
    setU16(bytes, shdrSize, 46 * 40);
    Bank parsed;
    std::string message;
    ASSERT_TRUE(parseSf2Image(bytes.data(), bytes.size(), parsed, message)) << message;
    EXPECT_EQ(parsed.presets[0].zones.size(), 1u);
}

// How far refusing the hostile banks below may raise the process's peak: a few times the
// bounded flattening's own memory, and three times that where the address sanitizer keeps freed
// memory in quarantine and pads every allocation. Flattening them whole takes gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kMostFlatteningGrowthMb = 192.0;
#else
constexpr double kMostFlatteningGrowthMb = 64.0;
#endif

// The highest resident memory of the process so far. It does not fall when memory is freed, so a
// difference between two calls shows growth beyond the earlier peak and nothing smaller.
double peakMemoryMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Presets multiply their zones by the zones of the instruments they name, so a file of a few
// kB can describe millions of zones. Such a bank is refused with its reason before it has taken
// the memory (this test runs in a process of its own, whose peak the table may only raise a
// little).
TEST(PresetModel, BanksPastTheFlatteningBoundsAreRefusedWithTheirReason)
{
    struct Case {
        const char* what;
        std::function<Sf2Bank()> bank;
        const char* message;
    };
    // Each bank is built by a function when its turn comes, so the written banks do not all sit in
    // memory at once. The first case alone would give 16 x 1000 x 1000 = 16 million zones.
    const std::vector<Case> cases = {
        {"16 presets of 1000 zones naming an instrument of 1000",
         [] { return test::nestedZonesBank(16, 1000, 1000, 0); }, "za dużo stref w barwie „Strefy 0”"},
        {"more zones on one key than a note may look at",
         [] { return test::nestedZonesBank(1, int(sf2::maxZonesPerKey) + 1, 1, 1); }, "za dużo stref w barwie „Strefy 0”"},
        {"presets at the bound that together pass the bank's",
         [] { return test::nestedZonesBank(int(sf2::maxZonesPerBank / sf2::maxZonesPerPreset) + 1, 128, 128, 128); },
         "za dużo stref w banku"},
        {"zone pairs whose key ranges never meet",
         [] {
             // None of the 60 x 1000 x 1000 = 60 million pairs yields a zone, so a limit on the
             // zones kept would not stop it. The pairs looked at must be limited as well.
             Sf2Bank bank = test::nestedZonesBank(60, 1000, 1000, 2);
             for (test::Sf2Preset& preset : bank.presets)
                 for (test::Sf2PresetZone& zone : preset.zones)
                     zone.generators = {sf2Range(sf2::keyRange, 100, 127)};
             return bank;
         },
         "spis barw jest zbyt zawiły"},
        {"a global velocity modulator list copied into every zone",
         [] {
             Sf2Bank bank = test::nestedZonesBank(1, 1, 100, 0);
             // An empty zone in first place becomes the instrument's global zone; it has to be
             // inserted before the modulators are assigned to zones[0].
             bank.instruments[0].zones.insert(bank.instruments[0].zones.begin(), test::Sf2InstrumentZone{});
             // One entry more than a zone may hold. With just 100 zones in the bank, the
             // modulators and not the number of zones cause the refusal.
             bank.instruments[0].zones[0].modulators.assign(sf2::maxModulatorsPerZone + 1, {0x0502, 48, 960, 0, 0});
             return bank;
         },
         "spis barw jest zbyt zawiły"},
    };
    // Taken before a bank is built, so the growth includes the written files as well as what the
    // parser allocates.
    const double memoryBeforeMb = peakMemoryMb();
    for (const Case& c : cases) {
        const Bytes bytes = test::writeSf2(c.bank());
        Bank bank;
        std::string message;
        EXPECT_FALSE(parseSf2Image(bytes.data(), bytes.size(), bank, message)) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
    // As the peak does not fall, one check after the loop covers every case.
    EXPECT_LT(peakMemoryMb() - memoryBeforeMb, kMostFlatteningGrowthMb);
}

// A preset at the bounds is kept whole, with the key index a note searches: each key lists
// its zones in their stored order and no more than a note may look at.
TEST(PresetModel, PresetAtTheBoundsKeepsEveryZoneAndItsKeyIndex)
{
    // maxZonesPerKey preset zones over 64 instrument zones of one key each reach both limits at
    // once: the preset's total, checked below, and the count on each of keys 0 to 63.
    const Sf2Bank written = test::nestedZonesBank(1, int(sf2::maxZonesPerKey), 64, 64);
    const Bytes bytes = test::writeSf2(written);
    Bank bank;
    std::string message;
    ASSERT_TRUE(parseSf2Image(bytes.data(), bytes.size(), bank, message)) << message;
    const Preset& preset = bank.presets[0];
    ASSERT_EQ(preset.zones.size(), sf2::maxZonesPerPreset);
    // 63 is the last key with zones and 64 the first without, so both sides of the edge are tried.
    for (int key : {0, 37, 63, 64, 127}) {
        // Indices are 16 bits wide, so the limit on zones per preset must not grow past 65536.
        const uint16_t* indices = nullptr;
        const size_t count = preset.zonesForKey(key, indices);
        // Checked for keys without zones too: the pointer is set even when the count is 0.
        ASSERT_NE(indices, nullptr);
        ASSERT_EQ(count, key < 64 ? sf2::maxZonesPerKey : 0u) << key;
        for (size_t k = 0; k < count; ++k) {
            // For key 37 the third zone, k = 2, is 37 + 128 = 165. Ascending indices keep the
            // zones in their stored order.
            ASSERT_EQ(indices[k], key + 64 * k) << key; // preset zone k's instrument zone `key`
            EXPECT_EQ(preset.zones[indices[k]].keyLow, key);
        }
    }
}

} // namespace
} // namespace wenola
