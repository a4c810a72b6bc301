// The state texts as a host hands them back: "banki", "szuflady" and "ustawienia", together and
// alone, in the order given; then the state is read back, restored into a second instance (it
// must come back the same) and a block is rendered by each. The first byte picks the
// keys, the rest is their texts separated by 0 bytes. The fixture banks a.sf2, b.sf2 and c.sf2
// (not a bank) lie in the working folder.
#include "common/Files.hpp"
#include "fuzz/FuzzSupport.hpp"
#include "plugin/InstrumentCore.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kKeys[] = {wenola::kStateBanks, wenola::kStateDrawers, wenola::kStateSettings};

void renderChecked(wenola::InstrumentCore& core)
{
    float left[128], right[128];
    const uint8_t noteOn[3] = {0x90, 60, 100};
    wenola::MidiInput event{};
    event.frame = 3;
    event.size = 3;
    std::memcpy(event.data, noteOn, 3);
    core.run(left, right, 128, &event, 1);
    for (int i = 0; i < 128; ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i]) || std::fabs(left[i]) > 16.0f)
            std::abort(); // a restored state drove the output out of range
}

// Building an instance prepares the whole engine (reverb and room responses: 24 ms in the fuzz
// build even at the low sample rate below), far slower than a state. Two instances serve many
// inputs, one taking the fuzzed texts and one the state read back from it, and each input finds
// both as a host's fresh instance: drawers empty, settings at their defaults with the shortest
// room, but the Aura off, so that its convolutions (most of a block's cost) run only for inputs
// whose "ustawienia" turn it on. Banks they were given stay listed, as in an instance that read
// "banki.txt" at start, until either lists more than kMostKeptBanks (each added bank rewrites the
// list file and lengthens every "banki" state): then both are built again on an empty list file.
// The low sample rate keeps a room a restored space setting asks for to a fraction of a second.
constexpr int kMostKeptBanks = 8;
constexpr double kRateHz = 8000.0;

wenola::InstrumentCore* cores[2] = {};

wenola::InstrumentCore& instance(int which)
{
    return *cores[which];
}

void resetInstances()
{
    if (cores[0] == nullptr || cores[0]->bankCount() > kMostKeptBanks || cores[1]->bankCount() > kMostKeptBanks) {
        for (wenola::InstrumentCore*& core : cores)
            delete core;
        std::remove((wenola::dataFolder() + wenola::kBankListFileName).c_str());
        for (wenola::InstrumentCore*& core : cores)
            core = new wenola::InstrumentCore(kRateHz);
    }
    for (wenola::InstrumentCore* core : cores) {
        for (int d = 0; d < wenola::kDrawerCount; ++d)
            core->clearDrawer(d);
        for (int i = 0; i < wenola::kSettingCount; ++i)
            core->storeSetting(i, i == wenola::kAuraOn ? 0.0f : wenola::settingInfo(i).defaultValue);
        core->refreshRoom(); // back to the shortest room when the last input asked for another
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wenola::fuzz::prepareWorkFolder();
    resetInstances();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wenola::fuzz::FuzzReader in(data, size);
    const uint8_t keys = in.byte();
    resetInstances();
    wenola::InstrumentCore& core = instance(0);
    for (int k = 0; k < 3; ++k)
        if (keys & (1 << k))
            core.setState(kKeys[(k + (keys >> 3)) % 3], in.text().c_str());
    core.setParameterValue(0, core.getParameterValue(0));
    std::string saved[3];
    for (int k = 0; k < 3; ++k)
        saved[k] = core.getState(kKeys[k]);
    renderChecked(core);

    wenola::InstrumentCore& restored = instance(1);
    for (int k = 0; k < 3; ++k)
        restored.setState(kKeys[k], saved[k].c_str());
    // Drawers and settings read back as they were; the bank list holds every bank it was given.
    for (int k = 1; k < 3; ++k)
        if (restored.getState(kKeys[k]) != saved[k]) {
            std::fprintf(stderr, "state \"%s\" reads back differently\n", kKeys[k]);
            std::abort();
        }
    const std::string banks = restored.getState(wenola::kStateBanks);
    for (const std::string& line : wenola::splitLines(saved[0]))
        if (banks.find(line + '\n') == std::string::npos) {
            std::fprintf(stderr, "bank \"%s\" is lost on its way through the state\n", line.c_str());
            std::abort();
        }
    renderChecked(restored);
    return 0;
}
