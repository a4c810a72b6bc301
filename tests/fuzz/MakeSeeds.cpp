// Writes the fuzzer's seed corpus into the folder given: small banks from the test bank writer
// that reach every part of the parser (global zones, ranges, offsets, modulators, odd chunks,
// missing chunks, damaged indices, presets that multiply their zones, generators at their edges).
#include "support/Sf2Writer.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace wenola;
using test::Bytes;
using test::sf2Gen;
using test::sf2Range;

test::Sf2Bank layeredBank()
{
    test::Sf2Bank bank = test::simpleSf2Bank();
    bank.samples.push_back({"Drugi", std::vector<int16_t>(40, -300), 4, 36, 22050, 72, -20});
    test::Sf2Instrument instrument;
    instrument.zones.push_back({{sf2Gen(sf2::attackVolEnv, -2000), sf2Gen(sf2::sampleModes, 3)},
                                {{0x0502, 48, 960, 0, 0}, {0x0002, 8, -2400, 0, 0}},
                                -1});
    instrument.zones.push_back({{sf2Range(sf2::keyRange, 0, 59), sf2Gen(sf2::startAddrsOffset, 2),
                                 sf2Gen(sf2::endloopAddrsCoarseOffset, 1), sf2Gen(sf2::overridingRootKey, 70)},
                                {{0x0a02, 48, 480, 0, 0}},
                                0});
    instrument.zones.push_back({{sf2Range(sf2::keyRange, 60, 127), sf2Range(sf2::velRange, 1, 100)}, {}, 1});
    bank.instruments.push_back(instrument);
    test::Sf2Preset preset{"Warstwy", 3, 1, {}};
    preset.zones.push_back({{sf2Gen(sf2::coarseTune, 2)}, -1});
    preset.zones.push_back({{sf2Range(sf2::keyRange, 30, 90)}, 1});
    preset.zones.push_back({{sf2Gen(sf2::pan, 200)}, 0});
    bank.presets.push_back(preset);
    return bank;
}

// Every generator the voice uses at the edge of its 16-bit value on both levels.
test::Sf2Bank extremeGeneratorsBank()
{
    test::Sf2Bank bank = test::simpleSf2Bank();
    const uint16_t numbers[] = {sf2::initialFilterFc, sf2::initialFilterQ, sf2::initialAttenuation, sf2::pan,
                                sf2::delayVolEnv,     sf2::attackVolEnv,   sf2::holdVolEnv,         sf2::decayVolEnv,
                                sf2::sustainVolEnv,   sf2::releaseVolEnv,  sf2::coarseTune,         sf2::fineTune,
                                sf2::scaleTuning};
    test::Sf2Preset high = bank.presets[0];
    high.program = 1;
    for (uint16_t number : numbers) {
        bank.instruments[0].zones[0].generators.push_back(sf2Gen(number, number == sf2::initialFilterFc ? 3000 : -32768));
        bank.presets[0].zones[0].generators.push_back(sf2Gen(number, -32768));
        high.zones[0].generators.push_back(sf2Gen(number, 32767));
    }
    bank.instruments[0].zones[0].generators.push_back(sf2Gen(sf2::overridingRootKey, 32767));
    bank.presets.push_back(high);
    return bank;
}

void write(const std::string& folder, const std::string& name, const Bytes& bytes)
{
    test::writeFileBytes(folder + "/" + name, bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sf2_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);

    const test::Sf2Bank simple = test::simpleSf2Bank();
    const test::Sf2Bank layered = layeredBank();
    write(folder, "simple.sf2", test::writeSf2(simple));
    write(folder, "layered.sf2", test::writeSf2(layered));

    test::Sf2Bank odd = layered;
    odd.name = "Nieparzysta";
    odd.inamExact = true;
    odd.oddSmplByte = true;
    odd.sm24 = true;
    write(folder, "odd-chunks.sf2", test::writeSf2(odd));

    std::vector<test::NamedChunk> hydra = test::hydraChunks(layered);
    hydra.insert(hydra.begin() + 2, {"odd3", Bytes{1, 2, 3}});
    write(folder, "odd-hydra.sf2",
          test::riffFile({test::infoList(layered), test::sdtaList(layered), test::riffList("pdta", hydra)}));

    test::Sf2Bank missing = layered;
    missing.omitChunks = {"pbag", "inst"};
    write(folder, "missing-chunks.sf2", test::writeSf2(missing));
    missing.omitChunks = {"imod", "INAM"};
    write(folder, "no-modulators.sf2", test::writeSf2(missing));

    test::Sf2Bank compressed = simple;
    compressed.terminalSampleType = 0x10;
    write(folder, "compressed.sf2", test::writeSf2(compressed));

    // Indices past their chunks.
    hydra = test::hydraChunks(layered);
    for (test::NamedChunk& chunk : hydra)
        if (chunk.first == "ibag" || chunk.first == "pbag")
            chunk.second[chunk.second.size() - 4] = 0xFF, chunk.second[chunk.second.size() - 3] = 0xFF;
    write(folder, "damaged-bags.sf2", test::riffFile({test::sdtaList(layered), test::riffList("pdta", hydra)}));

    // Presets that multiply their zones by their instruments' zones: a little under the bounds,
    // so mutations step over them from both sides.
    write(folder, "nested-zones.sf2", test::writeSf2(test::nestedZonesBank(3, 60, 60, 0)));
    write(folder, "nested-zones-by-key.sf2", test::writeSf2(test::nestedZonesBank(2, 120, 100, 50)));
    write(folder, "extreme-generators.sf2", test::writeSf2(extremeGeneratorsBank()));

    // Samples last, so a cut file ends inside them.
    Bytes cut = test::riffFile({test::pdtaList(layered), test::sdtaList(layered)});
    cut.resize(cut.size() - 7);
    write(folder, "cut-samples.sf2", cut);
    return 0;
}
