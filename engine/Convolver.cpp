#include "engine/Convolver.hpp"

#include "common/Numbers.hpp"
#include "engine/Voice.hpp"
#include "platform/Platform.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace wenola {

namespace {

constexpr int kTick = Convolver::kHeadLength; // the smallest block: every level works on this grid
constexpr int kHeadAccumulators = 8;
constexpr int kUnitAlignment = 64; // slices start and end on multiples of 64 work units
constexpr size_t kArrayAlignment = 16; // floats: every array starts on a 64-byte boundary

float headSum(const float* __restrict taps, const float* __restrict history) noexcept
{
    // Eight running sums keep the loop free of a serial dependency, so it vectorises.
    float sums[kHeadAccumulators] = {};
    for (int i = 0; i < Convolver::kHeadLength; i += kHeadAccumulators)
        for (int j = 0; j < kHeadAccumulators; ++j)
            sums[j] += taps[i + j] * history[i + j];
    float total = 0.0f;
    for (float s : sums)
        total += s;
    return total;
}

// The two loops the transforms and the spectra's products spend their time in. Each is compiled
// twice, for any x86-64 processor and for those with AVX2 (chosen at run time, as the voice
// kernels are): the same operations in the same order on wider vectors, so the same numbers.
__attribute__((always_inline)) inline void multiplyAccumulateBody(
    const float* __restrict hr, const float* __restrict hi, const float* __restrict xr,
    const float* __restrict xi, float* __restrict ar, float* __restrict ai, int count) noexcept
{
    for (int b = 0; b < count; ++b) {
        ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
        ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
    }
}

// A decimation-in-time butterfly: b times the twiddle is added to and taken from a.
__attribute__((always_inline)) inline void butterfliesBody(float* __restrict ar, float* __restrict ai,
                                                           float* __restrict br, float* __restrict bi,
                                                           const float* __restrict wr,
                                                           const float* __restrict wi, int count) noexcept
{
    for (int k = 0; k < count; ++k) {
        const float tr = br[k] * wr[k] - bi[k] * wi[k];
        const float ti = br[k] * wi[k] + bi[k] * wr[k];
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] += tr;
        ai[k] += ti;
    }
}

// A decimation-in-frequency butterfly: a becomes a + b, b the difference times the twiddle.
__attribute__((always_inline)) inline void frequencyButterfliesBody(float* __restrict ar, float* __restrict ai,
                                                                    float* __restrict br, float* __restrict bi,
                                                                    const float* __restrict wr,
                                                                    const float* __restrict wi, int count) noexcept
{
    for (int k = 0; k < count; ++k) {
        const float dr = ar[k] - br[k];
        const float di = ai[k] - bi[k];
        ar[k] += br[k];
        ai[k] += bi[k];
        br[k] = dr * wr[k] - di * wi[k];
        bi[k] = dr * wi[k] + di * wr[k];
    }
}

void multiplyAccumulate(const float* hr, const float* hi, const float* xr, const float* xi, float* ar,
                        float* ai, int count) noexcept
{
    multiplyAccumulateBody(hr, hi, xr, xi, ar, ai, count);
}

__attribute__((target("avx2"))) void multiplyAccumulateWide(const float* hr, const float* hi, const float* xr,
                                                            const float* xi, float* ar, float* ai,
                                                            int count) noexcept
{
    multiplyAccumulateBody(hr, hi, xr, xi, ar, ai, count);
}

using Butterflies = void (*)(float*, float*, float*, float*, const float*, const float*, int) noexcept;

void butterflies(float* ar, float* ai, float* br, float* bi, const float* wr, const float* wi, int count) noexcept
{
    butterfliesBody(ar, ai, br, bi, wr, wi, count);
}

__attribute__((target("avx2"))) void butterfliesWide(float* ar, float* ai, float* br, float* bi, const float* wr,
                                                     const float* wi, int count) noexcept
{
    butterfliesBody(ar, ai, br, bi, wr, wi, count);
}

void frequencyButterflies(float* ar, float* ai, float* br, float* bi, const float* wr, const float* wi,
                          int count) noexcept
{
    frequencyButterfliesBody(ar, ai, br, bi, wr, wi, count);
}

__attribute__((target("avx2"))) void frequencyButterfliesWide(float* ar, float* ai, float* br, float* bi,
                                                              const float* wr, const float* wi, int count) noexcept
{
    frequencyButterfliesBody(ar, ai, br, bi, wr, wi, count);
}

