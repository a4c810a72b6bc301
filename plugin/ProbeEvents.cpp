/*
 * Collects MIDI events in a fixed array during audio blocks and hands them out through a C
 * function. The recorder fills records first and then publishes their count with a release store;
 * the reader loads it with acquire, so it copies finished records only. Both sides also store the
 * count, which is why a read must not overlap a block.
 */
#include "plugin/ProbeEvents.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace wenola {

namespace {
WenolaProbeEvent probeEvents[kProbeCapacity];
std::atomic<uint32_t> probeCount{0};
uint32_t probeBlock = 0;
} // namespace

void recordProbeBlock(const DISTRHO::MidiEvent* events, uint32_t count) noexcept
{
    uint32_t used = probeCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count && used < kProbeCapacity; ++i, ++used) {
        WenolaProbeEvent& record = probeEvents[used];
        record.block = probeBlock;
        record.frame = events[i].frame;
        record.size = events[i].size;
        // The size decides where the bytes lie. A 2-byte message leaves data[2] and data[3] at 0.
        const uint8_t* bytes = events[i].size > DISTRHO::MidiEvent::kDataSize ? events[i].dataExt : events[i].data;
        std::memset(record.data, 0, sizeof(record.data));
        if (bytes != nullptr)
            std::memcpy(record.data, bytes, std::min<uint32_t>(events[i].size, sizeof(record.data)));
    }
    probeCount.store(used, std::memory_order_release);
    // Advances for blocks without events too, and reading never resets it.
    ++probeBlock;
}

} // namespace wenola

extern "C" __attribute__((visibility("default"))) uint32_t wenolaProbeEvents(WenolaProbeEvent* out, uint32_t capacity)
{
    const uint32_t recorded = wenola::probeCount.load(std::memory_order_acquire);
    const uint32_t copied = out == nullptr ? 0 : std::min(recorded, capacity);
    if (copied > 0)
        std::memcpy(out, wenola::probeEvents, sizeof(WenolaProbeEvent) * copied);
    wenola::probeCount.store(0, std::memory_order_release);
    return copied;
}
