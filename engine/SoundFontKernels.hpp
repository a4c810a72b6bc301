// The per-sample part of the whole SoundFont model's voice, in one pass over a stretch: the
// sample read at the voice's pitch with four-point (Catmull-Rom) interpolation in single
// precision, the resonant low-pass, the gain moving linearly across the stretch, and the pan
// gains into the bus, the last three in double precision. The reads that neither meet the
// sample's first value nor reach the loop's or the sample's end run in a kernel without a branch
// per sample (AVX2, eight reads gathered and interpolated to a vector, where the processor has
// it); the few around those places read each value through the loop.
#pragma once

namespace wenola {

struct SoundFontVoice;
struct Voice;

// Where a stretch of a voice goes and at what level: the gain of its sample j (from 0) is
// from + change x (first + j); leftGain and rightGain are the pan gains times the scale of 16-bit
// samples (a side whose gain is 0 is not touched: a stereo pair's voices are panned hard); left
// and right the bus's sums from the stretch's first sample on.
struct SoundFontMix {
    double from = 0.0, change = 0.0;
    int first = 1;
    double leftGain = 0.0, rightGain = 0.0;
    double* left = nullptr;
    double* right = nullptr;
};

// Adds up to count samples of the voice (its read position, step and low-pass in s; its sample
// and loop in v) into mix and moves the read position and the filter on. Returns how many it
// played: all of them, or fewer when the sample ran out (ended is then true, and the sample
// the end was found after counts as played). wide: the AVX2 kernel (see processorHasAvx2); the
// other computes the same sums to the last bits of rounding. Audio thread.
int playSoundFontStretch(SoundFontVoice& s, const Voice& v, int count, const SoundFontMix& mix, bool wide,
                         bool& ended) noexcept;

// Works out the low-pass's response (SoundFontVoice::response) from its recursion's a1 and a2,
// after they changed. Audio thread.
void setSoundFontFilterResponse(SoundFontVoice& s) noexcept;

} // namespace wenola
