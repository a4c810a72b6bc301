// Test-only observation point: a build of the plug-in compiled with WENOLA_EVENT_PROBE (the
// bundle WenolaSF2Probe.vst3, never installed) records every MIDI event run() receives, in order,
// and exports a C function through which a test host copies them out:
//
//   struct WenolaProbeEvent { uint32_t block; uint32_t frame; uint32_t size; uint8_t data[4]; };
//   extern "C" uint32_t wenolaProbeEvents(WenolaProbeEvent* out, uint32_t capacity);
//
// `block` counts the run() calls of the module (from 0), `frame` is the event's frame inside its
// block, `size` the number of MIDI bytes and `data` the first four bytes. wenolaProbeEvents copies
// at most `capacity` of the events recorded since its previous call, oldest first, forgets all of
// them and returns how many it copied. Call it between process calls, never during one. The record
// holds kProbeCapacity events; events beyond that are dropped until the next read.
#pragma once

#include "DistrhoPlugin.hpp"
#include "plugin/ProbeEvent.hpp"

#include <cstdint>

namespace wenola {

constexpr uint32_t kProbeCapacity = 4096;

// Audio thread: records one block's events; no allocation, no lock.
void recordProbeBlock(const DISTRHO::MidiEvent* events, uint32_t count) noexcept;

} // namespace wenola
