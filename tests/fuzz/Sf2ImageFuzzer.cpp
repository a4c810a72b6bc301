// Feeds arbitrary bytes to the SF2 image parser. Built as a libFuzzer target with clang and
// linked into the corpus replay program that runs under the address and undefined-behaviour
// sanitizers as an ordinary test.
#include "banks/Sf2Reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// Keeps the reads below from being optimised away.
volatile int64_t fuzzSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wenola::Bank bank;
    std::string message;
    if (wenola::parseSf2Image(data, size, bank, message)) {
        // Touch what a voice would read, so a zone built from garbage is looked at once.
        int64_t sum = 0;
        for (const wenola::Preset& preset : bank.presets)
            for (const wenola::Zone& zone : preset.zones)
                sum += zone.start + zone.end + zone.keyLow + int64_t(zone.velocityToAttenuation.size());
        if (bank.sampleCount > 0)
            sum += bank.samples[bank.sampleCount - 1];
        fuzzSink = sum;
    }
    return 0;
}
