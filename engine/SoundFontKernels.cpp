#include "engine/SoundFontKernels.hpp"

#include "engine/SoundFontVoice.hpp"
#include "engine/Voice.hpp"

#include <cmath>
#include <immintrin.h> // AVX2, only in functions built for it and run where the processor has it

namespace wenola {

namespace {

// Reads at positions below this are made from 32-bit indices.
constexpr double kLongestIndexed = 2147483647.0;
constexpr double kLowByteScale = 1.0 / 256.0; // a 24-bit value in the units of 16-bit ones

// Every path below computes its numbers with these, in this order, so the AVX2 kernel, the
// other one and the reads near the loop's and the sample's ends give the same sums. The read is
// interpolated in single precision (its error lies some 140 dB below the sample's full scale,
// far under FluidSynth's own interpolation), which lets the AVX2 kernel read eight at a time;
// the low-pass and the sums stay in double precision.

// Four-point (Catmull-Rom) interpolation at fraction t between b and c.
inline float interpolate(float a, float b, float c, float d, float t) noexcept
{
    return b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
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
// point, which single precision holds exactly), the loop followed past its end; 0 past the
// sample's end.
inline float sampleAt(const Voice& v, int64_t i) noexcept
{
    if (v.looping && i >= v.loopEndIndex)
        i -= v.loopEndIndex - v.loopStartIndex;
    if (i < 0)
        i = 0;
    if (i >= v.length)
        return 0.0f;
    if (v.sampleLowBytes != nullptr)
        return float(static_cast<int32_t>(v.sampleData[i]) * 256 + v.sampleLowBytes[i]) * float(kLowByteScale);
    return float(v.sampleData[i]);
}

// The value of index i read straight, where i lies inside the sample.
template <bool lowBytes>
inline float directAt(const Voice& v, int64_t i) noexcept
{
    if constexpr (lowBytes)
        return float(static_cast<int32_t>(v.sampleData[i]) * 256 + v.sampleLowBytes[i]) * float(kLowByteScale);
    else
        return float(v.sampleData[i]);
}

// The interpolated read at a position inside the sample, read straight.
template <bool lowBytes>
inline double directRead(const Voice& v, double position) noexcept
{
    const int64_t i = static_cast<int64_t>(position);
    return interpolate(directAt<lowBytes>(v, i - 1), directAt<lowBytes>(v, i), directAt<lowBytes>(v, i + 1),
                       directAt<lowBytes>(v, i + 2), float(position - double(i)));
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
    if (m.leftGain != 0.0)
        m.left[j] += m.leftGain * scaled;
    if (m.rightGain != 0.0)
        m.right[j] += m.rightGain * scaled;
}

// Samples first .. n of a run from p whose reads lie inside the sample from index 1 on and end
// before the loop's or the sample's last two values, one at a time.
template <bool filter, bool lowBytes>
inline void directRun(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j, double p, int first, int n) noexcept
{
    for (int k = first; k < n; ++k)
        mixSample<filter>(s, m, j + k, directRead<lowBytes>(v, runPosition(p, s.step, k)));
}

// The same in groups of four (the rest one at a time), the filter's recursion a group at once.
template <bool filter, bool lowBytes>
void directRunGroups(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j, double p, int n) noexcept
{
    const int whole = n - n % 4;
    for (int k = 0; k < whole; k += 4) {
        double x[4];
        for (int r = 0; r < 4; ++r)
            x[r] = directRead<lowBytes>(v, runPosition(p, s.step, k + r));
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
            if (m.leftGain != 0.0)
                m.left[j + k + r] += m.leftGain * scaled;
            if (m.rightGain != 0.0)
                m.right[j + k + r] += m.rightGain * scaled;
        }
    }
    directRun<filter, lowBytes>(s, v, m, j, p, whole, n);
}

// What directRunWide keeps in registers across its groups.
struct WideRun {
    __m256d start, step, from, change, leftGain, rightGain;
    __m256d b0, b1, h1, h2, h3, weightY1, weightY2;
    __m256d levelCounts;
    __m256d before; // the inputs before the next group, in the upper half
    __m256d after;  // the outputs before it, likewise
    bool leftOn, rightOn; // a side whose pan gain is 0 (a stereo pair's voice) is left alone
};

// The same few operations on four lanes (SSE registers) and on eight (AVX ones), so the reads
// below are written once for both.
#define WENOLA_AVX2 __attribute__((target("avx2"))) inline
WENOLA_AVX2 __m128i gatherWords(const int16_t* base, __m128i at) noexcept { return _mm_i32gather_epi32(reinterpret_cast<const int*>(base), at, 2); }
WENOLA_AVX2 __m256i gatherWords(const int16_t* base, __m256i at) noexcept { return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), at, 2); }
WENOLA_AVX2 __m128i gatherBytes(const uint8_t* base, __m128i at) noexcept { return _mm_i32gather_epi32(reinterpret_cast<const int*>(base), at, 1); }
WENOLA_AVX2 __m256i gatherBytes(const uint8_t* base, __m256i at) noexcept { return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), at, 1); }
WENOLA_AVX2 __m128i lowHalf(__m128i x) noexcept { return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16); }
WENOLA_AVX2 __m256i lowHalf(__m256i x) noexcept { return _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16); }
WENOLA_AVX2 __m128i highHalf(__m128i x) noexcept { return _mm_srai_epi32(x, 16); }
WENOLA_AVX2 __m256i highHalf(__m256i x) noexcept { return _mm256_srai_epi32(x, 16); }
WENOLA_AVX2 __m128i minusOne(__m128i x) noexcept { return _mm_sub_epi32(x, _mm_set1_epi32(1)); }
WENOLA_AVX2 __m256i minusOne(__m256i x) noexcept { return _mm256_sub_epi32(x, _mm256_set1_epi32(1)); }
// A 16-bit value (in 32 bits) with byte r of `low` below it.
WENOLA_AVX2 __m128i withLowByte(__m128i x, __m128i low, int r) noexcept
{
    return _mm_add_epi32(_mm_slli_epi32(x, 8), _mm_and_si128(_mm_srl_epi32(low, _mm_cvtsi32_si128(8 * r)), _mm_set1_epi32(0xFF)));
}
WENOLA_AVX2 __m256i withLowByte(__m256i x, __m256i low, int r) noexcept
{
    return _mm256_add_epi32(_mm256_slli_epi32(x, 8),
                            _mm256_and_si256(_mm256_srl_epi32(low, _mm_cvtsi32_si128(8 * r)), _mm256_set1_epi32(0xFF)));
}
WENOLA_AVX2 __m128 toFloat(__m128i x) noexcept { return _mm_cvtepi32_ps(x); }
WENOLA_AVX2 __m256 toFloat(__m256i x) noexcept { return _mm256_cvtepi32_ps(x); }
WENOLA_AVX2 __m128 add(__m128 x, __m128 y) noexcept { return _mm_add_ps(x, y); }
WENOLA_AVX2 __m256 add(__m256 x, __m256 y) noexcept { return _mm256_add_ps(x, y); }
WENOLA_AVX2 __m128 sub(__m128 x, __m128 y) noexcept { return _mm_sub_ps(x, y); }
WENOLA_AVX2 __m256 sub(__m256 x, __m256 y) noexcept { return _mm256_sub_ps(x, y); }
WENOLA_AVX2 __m128 mul(__m128 x, __m128 y) noexcept { return _mm_mul_ps(x, y); }
WENOLA_AVX2 __m256 mul(__m256 x, __m256 y) noexcept { return _mm256_mul_ps(x, y); }
WENOLA_AVX2 __m128 mul(__m128 x, float y) noexcept { return _mm_mul_ps(x, _mm_set1_ps(y)); }
WENOLA_AVX2 __m256 mul(__m256 x, float y) noexcept { return _mm256_mul_ps(x, _mm256_set1_ps(y)); }

