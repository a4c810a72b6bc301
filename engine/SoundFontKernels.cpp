#include "engine/SoundFontKernels.hpp"

#include "engine/SoundFontVoice.hpp"
#include "engine/Voice.hpp"

#include <cmath>
#include <cstring>
#include <immintrin.h> // AVX2, only in functions built for it and run where the processor has it

namespace wenola {

namespace {

// Reads at positions below this are made from 32-bit indices.
constexpr double kLongestIndexed = 2147483647.0;
constexpr double kLowByteScale = 1.0 / 256.0; // a 24-bit value in the units of 16-bit ones

// Every path below computes its numbers with these, in this order, so the AVX2 kernel, the
// other one and the reads near the loop's and the sample's ends give the same sums.

// Four-point (Catmull-Rom) interpolation at fraction t between b and c.
inline double interpolate(double a, double b, double c, double d, double t) noexcept
{
    return b + 0.5 * t * (c - a + t * (2.0 * a - 5.0 * b + 4.0 * c - d + t * (3.0 * (b - c) + d - a)));
}

// The low-pass: its input side u from the input and the two before it, then the recursion.
inline double filterInput(const SoundFontVoice& s, double x) noexcept { return s.b0 * (x + s.x2) + s.b1 * s.x1; }
inline double filterOutput(const SoundFontVoice& s, double u, double y1, double y2) noexcept
{
    return u - s.a2 * y2 - s.a1 * y1;
}

// The recursion four samples at a time: output k of a group is the group's inputs u up to k
// weighted by the recursion's response (see SoundFontVoice::response), u k by 1, u k - 1 by
// response 1 and so on, plus the two outputs before the group, y1 weighted by response k + 1 and
// y2 by -a2 x response k. No output of the group waits for another, so a group waits for the
// one before it only once.
inline double groupInput(const double* u, int k) noexcept { return k >= 0 ? u[k] : 0.0; }
inline double groupOutput(const SoundFontVoice& s, const double* u, int k, double y1, double y2) noexcept
{
    const double* h = s.response;
    const double fromInputs = u[k] + h[1] * groupInput(u, k - 1) + h[2] * groupInput(u, k - 2) + h[3] * groupInput(u, k - 3);
    return fromInputs + -s.a2 * h[k] * y2 + h[k + 1] * y1;
}

// The read position of sample k of a run that starts at p.
inline double runPosition(double p, double step, int k) noexcept { return p + double(k) * step; }

// The sample value at index i of the zone in 16-bit units (a 24-bit bank's low byte below the
// point), the loop followed past its end; 0 past the sample's end.
inline double sampleAt(const Voice& v, int64_t i) noexcept
{
    if (v.looping && i >= v.loopEndIndex)
        i -= v.loopEndIndex - v.loopStartIndex;
    if (i < 0)
        i = 0;
    if (i >= v.length)
        return 0.0;
    if (v.sampleLowBytes != nullptr)
        return (static_cast<int32_t>(v.sampleData[i]) * 256 + v.sampleLowBytes[i]) * kLowByteScale;
    return double(v.sampleData[i]);
}

// The value of index i read straight, where i lies inside the sample.
template <bool lowBytes>
inline double directAt(const Voice& v, int64_t i) noexcept
{
    if constexpr (lowBytes)
        return (static_cast<int32_t>(v.sampleData[i]) * 256 + v.sampleLowBytes[i]) * kLowByteScale;
    else
        return double(v.sampleData[i]);
}

// One interpolated input through the filter (when on), at its level into the bus at j.
template <bool filter>
inline void mixSample(SoundFontVoice& s, const SoundFontMix& m, int j, double x) noexcept
{
    if constexpr (filter) {
        const double y = filterOutput(s, filterInput(s, x), s.y1, s.y2);
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        x = y;
    }
    const double scaled = (m.from + m.change * double(m.first + j)) * x;
    m.left[j] += m.leftGain * scaled;
    m.right[j] += m.rightGain * scaled;
}

// Samples first .. n of a run from p whose reads lie inside the sample from index 1 on and end
// before the loop's or the sample's last two values, one at a time.
template <bool filter, bool lowBytes>
inline void directRun(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j, double p, int first, int n) noexcept
{
    for (int k = first; k < n; ++k) {
        const double position = runPosition(p, s.step, k);
        const int64_t i = static_cast<int64_t>(position);
        const double x = interpolate(directAt<lowBytes>(v, i - 1), directAt<lowBytes>(v, i), directAt<lowBytes>(v, i + 1),
                                     directAt<lowBytes>(v, i + 2), position - double(i));
        mixSample<filter>(s, m, j + k, x);
    }
}

// The same in groups of four (the rest one at a time), the filter's recursion a group at once.
template <bool filter, bool lowBytes>
void directRunGroups(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j, double p, int n) noexcept
{
    const int whole = n - n % 4;
    for (int k = 0; k < whole; k += 4) {
        double x[4];
        for (int r = 0; r < 4; ++r) {
            const double position = runPosition(p, s.step, k + r);
            const int64_t i = static_cast<int64_t>(position);
            x[r] = interpolate(directAt<lowBytes>(v, i - 1), directAt<lowBytes>(v, i), directAt<lowBytes>(v, i + 1),
                               directAt<lowBytes>(v, i + 2), position - double(i));
        }
        double y[4] = {x[0], x[1], x[2], x[3]};
        if constexpr (filter) {
            const double u[4] = {s.b0 * (x[0] + s.x2) + s.b1 * s.x1, s.b0 * (x[1] + s.x1) + s.b1 * x[0],
                                 s.b0 * (x[2] + x[0]) + s.b1 * x[1], s.b0 * (x[3] + x[1]) + s.b1 * x[2]};
            for (int r = 0; r < 4; ++r)
                y[r] = groupOutput(s, u, r, s.y1, s.y2);
            s.x2 = x[2];
            s.x1 = x[3];
            s.y2 = y[2];
            s.y1 = y[3];
        }
        for (int r = 0; r < 4; ++r) {
            const double scaled = (m.from + m.change * double(m.first + j + k + r)) * y[r];
            m.left[j + k + r] += m.leftGain * scaled;
            m.right[j + k + r] += m.rightGain * scaled;
        }
    }
    directRun<filter, lowBytes>(s, v, m, j, p, whole, n);
}

// directRunGroups on processors with AVX2, a group to a vector. Each read's four values are
// fetched together and widened, and the four rows turned into four columns (one per tap) in
// registers.
template <bool filter, bool lowBytes>
__attribute__((target("avx2"))) void directRunWide(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j,
                                                   double p, int n) noexcept
{
    const __m256d start = _mm256_set1_pd(p), step = _mm256_set1_pd(s.step), four = _mm256_set1_pd(4.0);
    const __m256d half = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0), three = _mm256_set1_pd(3.0);
    const __m256d fourTimes = _mm256_set1_pd(4.0), five = _mm256_set1_pd(5.0);
    const __m256d leftGain = _mm256_set1_pd(m.leftGain), rightGain = _mm256_set1_pd(m.rightGain);
    const __m256d from = _mm256_set1_pd(m.from), change = _mm256_set1_pd(m.change);
    // groupOutput's weights, lane k for output k.
    const double* h = s.response;
    const __m256d b0 = _mm256_set1_pd(s.b0), b1 = _mm256_set1_pd(s.b1);
    const __m256d h1 = _mm256_set1_pd(h[1]), h2 = _mm256_set1_pd(h[2]), h3 = _mm256_set1_pd(h[3]);
    const __m256d weightY1 = _mm256_set_pd(h[4], h[3], h[2], h[1]);
    const __m256d weightY2 = _mm256_mul_pd(_mm256_set1_pd(-s.a2), _mm256_set_pd(h[3], h[2], h[1], h[0]));
    const __m256d zero = _mm256_setzero_pd();
    __m256d counts = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    __m256d levelCounts = _mm256_add_pd(_mm256_set1_pd(double(m.first + j)), counts);
    __m256d before = _mm256_set_pd(s.x1, s.x2, 0.0, 0.0); // the inputs before, in the upper half
    __m256d after = _mm256_set_pd(s.y1, s.y2, 0.0, 0.0);  // the outputs before, likewise
    const int whole = n - n % 4;
#pragma GCC unroll 4
    for (int k = 0; k < whole; k += 4) {
        const __m256d position = _mm256_add_pd(start, _mm256_mul_pd(counts, step));
        counts = _mm256_add_pd(counts, four);
        const __m128i index = _mm256_cvttpd_epi32(position);
        const __m256d t = _mm256_sub_pd(position, _mm256_cvtepi32_pd(index));
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        __m128 rows[4];
        for (int r = 0; r < 4; ++r) {
            __m128i taps = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v.sampleData + at[r] - 1)));
            if constexpr (lowBytes) {
                int32_t low;
                std::memcpy(&low, v.sampleLowBytes + at[r] - 1, sizeof low);
                taps = _mm_add_epi32(_mm_slli_epi32(taps, 8), _mm_cvtepu8_epi32(_mm_cvtsi32_si128(low)));
            }
            rows[r] = _mm_castsi128_ps(taps);
        }
        _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
        __m256d tap[4];
        for (int r = 0; r < 4; ++r) {
            tap[r] = _mm256_cvtepi32_pd(_mm_castps_si128(rows[r]));
            if constexpr (lowBytes)
                tap[r] = _mm256_mul_pd(tap[r], _mm256_set1_pd(kLowByteScale));
        }
        const __m256d a = tap[0], b = tap[1], c = tap[2], d = tap[3];
        // interpolate's terms in its order.
        const __m256d cubic = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(three, _mm256_sub_pd(b, c)), d), a);
        const __m256d square = _mm256_add_pd(
            _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(two, a), _mm256_mul_pd(five, b)), _mm256_mul_pd(fourTimes, c)),
                          d),
            _mm256_mul_pd(t, cubic));
        const __m256d linear = _mm256_add_pd(_mm256_sub_pd(c, a), _mm256_mul_pd(t, square));
        __m256d y = _mm256_add_pd(b, _mm256_mul_pd(_mm256_mul_pd(half, t), linear));
        if constexpr (filter) {
            // The inputs one and two before each, then filterInput and groupOutput.
            const __m256d x = y;
            const __m256d x2 = _mm256_permute2f128_pd(before, x, 0x21);
            const __m256d x1 = _mm256_shuffle_pd(x2, x, 0x5);
            before = x;
            const __m256d u = _mm256_add_pd(_mm256_mul_pd(b0, _mm256_add_pd(x, x2)), _mm256_mul_pd(b1, x1));
            // The inputs one, two and three lanes later, zeros shifted in.
            const __m256d u2 = _mm256_permute2f128_pd(zero, u, 0x20);
            const __m256d u1 = _mm256_shuffle_pd(u2, u, 0x5);
            const __m256d u3 = _mm256_shuffle_pd(zero, u2, 0x0);
            const __m256d fromInputs = _mm256_add_pd(
                _mm256_add_pd(_mm256_add_pd(u, _mm256_mul_pd(h1, u1)), _mm256_mul_pd(h2, u2)), _mm256_mul_pd(h3, u3));
            y = _mm256_add_pd(_mm256_add_pd(fromInputs, _mm256_mul_pd(weightY2, _mm256_permute4x64_pd(after, 0xAA))),
                              _mm256_mul_pd(weightY1, _mm256_permute4x64_pd(after, 0xFF)));
            after = y;
        }
        const __m256d scaled = _mm256_mul_pd(_mm256_add_pd(from, _mm256_mul_pd(change, levelCounts)), y);
        levelCounts = _mm256_add_pd(levelCounts, four);
        double* left = m.left + j + k;
        double* right = m.right + j + k;
        _mm256_storeu_pd(left, _mm256_add_pd(_mm256_loadu_pd(left), _mm256_mul_pd(leftGain, scaled)));
        _mm256_storeu_pd(right, _mm256_add_pd(_mm256_loadu_pd(right), _mm256_mul_pd(rightGain, scaled)));
    }
    if constexpr (filter) {
        const __m128d inputs = _mm256_extractf128_pd(before, 1), outputs = _mm256_extractf128_pd(after, 1);
        _mm_storel_pd(&s.x2, inputs);
        _mm_storeh_pd(&s.x1, inputs);
        _mm_storel_pd(&s.y2, outputs);
        _mm_storeh_pd(&s.y1, outputs);
    }
    directRun<filter, lowBytes>(s, v, m, j, p, whole, n);
}

