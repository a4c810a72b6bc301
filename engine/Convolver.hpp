// Zero-latency stereo convolution: the first 512 taps directly, the rest by uniformly
// partitioned overlap-save with 1024-point FFTs and a frequency-domain delay line.
#pragma once

#include <cstddef>
#include <vector>

namespace wenola {

class Convolver {
public:
    static constexpr int kBlock = 512;
    static constexpr int kFftSize = 1024;

    Convolver() = default;
    ~Convolver();
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // Set-up (allocates, one 1024-point transform per partition for both channels): only the
    // first min(leftLength, rightLength) samples of each response are used, multiplied by
    // scale. Loading again starts from silence. Any thread but audio.
    void load(const float* left, size_t leftLength, const float* right, size_t rightLength,
              float scale);

    // One input sample per channel in, one output sample out, no delay; silence before the
    // first load. Audio thread.
    void step(double inLeft, double inRight, float& outLeft, float& outRight) noexcept;

    bool hasResponse() const noexcept { return hasResponse_; }
    int partitionCount() const noexcept { return partitions_; }

private:
    // Spectra keep bins 0..512 of each slot at slot * kBinStride, real and imaginary parts in
    // separate arrays so the multiply-accumulate over partitions runs as plain vector loops.
    static constexpr int kBins = kBlock + 1;
    static constexpr int kBinStride = 516;

    struct Spectra {
        double* re = nullptr; // P slots of kBinStride values, inside spectraMemory_
        double* im = nullptr;
    };

    void fillTables();
    void fft(double* re, double* im, bool inverse) const noexcept;
    // Forward transform of the work buffers holding left (real) and right (imaginary) signals;
    // the two real spectra go to slot `slot` of `left` and `right`.
    void forwardPair(Spectra& left, Spectra& right, int slot) noexcept;
    void accumulate(const Spectra& partitions, const Spectra& history, double* accRe,
                    double* accIm) const noexcept;
    void blockStep() noexcept;

    bool hasResponse_ = false;
    bool headActive_ = false;
    int partitions_ = 0;
    int fftSize_ = 0;
    int historySlot_ = 0;
    int blockPosition_ = 0;
    int headWrite_ = 0;
    std::vector<double> cosTable_, sinTable_; // cos(2 pi i / 1024), -sin(2 pi i / 1024)
    std::vector<int> bitReverse_;
    std::vector<float> headTapsLeft_, headTapsRight_;
    // Each input is written twice, 512 apart, so the 512 newest inputs are always contiguous
    // from headWrite_ onward, newest first.
    std::vector<float> headHistoryLeft_, headHistoryRight_;
    std::vector<float> blockOutLeft_, blockOutRight_;
    // One block holds the eight spectra arrays (partitions and history, left and right, real and
    // imaginary): 30 MB for a 10 s response, so it comes from the platform's large-buffer memory.
    void* spectraMemory_ = nullptr;
    size_t spectraBytes_ = 0;
    Spectra partitionLeft_, partitionRight_;
    Spectra historyLeft_, historyRight_;
    std::vector<double> inputLeft_, inputRight_; // previous block, then the current one
    std::vector<double> workRe_, workIm_;
    std::vector<double> accLeftRe_, accLeftIm_, accRightRe_, accRightIm_;
};

} // namespace wenola
