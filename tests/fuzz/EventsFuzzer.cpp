// Everything that reaches the audio callback: blocks of any size (0 included) with MIDI events at
// any frame, in or out of order and beyond the block, of any length and value (notes, pedal,
// controllers 120 and 123, running garbage), between host parameter changes, settings of any bit
// pattern and editor notes. One instance plays the fixture banks in all four drawers for the
// whole run (building one costs far more than an input); every input starts with no key sounding,
// the pedal up and the settings at their defaults, though the effects' tails of the one before may
// still ring. It runs at 8000 Hz: a frame costs about what it costs at 48 kHz, and covers six times
// the sound (envelopes, loops, releases). The output must stay finite and bounded.
#include "fuzz/FuzzSupport.hpp"
#include "plugin/InstrumentCore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kMostFrames = 520; // 1, 333 and 512 among them
constexpr uint32_t kMostEvents = 24;
// Frames rendered per input, all blocks together: a block asking for more than is left gets what
// is left (0 once it is spent), so an input is a few dozen milliseconds of sound, not seconds.
constexpr uint32_t kFramesPerInput = 1024;
constexpr double kRateHz = 8000.0;

wenola::InstrumentCore& instance()
{
    static wenola::InstrumentCore* core = [] {
        auto* created = new wenola::InstrumentCore(kRateHz);
        const int a = created->addBank("a.sf2", nullptr);
        const int b = created->addBank("b.sf2", nullptr);
        if (a < 0 || b < 0 || !created->assignDrawer(0, a, 0, nullptr) || !created->assignDrawer(1, b, 0, nullptr)
            || !created->assignDrawer(2, b, 1, nullptr) || !created->assignDrawer(3, b, 2, nullptr)) {
            std::fprintf(stderr, "fixture banks could not be loaded\n");
            std::abort();
        }
        created->activate(kRateHz);
        return created;
    }();
    return *core;
}

uint32_t framesLeft = 0;

void runChecked(wenola::InstrumentCore& core, uint32_t frames, const wenola::MidiInput* events, uint32_t count)
{
    static float left[kMostFrames], right[kMostFrames];
    frames = std::min(frames, framesLeft);
    framesLeft -= frames;
    core.run(left, right, frames, events, count);
    for (uint32_t i = 0; i < frames; ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i]) || std::fabs(left[i]) > 16.0f
            || std::fabs(right[i]) > 16.0f) {
            std::fprintf(stderr, "sample %u of the block is %g, %g\n", i, double(left[i]), double(right[i]));
            std::abort();
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wenola::fuzz::prepareWorkFolder();
    instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wenola::InstrumentCore& core = instance();
    wenola::fuzz::FuzzReader in(data, size);
    framesLeft = kFramesPerInput;
    wenola::MidiInput events[kMostEvents];
    std::vector<uint8_t> longBytes[kMostEvents];
    for (int steps = 0; !in.empty() && steps < 24; ++steps) {
        switch (in.byte() % 5) {
        case 0: { // a block
            const uint32_t frames = in.u16() % kMostFrames;
            const uint32_t count = in.byte() % kMostEvents;
            for (uint32_t i = 0; i < count; ++i) {
                wenola::MidiInput& event = events[i];
                event = wenola::MidiInput{};
                event.frame = in.u16() % 2048;
                event.size = in.byte() % 8;
                for (uint8_t& b : event.data)
                    b = in.byte();
                if (event.size > 4) {
                    longBytes[i].assign(event.size, 0);
                    for (uint8_t& b : longBytes[i])
                        b = in.byte();
                    event.dataExt = longBytes[i].data();
                }
            }
            runChecked(core, frames, events, count);
            break;
        }
        case 1:
            core.setParameterValue(0, in.rawFloat());
            break;
        case 2:
            core.storeSetting(int(in.byte()) - 1, in.rawFloat());
            break;
        case 3: {
            const int key = int(int8_t(in.byte())) + 64;
            const bool on = (in.byte() & 1) != 0;
            core.postNote(key, on, in.rawFloat(), in.byte() & 7);
            break;
        }
        default: // a whole block of silence with no events
            runChecked(core, in.byte(), nullptr, 3);
            break;
        }
    }
    // Back to silence with the settings at their defaults for the next input.
    for (int i = 0; i < wenola::kSettingCount; ++i)
        core.storeSetting(i, wenola::settingInfo(i).defaultValue);
    const wenola::MidiInput stop[2] = {{0, 3, {0xB0, 64, 0, 0}, nullptr}, {0, 3, {0xB0, 120, 0, 0}, nullptr}};
    framesLeft = 1;
    runChecked(core, 1, stop, 2);
    return 0;
}