// The transforms need no reordering: the forward one decimates in frequency (signal in natural
// order, spectrum out in bit-reversed order), the inverse one in time (bit-reversed in, natural
// out), and everything between works on the bit-reversed spectrum.
enum class Decimation { kFrequency, kTime };

// Butterflies [from, to) of one radix-2 stage whose pairs lie `half` apart; butterfly u pairs
// index (u div half) 2 half + (u mod half) with the one `half` above it, with twiddle u mod half
// of the table for `half`. The narrowest stages run their butterflies one by one, inline.
template <Decimation kDecimation>
void fftStage(float* re, float* im, int half, const float* wr, const float* wi, int from, int to,
              bool wide) noexcept
{
    constexpr bool kInFrequency = kDecimation == Decimation::kFrequency;
    if (half < 4) {
        for (int u = from; u < to; ++u) {
            const int m = u & (half - 1);
            const int a = (u - m) * 2 + m;
            if constexpr (kInFrequency)
                frequencyButterfliesBody(re + a, im + a, re + a + half, im + a + half, wr + m, wi + m, 1);
            else
                butterfliesBody(re + a, im + a, re + a + half, im + a + half, wr + m, wi + m, 1);
        }
        return;
    }
    const Butterflies run = kInFrequency ? (wide && half >= 8 ? frequencyButterfliesWide : frequencyButterflies)
                                         : (wide && half >= 8 ? butterfliesWide : butterflies);
    while (from < to) {
        const int group = from / half;
        const int m = from - group * half;
        const int count = std::min(half - m, to - from);
        const int a = group * 2 * half + m;
        run(re + a, im + a, re + a + half, im + a + half, wr + m, wi + m, count);
        from += count;
    }
}

// Where a spectrum in bit-reversed order keeps the mirror bin (2N - k) of the bin at position p:
// positions 0 and 1 hold the real bins 0 and N, their own mirrors; within each octave of
// positions [2^j, 2^(j+1)) the mirrors run backwards.
inline int mirrorPosition(int p) noexcept
{
    if (p < 2)
        return p;
    const int octave = 1 << (31 - __builtin_clz(static_cast<unsigned>(p)));
    return 3 * octave - 1 - p;
}

size_t padded(size_t floats) { return (floats + kArrayAlignment - 1) / kArrayAlignment * kArrayAlignment; }

// Hands out the arrays of one zero-filled block, each on a 64-byte boundary.
struct ArrayCarver {
    float* next;
    float* take(size_t count)
    {
        float* p = next;
        next += padded(count);
        return p;
    }
};

void* allocateZeroed(size_t bytes)
{
    void* memory = platform::allocateLargeBuffer(bytes);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// With Z the transform of left + i right: left[k] = (Z[k] + conj Z[2N-k]) / 2 and
// right[k] = (Z[k] - conj Z[2N-k]) / 2i. Z in bit-reversed order holds the bins k < N at the
// even positions, bin k's at 2q; slots q [from, to) of the two channels' spectra (bit-reversed
// order of N) are filled, times scale, with slot 0's imaginary part holding the real bin N.
void splitChannels(const float* re, const float* im, int from, int to, float scale, float* leftRe,
                   float* leftIm, float* rightRe, float* rightIm) noexcept
{
    for (int q = from; q < to; ++q) {
        const int p = 2 * q;
        const int mirror = mirrorPosition(p);
        const float a = re[p], b = im[p], c = re[mirror], d = im[mirror];
        leftRe[q] = 0.5f * (a + c) * scale;
        leftIm[q] = 0.5f * (b - d) * scale;
        rightRe[q] = 0.5f * (b + d) * scale;
        rightIm[q] = 0.5f * (c - a) * scale;
    }
    if (from == 0) {
        leftIm[0] = re[1] * scale; // bin N, real like bin 0
        rightIm[0] = im[1] * scale;
    }
}

// A job: gather the window, the forward stages, split into the two channels' spectra,
// multiply-accumulate over the partitions, gather the sum (both channels as one complex
// spectrum, real and imaginary swapped so the stages of a forward transform run the inverse),
// the inverse stages, and add the block's output into the output rings.
int phaseCount(const ConvolverResponse::Level& level) noexcept { return 2 * level.fftBits + 5; }

int phaseUnits(const ConvolverResponse::Level& level, int phase) noexcept
{
    const int n = level.blockSize, bits = level.fftBits;
    if (phase == 0 || phase == bits + 3)
        return 2 * n;
    if (phase == bits + 2)
        return level.partitions * n;
    return n; // stages, split, output
}

} // namespace

