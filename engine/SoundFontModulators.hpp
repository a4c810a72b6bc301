// The modulators of the SoundFont voice model: each maps its source and its amount source to
// -1 .. 1 (or 0 .. 1) by direction, polarity and curve, multiplies them by its amount, and adds
// the product (or its absolute value) to its destination generator. A voice sums them at its
// start and again when a controller they read moves.
#pragma once

#include "banks/Bank.hpp"

#include <cstdint>

namespace wenola {

struct ControllerState;

// What a note's modulator sources read.
struct ModulatorInputs {
    const ControllerState* controllers = nullptr;
    int key = 60;
    int velocity = 100;
    int polyPressure = 0;
};

// A source operator's value for the inputs: its raw value in 0 .. 1 (7-bit values and the key
// over 128, the pitch wheel over 16384, the wheel's sensitivity in cents over 12700, so the
// default pitch wheel modulator bends by exactly the range the registered parameter set), then
// its direction, curve and polarity. A bipolar concave or convex source is the curve mirrored
// about the middle (FluidSynth's reading). No source, or one unknown, is 0 unipolar, 1 as an
// amount source.
double modulatorSourceValue(uint16_t source, const ModulatorInputs& inputs, bool amountSource) noexcept;

// One modulator's contribution to its destination.
double modulatorValue(const SoundModulator& modulator, const ModulatorInputs& inputs) noexcept;

// The sum added to each generator by the zone's modulators (sf2::defaultModulators with the
// zone's changes, see Zone::modulators), written into offsets[0 .. sf2::generatorCount).
void sumModulators(const Zone& zone, const ModulatorInputs& inputs, double* offsets) noexcept;

} // namespace wenola
