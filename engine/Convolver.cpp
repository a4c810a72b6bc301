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
constexpr int kProductRun = 16;              // floats of a cache line
constexpr int kProductPrefetchFloats = 512;  // how far ahead the products ask for the spectra

// The head's taps times the newest inputs of both channels, added to the two outputs. Eight
// running sums keep the loop free of a serial dependency, so it vectorises (one AVX2 vector, or
// two of four lanes each: the same numbers).
__attribute__((always_inline)) inline void headSumsBody(const float* __restrict tapsLeft,
                                                        const float* __restrict historyLeft,
                                                        const float* __restrict tapsRight,
                                                        const float* __restrict historyRight, float& left,
                                                        float& right) noexcept
{
    float sums[2][kHeadAccumulators] = {};
    for (int i = 0; i < Convolver::kHeadLength; i += kHeadAccumulators)
        for (int j = 0; j < kHeadAccumulators; ++j) {
            sums[0][j] += tapsLeft[i + j] * historyLeft[i + j];
            sums[1][j] += tapsRight[i + j] * historyRight[i + j];
        }
    for (int j = 0; j < kHeadAccumulators; ++j) {
        left += sums[0][j];
        right += sums[1][j];
    }
}

void headSums(const float* tapsLeft, const float* historyLeft, const float* tapsRight, const float* historyRight,
              float& left, float& right) noexcept
{
    headSumsBody(tapsLeft, historyLeft, tapsRight, historyRight, left, right);
}

__attribute__((target("avx2"))) void headSumsWide(const float* tapsLeft, const float* historyLeft,
                                                  const float* tapsRight, const float* historyRight, float& left,
                                                  float& right) noexcept
{
    headSumsBody(tapsLeft, historyLeft, tapsRight, historyRight, left, right);
}