ConvolverResponse::~ConvolverResponse()
{
    platform::releaseLargeBuffer(memory_, memoryBytes_);
}

int ConvolverResponse::partitionCount() const noexcept
{
    int total = 0;
    for (int i = 0; i < levels_; ++i)
        total += level_[i].partitions;
    return total;
}

std::shared_ptr<const ConvolverResponse> ConvolverResponse::make(const float* left, size_t leftLength,
                                                                 const float* right, size_t rightLength, float scale)
{
    std::shared_ptr<ConvolverResponse> made(new ConvolverResponse());
    ConvolverResponse& r = *made;
    const size_t n = std::min(leftLength, rightLength);
    const float* response[2] = {left, right};
    auto tap = [&](int ch, size_t i) { return i < n ? response[ch][i] * scale : 0.0f; };

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kHeadLength; ++i) {
            r.headTaps_[ch][i] = tap(ch, static_cast<size_t>(i));
            r.headActive_ = r.headActive_ || r.headTaps_[ch][i] != 0.0f;
        }

    // Level i: blocks of 64 x 4^i from tap 2N (64 for the first level, whose job runs whole at
    // its block's end) up to where the next level starts; the last one runs to the end.
    for (int i = 0; i < kLevelCount; ++i) {
        Level& level = r.level_[i];
        const int blockSize = kHeadLength << (2 * i);
        const size_t offset = i == 0 ? static_cast<size_t>(kHeadLength) : 2 * static_cast<size_t>(blockSize);
        if (offset >= n)
            break;
        const size_t end = i == kLevelCount - 1 ? n : std::min(n, 8 * static_cast<size_t>(blockSize));
        level.blockSize = blockSize;
        level.fftBits = 1 + static_cast<int>(std::log2(blockSize) + 0.5);
        level.offset = static_cast<int>(offset);
        level.partitions = static_cast<int>((end - offset + blockSize - 1) / blockSize);
        level.ticks = blockSize / kTick;
        r.levels_ = i + 1;
    }

    // One block for every array: the spectra, the twiddles and one pair of work arrays.
    const int largest = r.levels_ > 0 ? r.level_[r.levels_ - 1].blockSize : kTick;
    r.largestBlock_ = largest;
    size_t floats = 4 * padded(2 * static_cast<size_t>(largest));
    for (int i = 0; i < r.levels_; ++i)
        floats += 4 * padded(static_cast<size_t>(r.level_[i].partitions) * r.level_[i].blockSize);
    r.memoryBytes_ = floats * sizeof(float);
    r.memory_ = allocateZeroed(r.memoryBytes_);
    ArrayCarver carver{static_cast<float*>(r.memory_)};
    r.twiddleRe_ = carver.take(2 * static_cast<size_t>(largest));
    r.twiddleIm_ = carver.take(2 * static_cast<size_t>(largest));
    for (int half = 1; half <= largest; half *= 2)
        for (int m = 0; m < half; ++m) {
            r.twiddleRe_[half - 1 + m] = static_cast<float>(std::cos(kPi * m / half));
            r.twiddleIm_[half - 1 + m] = static_cast<float>(-std::sin(kPi * m / half));
        }
    float* workRe = carver.take(2 * static_cast<size_t>(largest));
    float* workIm = carver.take(2 * static_cast<size_t>(largest));

    for (int i = 0; i < r.levels_; ++i) {
        Level& level = r.level_[i];
        const int blockSize = level.blockSize;
        const size_t slots = static_cast<size_t>(level.partitions) * blockSize;
        for (int ch = 0; ch < 2; ++ch) {
            level.response[ch].re = carver.take(slots);
            level.response[ch].im = carver.take(slots);
        }
        // Each partition goes through the forward transform the jobs use (both channels as one
        // complex signal), then is split into the channels' spectra with the transform's 1 / 2N.
        level.silent.assign(static_cast<size_t>(level.partitions), 1);
        const float inverseScale = 1.0f / static_cast<float>(2 * blockSize);
        for (int k = 0; k < level.partitions; ++k) {
            const size_t first = static_cast<size_t>(level.offset) + static_cast<size_t>(k) * blockSize;
            bool silent = true;
            for (int j = 0; j < 2 * blockSize; ++j) {
                const float l = j < blockSize ? tap(0, first + j) : 0.0f;
                const float rr = j < blockSize ? tap(1, first + j) : 0.0f;
                workRe[j] = l;
                workIm[j] = rr;
                silent = silent && l == 0.0f && rr == 0.0f;
            }
            level.silent[static_cast<size_t>(k)] = silent ? 1 : 0;
            level.active = level.active || !silent;
            for (int half = blockSize; half >= 1; half /= 2)
                fftStage<Decimation::kFrequency>(workRe, workIm, half, r.twiddleRe_ + half - 1, r.twiddleIm_ + half - 1, 0,
                         blockSize, processorHasAvx2());
            const size_t at = static_cast<size_t>(k) * blockSize;
            splitChannels(workRe, workIm, 0, blockSize, inverseScale, level.response[0].re + at,
                          level.response[0].im + at, level.response[1].re + at, level.response[1].im + at);
        }

        int total = 0;
        for (int phase = 0; phase < phaseCount(level); ++phase)
            total += phaseUnits(level, phase);
        const int perTick = (total + level.ticks - 1) / level.ticks;
        level.budget = (perTick + kUnitAlignment - 1) / kUnitAlignment * kUnitAlignment;
    }
    return made;
}

