// Zero-latency stereo convolution with partitions that grow: the first 64 taps directly, then
// levels of uniformly partitioned overlap-save whose block sizes grow fourfold (64, 256, 1024,
// 4096, 16384). The work of each level's block is spread over the blocks of the smallest level,
// so no 64-sample stretch pays for a whole large transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wenola {

bool processorHasAvx2() noexcept; // engine/Voice.hpp

// Another convolution algorithm that can take a convolver's place, so a test can render the whole
// engine with it and compare. The plug-in never sets one.
class ConvolutionStandIn {
public:
    virtual void step(double inLeft, double inRight, float& outLeft, float& outRight) noexcept = 0;

protected:
    ~ConvolutionStandIn() = default;
};

class Convolver;

// The partitioned spectra of one stereo impulse response with the tables of their transforms:
// made once, read by every convolver that plays the response (they share it; nothing changes it
// after make).
class ConvolverResponse {
public:
    static constexpr int kHeadLength = 64; // taps computed directly; also the smallest block
    static constexpr int kLevelCount = 5;
    static constexpr int kLargestBlock = kHeadLength << (2 * (kLevelCount - 1)); // 16384

    // Only the first min(leftLength, rightLength) samples of each response are used, multiplied
    // by scale. Allocates (one transform per partition for both channels). Any thread but audio.
    static std::shared_ptr<const ConvolverResponse> make(const float* left, size_t leftLength,
                                                         const float* right, size_t rightLength, float scale);
    ~ConvolverResponse();
    ConvolverResponse(const ConvolverResponse&) = delete;
    ConvolverResponse& operator=(const ConvolverResponse&) = delete;

    int partitionCount() const noexcept;
    int levelCount() const noexcept { return levels_; }
    // The response's bytes (spectra and tables). Any thread.
    size_t bytes() const noexcept { return memoryBytes_; }

    // One channel's spectra of one level: bins 0..N-1 of a 2N-point transform in bit-reversed
    // order, real and imaginary parts apart; slot 0 holds bin 0, whose imaginary slot holds the
    // real bin N (both bins are real).
    struct Spectrum {
        float* re = nullptr;
        float* im = nullptr;
    };
    // A level of block size N covers taps [offset, offset + P N) with P partitions. The job of a
    // block that ends at time T runs in `ticks` slices at T, T + 64, ...; its output starts at
    // T - N + offset, which is never earlier than its last slice.
    struct Level {
        int blockSize = 0;  // N
        int fftBits = 0;    // log2(2N)
        int offset = 0;     // first tap
        int partitions = 0; // P
        int ticks = 1;      // N / 64
        int budget = 0;     // work units per slice
        bool active = false;
        Spectrum response[2]; // P slots of N bins, per channel, the transform's 1 / 2N folded in
        std::vector<unsigned char> silent; // partition k is all zero
    };

private:
    friend class Convolver;
    ConvolverResponse() = default;

    bool headActive_ = false;
    float headTaps_[2][kHeadLength] = {};
    int levels_ = 0;
    Level level_[kLevelCount];
    int largestBlock_ = kHeadLength;
    // Twiddles e^(-i pi m / h) for m < h, the table of half-size h at offset h - 1.
    float* twiddleRe_ = nullptr;
    float* twiddleIm_ = nullptr;
    float* narrowTwiddles_ = nullptr; // the three narrowest stages' twiddles by vector lane
    // The spectra and twiddles live in one zero-filled block from the platform's large-buffer
    // memory: about 16 bytes per tap.
    void* memory_ = nullptr;
    size_t memoryBytes_ = 0;
};

class Convolver {
public:
    static constexpr int kHeadLength = ConvolverResponse::kHeadLength;
    static constexpr int kLevelCount = ConvolverResponse::kLevelCount;
    static constexpr int kLargestBlock = ConvolverResponse::kLargestBlock;

    Convolver() = default;
    ~Convolver();
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // Set-up (allocates): makes the response (see ConvolverResponse::make) and plays it.
    // Loading again starts from silence. Any thread but audio.
    void load(const float* left, size_t leftLength, const float* right, size_t rightLength,
              float scale);
    // Set-up (allocates the state of the convolution, about 16 bytes per tap): plays a response
    // made before, shared with whoever else plays it; null plays silence. Loading again starts
    // from silence. Any thread but audio.
    void load(std::shared_ptr<const ConvolverResponse> response);

    // One input sample per channel in, one output sample out, no delay; silence before the
    // first load. Audio thread.
    void step(double inLeft, double inRight, float& outLeft, float& outRight) noexcept;

    // Forgets every input taken, keeping the response: the state load leaves. Audio thread.
    void clear() noexcept;
    bool hasResponse() const noexcept { return shape_ != nullptr; }
    const std::shared_ptr<const ConvolverResponse>& response() const noexcept { return response_; }
    // While set, step hands every sample to it instead (tests only; see ConvolutionStandIn).
    ConvolutionStandIn* standIn = nullptr;
    // The transforms and products use AVX2 where the processor has it; either way the numbers
    // are the same, and a test may choose to compare.
    bool wideVectors = processorHasAvx2();
    // Partitions over all levels, silent ones included.
    int partitionCount() const noexcept { return shape_ != nullptr ? shape_->partitionCount() : 0; }
    // Levels that hold a partition (0..kLevelCount); level i has blocks of 64 x 4^i samples.
    int levelCount() const noexcept { return shape_ != nullptr ? shape_->levelCount() : 0; }

private:
    using Spectrum = ConvolverResponse::Spectrum;
    using Shape = ConvolverResponse::Level;

    // The running state of one level: the input spectra, the sum, the transform's work arrays
    // and the job in progress.
    struct Level {
        Spectrum history[2], sum[2]; // P and 1 slots of N bins, per channel
        float* workRe = nullptr;     // 2N
        float* workIm = nullptr;
        int newestSlot = 0;
        // The running job: window end time, phase and units done within it.
        uint64_t jobEnd = 0;
        int phase = 0;
        int phaseDone = 0;
        bool running = false;
    };

    void runPhase(const Shape& shape, Level& level, int phase, int from, int to) noexcept;
    void work(const Shape& shape, Level& level, int units) noexcept;
    void tick() noexcept;

    std::shared_ptr<const ConvolverResponse> response_;
    const ConvolverResponse* shape_ = nullptr; // response_.get(), for the audio thread
    int levels_ = 0;
    uint64_t clock_ = 0; // inputs taken since the load
    size_t ringMask_ = 0;
    Level level_[kLevelCount];
    // Each input is written twice, 64 apart, so the 64 newest are contiguous from headWrite_.
    float headHistory_[2][2 * kHeadLength] = {};
    int headWrite_ = 0;
    // Inputs by time and the outputs the levels have added ahead of time, as rings of
    // ringMask_ + 1 samples per channel.
    float* input_[2] = {};
    float* output_[2] = {};
    // Every float array of the state lives in one zero-filled block from the platform's
    // large-buffer memory: about 16 bytes per tap.
    void* memory_ = nullptr;
    size_t memoryBytes_ = 0;
};

} // namespace wenola