// The loops the transforms and the spectra's products spend their time in are each compiled
// twice, for any x86-64 processor and for those with AVX2 (chosen at run time, as the voice
// kernels are): the same operations in the same order on wider vectors, so the same numbers.
__attribute__((always_inline)) inline void multiplyAccumulateBody(
    const float* __restrict hr, const float* __restrict hi, const float* __restrict xr,
    const float* __restrict xi, float* __restrict ar, float* __restrict ai, int count) noexcept
{
    // The spectra stream in from memory: each cache line of the four is asked for a few lines
    // ahead of its use (count is a multiple of kProductRun).
    for (int run = 0; run < count; run += kProductRun) {
        __builtin_prefetch(hr + run + kProductPrefetchFloats);
        __builtin_prefetch(hi + run + kProductPrefetchFloats);
        __builtin_prefetch(xr + run + kProductPrefetchFloats);
        __builtin_prefetch(xi + run + kProductPrefetchFloats);
        for (int b = run; b < run + kProductRun; ++b) {
            ar[b] += hr[b] * xr[b] - hi[b] * xi[b];
            ai[b] += hr[b] * xi[b] + hi[b] * xr[b];
        }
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

// Two radix-2 stages in one pass over the signal: the stage whose pairs lie `2 quarter` apart,
// then the one whose pairs lie `quarter` apart. Iteration a takes the four points a,
// a + quarter, a + 2 quarter and a + 3 quarter of a group (x0..x3 below), with twiddles a and
// a + quarter of the wider stage's table (wh) and a of the narrower one's (wq): the operations of
// the two stages run one by one, in the same order, so the numbers are theirs.
// Decimation in frequency (the forward transform): the wider stage first, each butterfly a
// becoming a + b and b the difference times the twiddle. Decimation in time (the inverse
// transform): the narrower stage first, each butterfly's b times the twiddle added to and taken
// from a.
struct Complex {
    float re, im;
};

__attribute__((always_inline)) inline Complex times(Complex x, float wr, float wi) noexcept
{
    return {x.re * wr - x.im * wi, x.re * wi + x.im * wr};
}

template <bool kInFrequency>
__attribute__((always_inline)) inline void butterfly(Complex& a, Complex& b, float wr, float wi) noexcept
{
    if constexpr (kInFrequency) {
        const Complex d{a.re - b.re, a.im - b.im};
        a.re += b.re;
        a.im += b.im;
        b = times(d, wr, wi);
    } else {
        const Complex t = times(b, wr, wi);
        b = {a.re - t.re, a.im - t.im};
        a.re += t.re;
        a.im += t.im;
    }
}

template <bool kInFrequency>
__attribute__((always_inline)) inline void passBody(
    float* __restrict r0, float* __restrict r1, float* __restrict r2, float* __restrict r3, float* __restrict i0,
    float* __restrict i1, float* __restrict i2, float* __restrict i3, const float* __restrict whr,
    const float* __restrict whi, const float* __restrict wh2r, const float* __restrict wh2i,
    const float* __restrict wqr, const float* __restrict wqi, int count) noexcept
{
    for (int a = 0; a < count; ++a) {
        Complex x0{r0[a], i0[a]}, x1{r1[a], i1[a]}, x2{r2[a], i2[a]}, x3{r3[a], i3[a]};
        if constexpr (kInFrequency) {
            butterfly<true>(x0, x2, whr[a], whi[a]);
            butterfly<true>(x1, x3, wh2r[a], wh2i[a]);
        }
        butterfly<kInFrequency>(x0, x1, wqr[a], wqi[a]);
        butterfly<kInFrequency>(x2, x3, wqr[a], wqi[a]);
        if constexpr (!kInFrequency) {
            butterfly<false>(x0, x2, whr[a], whi[a]);
            butterfly<false>(x1, x3, wh2r[a], wh2i[a]);
        }
        r0[a] = x0.re;
        i0[a] = x0.im;
        r1[a] = x1.re;
        i1[a] = x1.im;
        r2[a] = x2.re;
        i2[a] = x2.im;
        r3[a] = x3.re;
        i3[a] = x3.im;
    }
}

// The three narrowest stages (pairs 4, 2 and 1 apart) over groups of eight points, one group to
// a vector of eight lanes: a stage adds each lane to its partner's (a butterfly's a) or takes
// it from the partner's (its b), and multiplies by the stage's twiddles, (1, 0) at the a lanes.
// A multiplication by (1, 0) leaves a number as it is, and one lane's operations are those of the
// butterflies one by one, so the numbers are theirs; the stage of pairs 1 apart has only the
// twiddle (1, 0) and skips the product. The same code runs on AVX2's eight lanes or as two
// halves of four.
using Float8 = float __attribute__((vector_size(32)));
using Lanes8 = int __attribute__((vector_size(32)));

struct NarrowStage {
    Lanes8 partner;
    Float8 sign; // +1 at a lanes, -1 at b lanes
    int half;
};
constexpr NarrowStage kNarrowStages[3] = {
    {{4, 5, 6, 7, 0, 1, 2, 3}, {1, 1, 1, 1, -1, -1, -1, -1}, 4},
    {{2, 3, 0, 1, 6, 7, 4, 5}, {1, 1, -1, -1, 1, 1, -1, -1}, 2},
    {{1, 0, 3, 2, 5, 4, 7, 6}, {1, -1, 1, -1, 1, -1, 1, -1}, 1},
};

// The twiddles of the narrow stages by lane: (1, 0) at the a lanes, the table's at the b lanes.
struct NarrowTwiddles {
    Float8 re[2], im[2]; // the stages of pairs 4 and 2 apart
};
constexpr int kNarrowTwiddleFloats = 32;

// Eight floats from memory aligned to a float, read or written as one vector.
using Float8InMemory = float __attribute__((vector_size(32), aligned(4)));

// The narrow stages' twiddles from the table of half-sizes (re and im apart, half-size h at
// offset h - 1), as four rows of eight lanes: re and im of the stage of pairs 4 apart, then 2.
void makeNarrowTwiddles(const float* tableRe, const float* tableIm, float* rows) noexcept
{
    for (int stage = 0; stage < 2; ++stage) {
        const int half = kNarrowStages[stage].half;
        for (int lane = 0; lane < 8; ++lane) {
            const bool b = (lane & half) != 0;
            const int m = lane & (half - 1);
            rows[16 * stage + lane] = b ? tableRe[half - 1 + m] : 1.0f;
            rows[16 * stage + 8 + lane] = b ? tableIm[half - 1 + m] : 0.0f;
        }
    }
}

template <bool kInFrequency>
__attribute__((always_inline)) inline void narrowStagesBody(float* re, float* im, const float* rows,
                                                            int groups) noexcept
{
    NarrowTwiddles w;
    for (int stage = 0; stage < 2; ++stage) {
        w.re[stage] = *reinterpret_cast<const Float8InMemory*>(rows + 16 * stage);
        w.im[stage] = *reinterpret_cast<const Float8InMemory*>(rows + 16 * stage + 8);
    }
    for (int g = 0; g < groups; ++g) {
        Float8InMemory* const r8 = reinterpret_cast<Float8InMemory*>(re + 8 * g);
        Float8InMemory* const i8 = reinterpret_cast<Float8InMemory*>(im + 8 * g);
        Float8 r = *r8, i = *i8;
        for (int s = 0; s < 3; ++s) {
            const int stage = kInFrequency ? s : 2 - s;
            const NarrowStage& n = kNarrowStages[stage];
            if (!kInFrequency && stage < 2) {
                const Float8 tr = r * w.re[stage] - i * w.im[stage];
                const Float8 ti = r * w.im[stage] + i * w.re[stage];
                r = tr;
                i = ti;
            }
            const Float8 pr = __builtin_shuffle(r, n.partner), pi = __builtin_shuffle(i, n.partner);
            r = pr + r * n.sign;
            i = pi + i * n.sign;
            if (kInFrequency && stage < 2) {
                const Float8 tr = r * w.re[stage] - i * w.im[stage];
                const Float8 ti = r * w.im[stage] + i * w.re[stage];
                r = tr;
                i = ti;
            }
        }
        *r8 = r;
        *i8 = i;
    }
}

using Pass = void (*)(float*, float*, float*, float*, float*, float*, float*, float*, const float*, const float*,
                      const float*, const float*, const float*, const float*, int) noexcept;

#define WENOLA_PASS(name, body, attributes)                                                                          \
    attributes void name(float* r0, float* r1, float* r2, float* r3, float* i0, float* i1, float* i2, float* i3,     \
                         const float* whr, const float* whi, const float* wh2r, const float* wh2i, const float* wqr, \
                         const float* wqi, int count) noexcept                                                       \
    {                                                                                                                \
        body(r0, r1, r2, r3, i0, i1, i2, i3, whr, whi, wh2r, wh2i, wqr, wqi, count);                               \
    }
WENOLA_PASS(frequencyPass, passBody<true>, )
WENOLA_PASS(frequencyPassWide, passBody<true>, __attribute__((target("avx2"))))
WENOLA_PASS(timePass, passBody<false>, )
WENOLA_PASS(timePassWide, passBody<false>, __attribute__((target("avx2"))))
#undef WENOLA_PASS

template <bool kInFrequency>
void narrowStages(float* re, float* im, const float* rows, int groups) noexcept
{
    narrowStagesBody<kInFrequency>(re, im, rows, groups);
}

template <bool kInFrequency>
__attribute__((target("avx2"))) void narrowStagesWide(float* re, float* im, const float* rows, int groups) noexcept
{
    narrowStagesBody<kInFrequency>(re, im, rows, groups);
}

// The transforms need no reordering: the forward one decimates in frequency (signal in natural
// order, spectrum out in bit-reversed order), the inverse one in time (bit-reversed in, natural
// out), and everything between works on the bit-reversed spectrum. A transform of 2^bits points
// (bits odd, at least 7) runs (bits - 3) / 2 passes of two radix-2 stages each and one pass of the
// three narrowest stages; a pass's work is counted in points, 2^bits of them.
enum class Decimation { kFrequency, kTime };

struct Twiddles {
    const float* re; // e^(-i pi m / h) for m < h, the table of half-size h at offset h - 1
    const float* im;
    const float* narrow; // makeNarrowTwiddles
};

int passCount(int bits) noexcept { return (bits - 3) / 2 + 1; }

// Points [from, to) (multiples of 8) of pass `pass` of a transform of 2^bits points: the forward
// transform's passes run from the widest stages down, the inverse one's from the narrowest up.
template <Decimation kDecimation>
void fftPass(float* re, float* im, int bits, int pass, const Twiddles& w, int from, int to, bool wide) noexcept
{
    constexpr bool kInFrequency = kDecimation == Decimation::kFrequency;
    const int passes = passCount(bits);
    const int radix4 = kInFrequency ? pass : passes - 1 - pass; // 0: the widest stages
    if (radix4 == passes - 1) {
        (wide ? narrowStagesWide<kInFrequency> : narrowStages<kInFrequency>)(re + from, im + from, w.narrow,
                                                                             (to - from) / 8);
        return;
    }
    const int quarter = 1 << (bits - 2 - 2 * radix4); // the wider stage's pairs lie 2 quarter apart
    const int wider = 2 * quarter;
    const float* whr = w.re + wider - 1;
    const float* whi = w.im + wider - 1;
    const float* wqr = w.re + quarter - 1;
    const float* wqi = w.im + quarter - 1;
    const Pass run = kInFrequency ? (wide ? frequencyPassWide : frequencyPass) : (wide ? timePassWide : timePass);
    // Iteration u of the pass takes four points: a = u mod quarter of group u div quarter.
    for (int u = from / 4; u < to / 4;) {
        const int group = u / quarter;
        const int a = u - group * quarter;
        const int count = std::min(quarter - a, to / 4 - u);
        float* r = re + group * 4 * quarter + a;
        float* i = im + group * 4 * quarter + a;
        run(r, r + quarter, r + 2 * quarter, r + 3 * quarter, i, i + quarter, i + 2 * quarter, i + 3 * quarter,
            whr + a, whi + a, whr + a + quarter, whi + a + quarter, wqr + a, wqi + a, count);
        u += count;
    }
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

// Where a spectrum in bit-reversed order keeps the mirror bin (2N - k) of the bin at position p:
// positions 0 and 1 hold the real bins 0 and N, their own mirrors; within each octave of
// positions [2^j, 2^(j+1)) the mirrors run backwards, the mirror of p at 3 2^j - 1 - p. The
// loops below run an octave at a time, so their reads run backwards in steps and vectorise.
int octaveStart(int k) noexcept { return 1 << (31 - __builtin_clz(static_cast<unsigned>(k))); }

// Slots [from, to) of one octave (from >= 1) of splitChannels: slot q's bin sits at position 2q,
// its mirror at 6 o - 1 - 2q for the octave [o, 2o) of slots. In octaves of eight slots or more
// (ranges of whole eights there), eight slots at a time: their bins are the even floats of the
// sixteen from 2q, their mirrors the odd ones of the sixteen that end at 6 o - 1 - 2q, backwards.
__attribute__((always_inline)) inline void splitOctaveBody(const float* __restrict re, const float* __restrict im,
                                                           int from, int to, int octave, float scale,
                                                           float* __restrict leftRe, float* __restrict leftIm,
                                                           float* __restrict rightRe,
                                                           float* __restrict rightIm) noexcept
{
    const int mirrorBase = 6 * octave - 1;
    if (octave < 8) {
        for (int q = from; q < to; ++q) {
            const float a = re[2 * q], b = im[2 * q], c = re[mirrorBase - 2 * q], d = im[mirrorBase - 2 * q];
            leftRe[q] = 0.5f * (a + c) * scale;
            leftIm[q] = 0.5f * (b - d) * scale;
            rightRe[q] = 0.5f * (b + d) * scale;
            rightIm[q] = 0.5f * (c - a) * scale;
        }
        return;
    }
    constexpr Lanes8 kEven = {0, 2, 4, 6, 8, 10, 12, 14};
    constexpr Lanes8 kOddBackwards = {15, 13, 11, 9, 7, 5, 3, 1};
    for (int q = from; q < to; q += 8) {
        const auto* binRe = reinterpret_cast<const Float8InMemory*>(re + 2 * q);
        const auto* binIm = reinterpret_cast<const Float8InMemory*>(im + 2 * q);
        const auto* mirrorRe = reinterpret_cast<const Float8InMemory*>(re + mirrorBase - 2 * q - 15);
        const auto* mirrorIm = reinterpret_cast<const Float8InMemory*>(im + mirrorBase - 2 * q - 15);
        const Float8 a = __builtin_shuffle(binRe[0], binRe[1], kEven);
        const Float8 b = __builtin_shuffle(binIm[0], binIm[1], kEven);
        const Float8 c = __builtin_shuffle(mirrorRe[0], mirrorRe[1], kOddBackwards);
        const Float8 d = __builtin_shuffle(mirrorIm[0], mirrorIm[1], kOddBackwards);
        *reinterpret_cast<Float8InMemory*>(leftRe + q) = 0.5f * (a + c) * scale;
        *reinterpret_cast<Float8InMemory*>(leftIm + q) = 0.5f * (b - d) * scale;
        *reinterpret_cast<Float8InMemory*>(rightRe + q) = 0.5f * (b + d) * scale;
        *reinterpret_cast<Float8InMemory*>(rightIm + q) = 0.5f * (c - a) * scale;
    }
}

// Positions 2k and 2k + 1 for k in [from, to) of one octave (from >= 1) of gatherSum: bin k
// of the two channels' sums at the even position and the conjugate sum of the mirror slot
// 3 o - 1 - k at the odd one, for the octave [o, 2o) of k; real and imaginary parts swapped.
__attribute__((always_inline)) inline void gatherOctaveBody(const float* __restrict leftRe,
                                                            const float* __restrict leftIm,
                                                            const float* __restrict rightRe,
                                                            const float* __restrict rightIm, int from, int to,
                                                            int octave, float* __restrict re,
                                                            float* __restrict im) noexcept
{
    const int mirrorBase = 3 * octave - 1;
    for (int k = from; k < to; ++k) {
        const int q = mirrorBase - k;
        re[2 * k] = leftIm[k] + rightRe[k];
        im[2 * k] = leftRe[k] - rightIm[k];
        re[2 * k + 1] = rightRe[q] - leftIm[q];
        im[2 * k + 1] = leftRe[q] + rightIm[q];
    }
}

void splitOctave(const float* re, const float* im, int from, int to, int octave, float scale, float* leftRe,
                 float* leftIm, float* rightRe, float* rightIm) noexcept
{
    splitOctaveBody(re, im, from, to, octave, scale, leftRe, leftIm, rightRe, rightIm);
}

__attribute__((target("avx2"))) void splitOctaveWide(const float* re, const float* im, int from, int to, int octave,
                                                     float scale, float* leftRe, float* leftIm, float* rightRe,
                                                     float* rightIm) noexcept
{
    splitOctaveBody(re, im, from, to, octave, scale, leftRe, leftIm, rightRe, rightIm);
}

void gatherOctave(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int from,
                  int to, int octave, float* re, float* im) noexcept
{
    gatherOctaveBody(leftRe, leftIm, rightRe, rightIm, from, to, octave, re, im);
}

__attribute__((target("avx2"))) void gatherOctaveWide(const float* leftRe, const float* leftIm,
                                                      const float* rightRe, const float* rightIm, int from, int to,
                                                      int octave, float* re, float* im) noexcept
{
    gatherOctaveBody(leftRe, leftIm, rightRe, rightIm, from, to, octave, re, im);
}

// With Z the transform of left + i right: left[k] = (Z[k] + conj Z[2N-k]) / 2 and
// right[k] = (Z[k] - conj Z[2N-k]) / 2i. Z in bit-reversed order holds the bins k < N at the
// even positions, bin k's at 2q; slots q [from, to) of the two channels' spectra (bit-reversed
// order of N) are filled, times scale, with slot 0's imaginary part holding the real bin N.
void splitChannels(const float* re, const float* im, int from, int to, float scale, float* leftRe,
                   float* leftIm, float* rightRe, float* rightIm, bool wide) noexcept
{
    if (from == 0) {
        leftRe[0] = 0.5f * (re[0] + re[0]) * scale; // bin 0 is its own mirror
        rightRe[0] = 0.5f * (im[0] + im[0]) * scale;
        leftIm[0] = re[1] * scale; // bin N, real like bin 0
        rightIm[0] = im[1] * scale;
        from = 1;
    }
    while (from < to) {
        const int octave = octaveStart(from);
        const int end = std::min(to, 2 * octave);
        (wide ? splitOctaveWide : splitOctave)(re, im, from, end, octave, scale, leftRe, leftIm, rightRe, rightIm);
        from = end;
    }
}

// Positions [from, to) (even) of the sum of both channels as one complex spectrum in
// bit-reversed order: the bins below N at the even positions (slot p / 2), those above at the odd
// ones, the conjugate sums of their mirrors' slots; real and imaginary parts swapped, so the
// stages of a forward transform compute the swapped inverse.
void gatherSum(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int from,
               int to, float* re, float* im, bool wide) noexcept
{
    int k = from / 2;
    if (k == 0) {
        re[0] = rightRe[0];
        im[0] = leftRe[0];
        re[1] = rightIm[0];
        im[1] = leftIm[0];
        k = 1;
    }
    while (k < to / 2) {
        const int octave = octaveStart(k);
        const int end = std::min(to / 2, 2 * octave);
        (wide ? gatherOctaveWide : gatherOctave)(leftRe, leftIm, rightRe, rightIm, k, end, octave, re, im);
        k = end;
    }
}

// A job: gather the window, the forward passes, split into the two channels' spectra,
// multiply-accumulate over the partitions, gather the sum, the inverse passes, and add the
// block's output into the output rings.
enum class Phase { kInput, kForward, kSplit, kProducts, kSum, kInverse, kOutput };

int phaseCount(const ConvolverResponse::Level& level) noexcept { return 2 * passCount(level.fftBits) + 5; }

// Which step phase `phase` of a job is, and for the transforms' passes which pass.
Phase phaseKind(const ConvolverResponse::Level& level, int phase, int& pass) noexcept
{
    const int passes = passCount(level.fftBits);
    pass = 0;
    if (phase == 0)
        return Phase::kInput;
    if (phase <= passes) {
        pass = phase - 1;
        return Phase::kForward;
    }
    if (phase == passes + 1)
        return Phase::kSplit;
    if (phase == passes + 2)
        return Phase::kProducts;
    if (phase == passes + 3)
        return Phase::kSum;
    if (phase <= 2 * passes + 3) {
        pass = phase - passes - 4;
        return Phase::kInverse;
    }
    return Phase::kOutput;
}

int phaseUnits(const ConvolverResponse::Level& level, int phase) noexcept
{
    int pass;
    switch (phaseKind(level, phase, pass)) {
    case Phase::kSplit:
    case Phase::kOutput:
        return level.blockSize;
    case Phase::kProducts:
        return level.partitions * level.blockSize;
    default:
        return 2 * level.blockSize; // the window, a transform's pass, the sum: points
    }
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
    size_t floats = 4 * padded(2 * static_cast<size_t>(largest)) + padded(kNarrowTwiddleFloats);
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
    r.narrowTwiddles_ = carver.take(kNarrowTwiddleFloats);
    makeNarrowTwiddles(r.twiddleRe_, r.twiddleIm_, r.narrowTwiddles_);
    const Twiddles twiddles{r.twiddleRe_, r.twiddleIm_, r.narrowTwiddles_};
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
            for (int pass = 0; pass < passCount(level.fftBits); ++pass)
                fftPass<Decimation::kFrequency>(workRe, workIm, level.fftBits, pass, twiddles, 0, 2 * blockSize,
                                                processorHasAvx2());
            const size_t at = static_cast<size_t>(k) * blockSize;
            splitChannels(workRe, workIm, 0, blockSize, inverseScale, level.response[0].re + at,
                          level.response[0].im + at, level.response[1].re + at, level.response[1].im + at,
                          processorHasAvx2());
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
    const int n = shape.blockSize;
    float* re = level.workRe;
    float* im = level.workIm;
    const Twiddles twiddles{r.twiddleRe_, r.twiddleIm_, r.narrowTwiddles_};
    int pass;
    switch (phaseKind(shape, phase, pass)) {
    case Phase::kInput: {
        // In runs that stop where the ring wraps.
        const uint64_t first = level.jobEnd - static_cast<uint64_t>(2 * n);
        while (from < to) {
            const size_t t = static_cast<size_t>(first + static_cast<uint64_t>(from)) & ringMask_;
            const int run = static_cast<int>(std::min<size_t>(static_cast<size_t>(to - from), ringMask_ + 1 - t));
            std::copy(input_[0] + t, input_[0] + t + run, re + from);
            std::copy(input_[1] + t, input_[1] + t + run, im + from);
            from += run;
        }
        break;
    }
    case Phase::kForward:
        fftPass<Decimation::kFrequency>(re, im, shape.fftBits, pass, twiddles, from, to, wideVectors);
        break;
    case Phase::kSplit: {
        const size_t slot = static_cast<size_t>(level.newestSlot) * static_cast<size_t>(n);
        splitChannels(re, im, from, to, 1.0f, level.history[0].re + slot, level.history[0].im + slot,
                      level.history[1].re + slot, level.history[1].im + slot, wideVectors);
        for (int ch = 0; ch < 2; ++ch) {
            std::fill(level.sum[ch].re + from, level.sum[ch].re + to, 0.0f);
            std::fill(level.sum[ch].im + from, level.sum[ch].im + to, 0.0f);
        }
        break;
    }
    case Phase::kProducts:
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
        break;
    case Phase::kSum:
        gatherSum(level.sum[0].re, level.sum[0].im, level.sum[1].re, level.sum[1].im, from, to, re, im,
                  wideVectors);
        break;
    case Phase::kInverse:
        fftPass<Decimation::kTime>(re, im, shape.fftBits, pass, twiddles, from, to, wideVectors);
        break;
    case Phase::kOutput: {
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
        break;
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
        float headLeft = 0.0f, headRight = 0.0f;
        (wideVectors ? headSumsWide : headSums)(shape_->headTaps_[0], headHistory_[0] + w, shape_->headTaps_[1],
                                                headHistory_[1] + w, headLeft, headRight);
        yL += headLeft;
        yR += headRight;
    }
    outLeft = yL;
    outRight = yR;

    if ((++clock_ & (kTick - 1)) == 0 && levels_ > 0)
        tick();
}

} // namespace wenola