Convolver::~Convolver()
{
    platform::releaseLargeBuffer(memory_, memoryBytes_);
}

void Convolver::runPhase(const Shape& shape, Level& level, int phase, int from, int to) noexcept
{
    const ConvolverResponse& r = *shape_;
    const int n = shape.blockSize, bits = shape.fftBits;
    const int fftSize = 2 * n;
    float* re = level.workRe;
    float* im = level.workIm;
    const auto forwardStage = [&](int half) {
        fftStage<Decimation::kFrequency>(re, im, half, r.twiddleRe_ + half - 1, r.twiddleIm_ + half - 1, from, to,
                                         wideVectors);
    };
    const auto inverseStage = [&](int half) {
        fftStage<Decimation::kTime>(re, im, half, r.twiddleRe_ + half - 1, r.twiddleIm_ + half - 1, from, to,
                                    wideVectors);
    };

    if (phase == 0) {
        // In runs that stop where the ring wraps.
        const uint64_t first = level.jobEnd - static_cast<uint64_t>(fftSize);
        while (from < to) {
            const size_t t = static_cast<size_t>(first + static_cast<uint64_t>(from)) & ringMask_;
            const int run = static_cast<int>(std::min<size_t>(static_cast<size_t>(to - from), ringMask_ + 1 - t));
            std::copy(input_[0] + t, input_[0] + t + run, re + from);
            std::copy(input_[1] + t, input_[1] + t + run, im + from);
            from += run;
        }
    } else if (phase <= bits) {
        forwardStage(1 << (bits - phase));
    } else if (phase == bits + 1) {
        const size_t slot = static_cast<size_t>(level.newestSlot) * static_cast<size_t>(n);
        splitChannels(re, im, from, to, 1.0f, level.history[0].re + slot, level.history[0].im + slot,
                      level.history[1].re + slot, level.history[1].im + slot);
        for (int ch = 0; ch < 2; ++ch) {
            std::fill(level.sum[ch].re + from, level.sum[ch].re + to, 0.0f);
            std::fill(level.sum[ch].im + from, level.sum[ch].im + to, 0.0f);
        }
    } else if (phase == bits + 2) {
        while (from < to) {
            const int p = from / n;
            const int bin = from - p * n;
            const int count = std::min(n - bin, to - from);
            from += count;
            if (shape.silent[static_cast<size_t>(p)])
                continue;
            int slot = level.newestSlot + p;
            if (slot >= shape.partitions)
                slot -= shape.partitions;
            const size_t h = static_cast<size_t>(p) * n + bin;
            const size_t x = static_cast<size_t>(slot) * n + bin;
            for (int ch = 0; ch < 2; ++ch) {
                const Spectrum& resp = shape.response[ch];
                const Spectrum& hist = level.history[ch];
                Spectrum& sum = level.sum[ch];
                // Bins 0 and N ride in bin 0 as two real values.
                const float dc = sum.re[bin] + resp.re[h] * hist.re[x];
                const float nyquist = sum.im[bin] + resp.im[h] * hist.im[x];
                (wideVectors ? multiplyAccumulateWide : multiplyAccumulate)(
                    resp.re + h, resp.im + h, hist.re + x, hist.im + x, sum.re + bin, sum.im + bin, count);
                if (bin == 0) {
                    sum.re[0] = dc;
                    sum.im[0] = nyquist;
                }
            }
        }
    } else if (phase == bits + 3) {
        const Spectrum& left = level.sum[0];
        const Spectrum& right = level.sum[1];
        // Position p in bit-reversed order: the bins below N at the even positions (slot p / 2),
        // those above at the odd ones, the conjugate sums of their mirrors' slots.
        for (int p = from; p < to; ++p) {
            float zr, zi;
            if (p == 0) {
                zr = left.re[0];
                zi = right.re[0];
            } else if (p == 1) {
                zr = left.im[0];
                zi = right.im[0];
            } else if (p % 2 == 0) {
                const int q = p / 2;
                zr = left.re[q] - right.im[q];
                zi = left.im[q] + right.re[q];
            } else {
                const int q = mirrorPosition(p) / 2;
                zr = left.re[q] + right.im[q];
                zi = right.re[q] - left.im[q];
            }
            re[p] = zi; // swapped: the stages of a forward transform then compute the swapped inverse
            im[p] = zr;
        }
    } else if (phase <= 2 * bits + 3) {
        inverseStage(1 << (phase - bits - 4));
    } else {
        // In runs that stop where the ring wraps, so each run is a plain vector loop.
        const uint64_t first = level.jobEnd - static_cast<uint64_t>(n) + static_cast<uint64_t>(shape.offset);
        while (from < to) {
            const size_t t = static_cast<size_t>(first + static_cast<uint64_t>(from)) & ringMask_;
            const int run = static_cast<int>(std::min<size_t>(static_cast<size_t>(to - from), ringMask_ + 1 - t));
            float* __restrict outLeft = output_[0] + t;
            float* __restrict outRight = output_[1] + t;
            const float* __restrict fromLeft = im + n + from;
            const float* __restrict fromRight = re + n + from;
            for (int j = 0; j < run; ++j) {
                outLeft[j] += fromLeft[j];
                outRight[j] += fromRight[j];
            }
            from += run;
        }
    }
}

