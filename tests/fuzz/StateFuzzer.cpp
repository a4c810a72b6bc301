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

} // namespace

// Building an instance prepares the whole engine (reverb and room responses), far slower than
// a state: two instances live for the whole run, one taking the fuzzed texts and one the state
// read back from it. Banks they were given before stay on their lists. A low sample rate keeps
// the room a restored space setting builds to a fraction of a second.
wenola::InstrumentCore& instance(int which)
{
    static wenola::InstrumentCore* cores[2] = {new wenola::InstrumentCore(8000.0), new wenola::InstrumentCore(8000.0)};
    return *cores[which];
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wenola::fuzz::prepareWorkFolder();
    instance(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wenola::fuzz::FuzzReader in(data, size);
    const uint8_t keys = in.byte();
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