// The four taps of each read (sample values at index - 1 .. index + 2) as single-precision
// values, for four or eight reads: two gathers of two 16-bit values each, and for a 24-bit
// sample one of the four low bytes.
template <bool lowBytes, typename Int, typename Float>
WENOLA_AVX2 void gatherTaps(const Voice& v, Int index, Float tap[4]) noexcept
{
    const Int before = minusOne(index);
    // Index - 1 and index in one 32-bit word, index + 1 and index + 2 in the other.
    const Int first = gatherWords(v.sampleData, before), second = gatherWords(v.sampleData + 1, index);
    Int taps[4] = {lowHalf(first), highHalf(first), lowHalf(second), highHalf(second)};
    if constexpr (lowBytes) {
        const Int low = gatherBytes(v.sampleLowBytes, before);
        for (int r = 0; r < 4; ++r)
            taps[r] = withLowByte(taps[r], low, r);
    }
    for (int r = 0; r < 4; ++r) {
        tap[r] = toFloat(taps[r]);
        if constexpr (lowBytes)
            tap[r] = mul(tap[r], float(kLowByteScale));
    }
}

// The same taps for eight reads that lie within sixteen values from the first read's index - 1
// (steps up to 12/7 of a sample): one load of the sixteen, each tap picked from them in
// registers, which costs a fraction of two gathers.
WENOLA_AVX2 void windowTaps(const Voice& v, __m256i index, __m256 tap[4]) noexcept
{
    const int32_t first = _mm256_cvtsi256_si32(index) - 1;
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.sampleData + first));
    const __m256 low = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(words)));
    const __m256 high = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(words, 1)));
    __m256i at = _mm256_sub_epi32(index, _mm256_set1_epi32(first + 1)); // 0 .. 12 for tap 0
    for (int r = 0; r < 4; ++r) {
        // Offsets 8 .. 15 come from the upper eight (the permutes read the offset's low three
        // bits); bit 3 of the offset, moved to the sign, picks.
        const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(at, 28));
        tap[r] = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, at), _mm256_permutevar8x32_ps(high, at), upper);
        at = _mm256_add_epi32(at, _mm256_set1_epi32(1));
    }
}

