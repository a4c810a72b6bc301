// The convolver as it was before the partitions grew: the first 512 taps directly, the rest by
// uniformly partitioned overlap-save with 1024-point double transforms. Kept for the tests as the
// reference a long response is compared against.
#pragma once

#include "common/Numbers.hpp"
#include "engine/Convolver.hpp"
#include "platform/Platform.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

namespace wenola::test {

class ReferenceConvolver final : public ConvolutionStandIn {
public:
    static constexpr int kBlock = 512;
    static constexpr int kFftSize = 1024;

    ReferenceConvolver() = default;
    ~ReferenceConvolver();
    ReferenceConvolver(const ReferenceConvolver&) = delete;
    ReferenceConvolver& operator=(const ReferenceConvolver&) = delete;

    // Set-up (allocates, one 1024-point transform per partition for both channels): only the
    // first min(leftLength, rightLength) samples of each response are used, multiplied by
    // scale. Loading again starts from silence. Any thread but audio.
    void load(const float* left, size_t leftLength, const float* right, size_t rightLength,
              float scale);

    // One input sample per channel in, one output sample out, no delay; silence before the
    // first load. Audio thread.
    void step(double inLeft, double inRight, float& outLeft, float& outRight) noexcept override;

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

namespace reference {

constexpr int kFftBits = 10;

inline float headSum(const float* taps, const float* history) noexcept
{
    float total = 0.0f;
    for (int i = 0; i < ReferenceConvolver::kBlock; ++i)
        total += taps[i] * history[i];
    return total;
}

// Runs over the whole padded slot: a fixed count that is a multiple of the vector width lets the
// compiler vectorise without a remainder loop; the padding bins are zero and stay zero.
template <int count>
inline void multiplyAccumulate(const double* __restrict hr, const double* __restrict hi,
                        const double* __restrict xr, const double* __restrict xi,
                        double* __restrict ar, double* __restrict ai) noexcept
{
    for (int b = 0; b < count; ++b) {
        ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
        ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
    }
}

} // namespace reference

inline ReferenceConvolver::~ReferenceConvolver()
{
    platform::releaseLargeBuffer(spectraMemory_, spectraBytes_);
}

inline void ReferenceConvolver::fillTables()
{
    fftSize_ = kFftSize;
    cosTable_.resize(kFftSize / 2);
    sinTable_.resize(kFftSize / 2);
    for (int i = 0; i < kFftSize / 2; ++i) {
        cosTable_[static_cast<size_t>(i)] = std::cos(2.0 * kPi * i / kFftSize);
        sinTable_[static_cast<size_t>(i)] = -std::sin(2.0 * kPi * i / kFftSize);
    }
    bitReverse_.resize(kFftSize);
    for (int i = 0; i < kFftSize; ++i) {
        int r = 0;
        for (int bit = 0; bit < reference::kFftBits; ++bit)
            r |= ((i >> bit) & 1) << (reference::kFftBits - 1 - bit);
        bitReverse_[static_cast<size_t>(i)] = r;
    }
}

// In-place radix-2 transform of 1024 points, twiddles e^(-2 pi i m / 1024) (conjugated for the
// inverse), without scaling.
inline void ReferenceConvolver::fft(double* re, double* im, bool inverse) const noexcept
{
    for (int i = 0; i < kFftSize; ++i) {
        const int j = bitReverse_[static_cast<size_t>(i)];
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const double sineSign = inverse ? -1.0 : 1.0;
    for (int half = 1; half < kFftSize; half *= 2) {
        const int tableStep = kFftSize / (2 * half);
        for (int start = 0; start < kFftSize; start += 2 * half) {
            for (int m = 0; m < half; ++m) {
                const double wr = cosTable_[static_cast<size_t>(m * tableStep)];
                const double wi = sineSign * sinTable_[static_cast<size_t>(m * tableStep)];
                const int a = start + m, b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

// One complex transform carries both real channels: with Z the transform of left + i right,
// left[k] = (Z[k] + conj Z[N-k]) / 2 and right[k] = (Z[k] - conj Z[N-k]) / 2i.
inline void ReferenceConvolver::forwardPair(Spectra& left, Spectra& right, int slot) noexcept
{
    double* re = workRe_.data();
    double* im = workIm_.data();
    fft(re, im, false);
    const size_t base = static_cast<size_t>(slot) * kBinStride;
    for (int k = 0; k < kBins; ++k) {
        const int mirror = (kFftSize - k) & (kFftSize - 1);
        const double a = re[k], b = im[k], c = re[mirror], d = im[mirror];
        left.re[base + static_cast<size_t>(k)] = 0.5 * (a + c);
        left.im[base + static_cast<size_t>(k)] = 0.5 * (b - d);
        right.re[base + static_cast<size_t>(k)] = 0.5 * (b + d);
        right.im[base + static_cast<size_t>(k)] = 0.5 * (c - a);
    }
}

inline void ReferenceConvolver::load(const float* left, size_t leftLength, const float* right, size_t rightLength,
                     float scale)
{
    if (fftSize_ == 0)
        fillTables();
    const size_t n = std::min(leftLength, rightLength);
    auto tap = [&](const float* response, size_t i) {
        return i < n ? response[i] * scale : 0.0f;
    };

    headTapsLeft_.assign(kBlock, 0.0f);
    headTapsRight_.assign(kBlock, 0.0f);
    headActive_ = false;
    for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i) {
        headTapsLeft_[i] = tap(left, i);
        headTapsRight_[i] = tap(right, i);
        headActive_ = headActive_ || headTapsLeft_[i] != 0.0f || headTapsRight_[i] != 0.0f;
    }

    partitions_ = n < 1025 ? 1 : static_cast<int>((n - 1) / kBlock);
    const size_t spectraSize = static_cast<size_t>(partitions_) * kBinStride;
    platform::releaseLargeBuffer(spectraMemory_, spectraBytes_);
    spectraBytes_ = 8 * spectraSize * sizeof(double);
    spectraMemory_ = platform::allocateLargeBuffer(spectraBytes_);
    if (spectraMemory_ == nullptr)
        throw std::bad_alloc();
    double* next = static_cast<double*>(spectraMemory_); // zero-filled
    for (Spectra* s : {&partitionLeft_, &partitionRight_, &historyLeft_, &historyRight_}) {
        s->re = next;
        s->im = next + spectraSize;
        next += 2 * spectraSize;
    }
    workRe_.assign(kFftSize, 0.0);
    workIm_.assign(kFftSize, 0.0);
    for (int k = 0; k < partitions_; ++k) {
        const size_t first = static_cast<size_t>(kBlock) + static_cast<size_t>(kBlock) * k;
        for (size_t i = 0; i < static_cast<size_t>(kFftSize); ++i) {
            const bool inPartition = i < static_cast<size_t>(kBlock);
            workRe_[i] = inPartition ? tap(left, first + i) : 0.0;
            workIm_[i] = inPartition ? tap(right, first + i) : 0.0;
        }
        forwardPair(partitionLeft_, partitionRight_, k);
    }

    headHistoryLeft_.assign(2 * kBlock, 0.0f);
    headHistoryRight_.assign(2 * kBlock, 0.0f);
    blockOutLeft_.assign(kBlock, 0.0f);
    blockOutRight_.assign(kBlock, 0.0f);
    inputLeft_.assign(kFftSize, 0.0);
    inputRight_.assign(kFftSize, 0.0);
    std::fill(workRe_.begin(), workRe_.end(), 0.0);
    std::fill(workIm_.begin(), workIm_.end(), 0.0);
    for (std::vector<double>* acc : {&accLeftRe_, &accLeftIm_, &accRightRe_, &accRightIm_})
        acc->assign(kBinStride, 0.0);
    blockPosition_ = 0;
    historySlot_ = 0;
    headWrite_ = 0;
    hasResponse_ = true;
}

inline void ReferenceConvolver::step(double inLeft, double inRight, float& outLeft, float& outRight) noexcept
{
    if (!hasResponse_) {
        outLeft = outRight = 0.0f;
        return;
    }
    const size_t pos = static_cast<size_t>(blockPosition_);
    inputLeft_[kBlock + pos] = inLeft;
    inputRight_[kBlock + pos] = inRight;
    float yL = blockOutLeft_[pos];
    float yR = blockOutRight_[pos];

    if (headActive_) {
        headWrite_ = headWrite_ == 0 ? kBlock - 1 : headWrite_ - 1;
        const size_t w = static_cast<size_t>(headWrite_);
        headHistoryLeft_[w] = headHistoryLeft_[w + kBlock] = static_cast<float>(inLeft);
        headHistoryRight_[w] = headHistoryRight_[w + kBlock] = static_cast<float>(inRight);
        yL += reference::headSum(headTapsLeft_.data(), headHistoryLeft_.data() + w);
        yR += reference::headSum(headTapsRight_.data(), headHistoryRight_.data() + w);
    }
    outLeft = yL;
    outRight = yR;

    if (++blockPosition_ == kBlock) {
        blockPosition_ = 0;
        blockStep();
    }
}

inline void ReferenceConvolver::accumulate(const Spectra& partitions, const Spectra& history, double* accRe,
                           double* accIm) const noexcept
{
    std::fill(accRe, accRe + kBinStride, 0.0);
    std::fill(accIm, accIm + kBinStride, 0.0);
    // Partition k meets the input block of k blocks ago, at history slot (slot + k) mod P.
    auto historyOffset = [this](int k) {
        const int h = historySlot_ + k;
        return static_cast<size_t>(h >= partitions_ ? h - partitions_ : h) * kBinStride;
    };
    const double* hr = partitions.re;
    const double* hi = partitions.im;
    const double* xr = history.re;
    const double* xi = history.im;
    for (int k = 0; k < partitions_; ++k) {
        const size_t p = static_cast<size_t>(k) * kBinStride, x = historyOffset(k);
        reference::multiplyAccumulate<kBinStride>(hr + p, hi + p, xr + x, xi + x, accRe, accIm);
    }
}

inline void ReferenceConvolver::blockStep() noexcept
{
    historySlot_ = (historySlot_ + partitions_ - 1) % partitions_;

    for (int i = 0; i < kFftSize; ++i) {
        workRe_[static_cast<size_t>(i)] = inputLeft_[static_cast<size_t>(i)];
        workIm_[static_cast<size_t>(i)] = inputRight_[static_cast<size_t>(i)];
    }
    std::copy(inputLeft_.begin() + kBlock, inputLeft_.end(), inputLeft_.begin());
    std::copy(inputRight_.begin() + kBlock, inputRight_.end(), inputRight_.begin());
    forwardPair(historyLeft_, historyRight_, historySlot_);

    accumulate(partitionLeft_, historyLeft_, accLeftRe_.data(), accLeftIm_.data());
    accumulate(partitionRight_, historyRight_, accRightRe_.data(), accRightIm_.data());

    // The outputs are real: bins 0 and 512 carry no imaginary part, and the upper half of each
    // spectrum mirrors the lower. Both channels go back through one inverse transform as
    // left + i right.
    for (std::vector<double>* acc : {&accLeftIm_, &accRightIm_}) {
        (*acc)[0] = 0.0;
        (*acc)[kBlock] = 0.0;
    }
    for (int k = 0; k < kBins; ++k) {
        const size_t b = static_cast<size_t>(k);
        workRe_[b] = accLeftRe_[b] - accRightIm_[b];
        workIm_[b] = accLeftIm_[b] + accRightRe_[b];
    }
    for (int k = kBins; k < kFftSize; ++k) {
        const size_t m = static_cast<size_t>(kFftSize - k);
        workRe_[static_cast<size_t>(k)] = accLeftRe_[m] + accRightIm_[m];
        workIm_[static_cast<size_t>(k)] = accRightRe_[m] - accLeftIm_[m];
    }
    fft(workRe_.data(), workIm_.data(), true);
    for (int j = 0; j < kBlock; ++j) {
        const size_t t = static_cast<size_t>(kBlock + j);
        blockOutLeft_[static_cast<size_t>(j)] = static_cast<float>(workRe_[t] / kFftSize);
        blockOutRight_[static_cast<size_t>(j)] = static_cast<float>(workIm_[t] / kFftSize);
    }
}

} // namespace wenola::test