void Convolver::work(const Shape& shape, Level& level, int units) noexcept
{
    const int phases = phaseCount(shape);
    while (units > 0 && level.running) {
        const int length = phaseUnits(shape, level.phase);
        const int count = std::min(length - level.phaseDone, units);
        runPhase(shape, level, level.phase, level.phaseDone, level.phaseDone + count);
        level.phaseDone += count;
        units -= count;
        if (level.phaseDone == length) {
            level.phaseDone = 0;
            if (++level.phase == phases)
                level.running = false;
        }
    }
}

void Convolver::tick() noexcept
{
    for (int i = 0; i < levels_; ++i) {
        const Shape& shape = shape_->level_[i];
        Level& level = level_[i];
        if (!shape.active)
            continue;
        if (clock_ % static_cast<uint64_t>(shape.blockSize) == 0) {
            if (level.running)
                work(shape, level, INT_MAX); // never happens: the budget finishes a job in its slices
            level.newestSlot = level.newestSlot == 0 ? shape.partitions - 1 : level.newestSlot - 1;
            level.jobEnd = clock_;
            level.phase = 0;
            level.phaseDone = 0;
            level.running = true;
        }
        work(shape, level, shape.budget);
    }
}

void Convolver::load(const float* left, size_t leftLength, const float* right, size_t rightLength,
                     float scale)
{
    load(ConvolverResponse::make(left, leftLength, right, rightLength, scale));
}