// interpolate's terms in its order, four or eight lanes.
template <typename Float>
WENOLA_AVX2 Float interpolateLanes(const Float tap[4], Float t) noexcept
{
    const Float a = tap[0], b = tap[1], c = tap[2], d = tap[3];
    const Float cubic = sub(add(mul(sub(b, c), 3.0f), d), a);
    const Float square = add(sub(add(sub(mul(a, 2.0f), mul(b, 5.0f)), mul(c, 4.0f)), d), mul(t, cubic));
    const Float linear = add(sub(c, a), mul(t, square));
    return add(b, mul(mul(t, 0.5f), linear));
}
#undef WENOLA_AVX2

// The positions of four reads from `counts` on: their indices and single-precision fractions.
__attribute__((target("avx2"))) inline __m128i readIndices(const WideRun& w, __m256d counts, __m128& t) noexcept
{
    const __m256d position = _mm256_add_pd(w.start, _mm256_mul_pd(counts, w.step));
    const __m128i index = _mm256_cvttpd_epi32(position);
    t = _mm256_cvtpd_ps(_mm256_sub_pd(position, _mm256_cvtepi32_pd(index)));
    return index;
}

// Four interpolated reads through the filter (when on), at their levels into the bus at `at`.
template <bool filter>
__attribute__((target("avx2"))) inline void mixGroup(WideRun& w, __m256d y, double* left, double* right) noexcept
{
    if constexpr (filter) {
        // The inputs one and two before each, then filterInput and groupOutput.
        const __m256d zero = _mm256_setzero_pd();
        const __m256d x = y;
        const __m256d x2 = _mm256_permute2f128_pd(w.before, x, 0x21);
        const __m256d x1 = _mm256_shuffle_pd(x2, x, 0x5);
        w.before = x;
        const __m256d u = _mm256_add_pd(_mm256_mul_pd(w.b0, _mm256_add_pd(x, x2)), _mm256_mul_pd(w.b1, x1));
        // The inputs one, two and three lanes later, zeros shifted in.
        const __m256d u2 = _mm256_permute2f128_pd(zero, u, 0x20);
        const __m256d u1 = _mm256_shuffle_pd(u2, u, 0x5);
        const __m256d u3 = _mm256_shuffle_pd(zero, u2, 0x0);
        const __m256d fromInputs = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(u, _mm256_mul_pd(w.h1, u1)), _mm256_mul_pd(w.h2, u2)), _mm256_mul_pd(w.h3, u3));
        y = _mm256_add_pd(_mm256_add_pd(fromInputs, _mm256_mul_pd(w.weightY2, _mm256_permute4x64_pd(w.after, 0xAA))),
                          _mm256_mul_pd(w.weightY1, _mm256_permute4x64_pd(w.after, 0xFF)));
        w.after = y;
    }
    const __m256d scaled = _mm256_mul_pd(_mm256_add_pd(w.from, _mm256_mul_pd(w.change, w.levelCounts)), y);
    w.levelCounts = _mm256_add_pd(w.levelCounts, _mm256_set1_pd(4.0));
    if (w.leftOn)
        _mm256_storeu_pd(left, _mm256_add_pd(_mm256_loadu_pd(left), _mm256_mul_pd(w.leftGain, scaled)));
    if (w.rightOn)
        _mm256_storeu_pd(right, _mm256_add_pd(_mm256_loadu_pd(right), _mm256_mul_pd(w.rightGain, scaled)));
}