template <bool filter, bool lowBytes>
void directRunOf(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j, double p, int n, bool wide) noexcept
{
    if (wide)
        directRunWide<filter, lowBytes>(s, v, m, j, p, n);
    else
        directRunGroups<filter, lowBytes>(s, v, m, j, p, n);
}

void directRunAny(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j, double p, int n, bool wide) noexcept
{
    const bool lowBytes = v.sampleLowBytes != nullptr;
    if (s.filterOn)
        lowBytes ? directRunOf<true, true>(s, v, m, j, p, n, wide) : directRunOf<true, false>(s, v, m, j, p, n, wide);
    else
        lowBytes ? directRunOf<false, true>(s, v, m, j, p, n, wide) : directRunOf<false, false>(s, v, m, j, p, n, wide);
}

// How many samples from position p on (at most count) read straight (see directRun): 0 when
// the first does not.
int directCount(const SoundFontVoice& s, const Voice& v, double p, int count) noexcept
{
    const double end = static_cast<double>((v.looping ? v.loopEndIndex : v.length) - 2);
    if (!(p >= 1.0 && p < end && end < kLongestIndexed))
        return 0;
    if (runPosition(p, s.step, count - 1) < end)
        return count;
    int n = static_cast<int>((end - p) / s.step); // about the first that does not; found exactly below
    n = n < 1 ? 1 : n > count ? count : n;
    while (n > 1 && !(runPosition(p, s.step, n - 1) < end))
        --n;
    while (n < count && runPosition(p, s.step, n) < end)
        ++n;
    return n;
}

} // namespace

