// One MIDI event as the test-only event probe reports it (see plugin/ProbeEvents.hpp): shared by
// the probe build of the plug-in and the test host that reads it through wenolaProbeEvents.
#pragma once

#include <cstdint>

extern "C" {
struct WenolaProbeEvent {
    uint32_t block;
    uint32_t frame;
    uint32_t size;
    uint8_t data[4];
};
}