void Convolver::load(std::shared_ptr<const ConvolverResponse> response)
{
    platform::releaseLargeBuffer(memory_, memoryBytes_);
    memory_ = nullptr;
    memoryBytes_ = 0;
    response_ = std::move(response);
    shape_ = nullptr;
    levels_ = 0;
    for (Level& level : level_)
        level = Level{};
    for (int ch = 0; ch < 2; ++ch)
        std::fill(std::begin(headHistory_[ch]), std::end(headHistory_[ch]), 0.0f);
    headWrite_ = 0;
    clock_ = 0;
    if (response_ == nullptr)
        return;
    const ConvolverResponse& r = *response_;

    // One block for every array: rings of four largest blocks, and each level's history, sum
    // and work arrays.
    const size_t ring = 4 * static_cast<size_t>(r.largestBlock_);
    size_t floats = 4 * padded(ring);
    for (int i = 0; i < r.levels_; ++i) {
        const Shape& shape = r.level_[i];
        const size_t slots = static_cast<size_t>(shape.partitions) * shape.blockSize;
        floats += 4 * padded(slots) + 4 * padded(shape.blockSize) + 2 * padded(2 * static_cast<size_t>(shape.blockSize));
    }
    memoryBytes_ = floats * sizeof(float);
    memory_ = allocateZeroed(memoryBytes_);
    ArrayCarver carver{static_cast<float*>(memory_)};
    ringMask_ = ring - 1;
    for (int ch = 0; ch < 2; ++ch) {
        input_[ch] = carver.take(ring);
        output_[ch] = carver.take(ring);
    }
    for (int i = 0; i < r.levels_; ++i) {
        const Shape& shape = r.level_[i];
        Level& level = level_[i];
        const size_t slots = static_cast<size_t>(shape.partitions) * shape.blockSize;
        for (int ch = 0; ch < 2; ++ch) {
            level.history[ch].re = carver.take(slots);
            level.history[ch].im = carver.take(slots);
            level.sum[ch].re = carver.take(static_cast<size_t>(shape.blockSize));
            level.sum[ch].im = carver.take(static_cast<size_t>(shape.blockSize));
        }
        level.workRe = carver.take(2 * static_cast<size_t>(shape.blockSize));
        level.workIm = carver.take(2 * static_cast<size_t>(shape.blockSize));
    }
    levels_ = r.levels_;
    shape_ = &r;
}

void Convolver::clear() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
        std::fill(std::begin(headHistory_[ch]), std::end(headHistory_[ch]), 0.0f);
    headWrite_ = 0;
    if (shape_ != nullptr) {
        for (int ch = 0; ch < 2; ++ch) {
            std::fill(input_[ch], input_[ch] + ringMask_ + 1, 0.0f);
            std::fill(output_[ch], output_[ch] + ringMask_ + 1, 0.0f);
        }
    }
    for (int i = 0; i < levels_; ++i) {
        const Shape& shape = shape_->level_[i];
        Level& level = level_[i];
        const size_t slots = static_cast<size_t>(shape.partitions) * shape.blockSize;
        for (int ch = 0; ch < 2; ++ch) {
            std::fill(level.history[ch].re, level.history[ch].re + slots, 0.0f);
            std::fill(level.history[ch].im, level.history[ch].im + slots, 0.0f);
            std::fill(level.sum[ch].re, level.sum[ch].re + shape.blockSize, 0.0f);
            std::fill(level.sum[ch].im, level.sum[ch].im + shape.blockSize, 0.0f);
        }
        std::fill(level.workRe, level.workRe + 2 * shape.blockSize, 0.0f);
        std::fill(level.workIm, level.workIm + 2 * shape.blockSize, 0.0f);
        level.newestSlot = 0;
        level.jobEnd = 0;
        level.phase = 0;
        level.phaseDone = 0;
        level.running = false;
    }
    clock_ = 0;
}

void Convolver::step(double inLeft, double inRight, float& outLeft, float& outRight) noexcept
{
    if (standIn != nullptr) {
        standIn->step(inLeft, inRight, outLeft, outRight);
        return;
    }
    if (shape_ == nullptr) {
        outLeft = outRight = 0.0f;
        return;
    }
    const size_t t = static_cast<size_t>(clock_) & ringMask_;
    const float xL = static_cast<float>(inLeft);
    const float xR = static_cast<float>(inRight);
    input_[0][t] = xL;
    input_[1][t] = xR;
    float yL = output_[0][t];
    float yR = output_[1][t];
    output_[0][t] = output_[1][t] = 0.0f;

    if (shape_->headActive_) {
        headWrite_ = headWrite_ == 0 ? kHeadLength - 1 : headWrite_ - 1;
        const int w = headWrite_;
        headHistory_[0][w] = headHistory_[0][w + kHeadLength] = xL;
        headHistory_[1][w] = headHistory_[1][w + kHeadLength] = xR;
        yL += headSum(shape_->headTaps_[0], headHistory_[0] + w);
        yR += headSum(shape_->headTaps_[1], headHistory_[1] + w);
    }
    outLeft = yL;
    outRight = yR;

    if ((++clock_ & (kTick - 1)) == 0 && levels_ > 0)
        tick();
}

} // namespace wenola