void setSoundFontFilterResponse(SoundFontVoice& s) noexcept
{
    s.response[0] = 1.0;
    s.response[1] = -s.a1;
    for (int k = 2; k < 5; ++k)
        s.response[k] = -s.a1 * s.response[k - 1] - s.a2 * s.response[k - 2];
}

int playSoundFontStretch(SoundFontVoice& s, const Voice& v, int count, const SoundFontMix& mix, bool wide,
                         bool& ended) noexcept
{
    ended = false;
    int j = 0;
    while (j < count) {
        const double p = s.position;
        const int n = directCount(s, v, p, count - j);
        if (n > 0) {
            directRunAny(s, v, mix, j, p, n, wide);
            s.position = runPosition(p, s.step, n);
            j += n;
        } else {
            const int64_t i = static_cast<int64_t>(p);
            const double x = interpolate(sampleAt(v, i - 1), sampleAt(v, i), sampleAt(v, i + 1), sampleAt(v, i + 2),
                                         p - double(i));
            if (s.filterOn)
                mixSample<true>(s, mix, j, x);
            else
                mixSample<false>(s, mix, j, x);
            s.position = runPosition(p, s.step, 1);
            ++j;
        }
        if (v.looping) {
            if (s.position >= v.loopEnd)
                s.position = v.loopStart + std::fmod(s.position - v.loopStart, v.loopEnd - v.loopStart);
        } else if (s.position >= v.lengthSamples) {
            ended = true;
            break;
        }
    }
    return j;
}

} // namespace wenola