// directRunGroups on processors with AVX2: eight reads at a time (then four), each read's taps
// gathered and interpolated in single precision, the filter and the sums a group of four to a
// vector.
template <bool filter, bool lowBytes>
__attribute__((target("avx2"))) void directRunWide(SoundFontVoice& s, const Voice& v, const SoundFontMix& m, int j,
                                                   double p, int n) noexcept
{
    WideRun w;
    w.start = _mm256_set1_pd(p);
    w.step = _mm256_set1_pd(s.step);
    w.from = _mm256_set1_pd(m.from);
    w.change = _mm256_set1_pd(m.change);
    w.leftGain = _mm256_set1_pd(m.leftGain);
    w.rightGain = _mm256_set1_pd(m.rightGain);
    w.leftOn = m.leftGain != 0.0;
    w.rightOn = m.rightGain != 0.0;
    // groupOutput's weights, lane k for output k.
    const double* h = s.response;
    w.b0 = _mm256_set1_pd(s.b0);
    w.b1 = _mm256_set1_pd(s.b1);
    w.h1 = _mm256_set1_pd(h[1]);
    w.h2 = _mm256_set1_pd(h[2]);
    w.h3 = _mm256_set1_pd(h[3]);
    w.weightY1 = _mm256_set_pd(h[4], h[3], h[2], h[1]);
    w.weightY2 = _mm256_mul_pd(_mm256_set1_pd(-s.a2), _mm256_set_pd(h[3], h[2], h[1], h[0]));
    const __m256d lanes = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    w.levelCounts = _mm256_add_pd(_mm256_set1_pd(double(m.first + j)), lanes);
    w.before = _mm256_set_pd(s.x1, s.x2, 0.0, 0.0);
    w.after = _mm256_set_pd(s.y1, s.y2, 0.0, 0.0);
    __m256d counts = lanes;
    const __m256d four = _mm256_set1_pd(4.0), eight = _mm256_set1_pd(8.0);
    // Eight reads lie within sixteen values where the step is at most 12/7 (their indices at
    // most 12 apart); the last group's sixteen must lie inside the sample.
    constexpr double kWindowStep = 12.0 / 7.0;
    const bool windowed = !lowBytes && s.step <= kWindowStep && runPosition(p, s.step, n - 1) + 15.0 < double(v.length);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128 low, high;
        const __m128i lowIndex = readIndices(w, counts, low);
        const __m128i highIndex = readIndices(w, _mm256_add_pd(counts, four), high);
        counts = _mm256_add_pd(counts, eight);
        __m256 tap[4];
        if (windowed)
            windowTaps(v, _mm256_set_m128i(highIndex, lowIndex), tap);
        else
            gatherTaps<lowBytes>(v, _mm256_set_m128i(highIndex, lowIndex), tap);
        const __m256 y = interpolateLanes(tap, _mm256_set_m128(high, low));
        mixGroup<filter>(w, _mm256_cvtps_pd(_mm256_castps256_ps128(y)), m.left + j + k, m.right + j + k);
        mixGroup<filter>(w, _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1)), m.left + j + k + 4, m.right + j + k + 4);
    }
    if (k + 4 <= n) {
        __m128 t;
        const __m128i index = readIndices(w, counts, t);
        __m128 tap[4];
        gatherTaps<lowBytes>(v, index, tap);
        mixGroup<filter>(w, _mm256_cvtps_pd(interpolateLanes(tap, t)), m.left + j + k, m.right + j + k);
        k += 4;
    }
    if constexpr (filter) {
        const __m128d inputs = _mm256_extractf128_pd(w.before, 1), outputs = _mm256_extractf128_pd(w.after, 1);
        _mm_storel_pd(&s.x2, inputs);
        _mm_storeh_pd(&s.x1, inputs);
        _mm_storel_pd(&s.y2, outputs);
        _mm_storeh_pd(&s.y1, outputs);
    }
    directRun<filter, lowBytes>(s, v, m, j, p, k, n);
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
                                         float(p - double(i)));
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
