// Zero-latency stereo convolution: the first 512 taps directly, the rest by uniformly
// partitioned overlap-save with 1024-point FFTs and a frequency-domain delay line.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace wenola {

class Convolver {
public:
    static constexpr int kBlock = 512;
    static constexpr int kFftSize = 1024;

    // Set-up (allocates, runs 2 * P FFTs): only the first min(leftLength, rightLength)
    // samples of each response are used, multiplied by scale. Any thread but audio.
    void load(const float* left, size_t leftLength, const float* right, size_t rightLength,
              float scale);

    // One input sample per channel in, one output sample out, no delay. Audio thread.
    void step(double inLeft, double inRight, float& outLeft, float& outRight) noexcept;

    bool hasResponse() const noexcept { return hasResponse_; }
    int partitionCount() const noexcept { return partitions_; }

private:
    // The implementation owns its tables, spectra, histories and work buffers; all are sized
    // by load and only indexed by step.
    bool hasResponse_ = false;
    int partitions_ = 0;
    // Implementation-defined members follow (tables, head taps and histories, partition spectra,
    // spectrum history, input buffers, block outputs, work buffers, accumulator, positions).
};

} // namespace wenola
