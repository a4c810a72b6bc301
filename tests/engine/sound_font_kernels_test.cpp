// The whole SoundFont model's per-sample kernels against a plain reference that reads, filters
// and mixes one sample at a time: loops shorter than a group of reads and longer ones, steps
// below and above one sample, a sample that ends inside a stretch, 24-bit samples, stretches of
// odd lengths, with and without the low-pass; and the AVX2 kernel against the other, bit for bit.
#include "engine/SoundFontKernels.hpp"
#include "engine/SoundFontVoice.hpp"
#include "engine/Voice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace wenola {
namespace {

struct KernelCase {
    const char* what;
    int length;
    int loopStart, loopEnd; // loopEnd 0: no loop
    double step;
    bool filter;
    bool lowBytes;
};

// A sample of noise-like values that fill the 16-bit range, and its low bytes.
struct TestSample {
    std::vector<int16_t> words;
    std::vector<uint8_t> lowBytes;
    explicit TestSample(int length)
    {
        uint32_t seed = 12345;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            words.push_back(static_cast<int16_t>(seed >> 16));
            lowBytes.push_back(static_cast<uint8_t>(seed >> 8));
        }
    }
};

Voice voiceOf(const KernelCase& c, const TestSample& sample)
{
    Voice v;
    v.sampleData = sample.words.data();
    v.sampleLowBytes = c.lowBytes ? sample.lowBytes.data() : nullptr;
    v.length = c.length;
    v.lengthSamples = c.length;
    if (c.loopEnd > 0) {
        v.looping = true;
        v.loopStartIndex = c.loopStart;
        v.loopEndIndex = c.loopEnd;
        v.loopStart = c.loopStart;
        v.loopEnd = c.loopEnd;
    }
    return v;
}

SoundFontVoice stateOf(const KernelCase& c)
{
    SoundFontVoice s;
    s.step = c.step;
    s.filterOn = c.filter;
    // A resonant low-pass near a fifth of the rate.
    s.a1 = -0.6;
    s.a2 = 0.5;
    s.b1 = 0.45;
    s.b0 = 0.225;
    setSoundFontFilterResponse(s);
    return s;
}

// The reference: one sample at a time, each value read through the loop.
struct Reference {
    const Voice& v;
    double position = 0.0, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    float at(int64_t i) const
    {
        if (v.looping && i >= v.loopEndIndex)
            i -= v.loopEndIndex - v.loopStartIndex;
        i = std::max<int64_t>(i, 0);
        if (i >= v.length)
            return 0.0f;
        return v.sampleLowBytes != nullptr ? float(v.sampleData[i] + v.sampleLowBytes[i] / 256.0) : v.sampleData[i];
    }
    // The next output, false after the sample's end.
    bool next(const SoundFontVoice& s, double& out)
    {
        if (!v.looping && position >= v.lengthSamples)
            return false;
        const int64_t i = static_cast<int64_t>(position);
        // The read is interpolated in single precision.
        const float t = float(position - double(i));
        const float a = at(i - 1), b = at(i), c = at(i + 1), d = at(i + 2);
        double x = b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
        if (s.filterOn) {
            const double y = s.b0 * (x + x2) + s.b1 * x1 - s.a1 * y1 - s.a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            x = y;
        }
        out = x;
        position += s.step;
        if (v.looping && position >= v.loopEnd)
            position = v.loopStart + std::fmod(position - v.loopStart, v.loopEnd - v.loopStart);
        return true;
    }
};

// Plays the case in stretches of the lengths in turn until `total` samples or the sample's end;
// the left sums (gain 1) in order.
std::vector<double> play(const KernelCase& c, const TestSample& sample, bool wide, int total)
{
    const Voice v = voiceOf(c, sample);
    SoundFontVoice s = stateOf(c);
    const int lengths[] = {16, 16, 7, 16, 1, 13, 16, 16, 3, 16};
    std::vector<double> out;
    for (int call = 0; static_cast<int>(out.size()) < total; ++call) {
        const int count = lengths[call % 10];
        double left[kControlPeriod] = {}, right[kControlPeriod] = {};
        SoundFontMix mix;
        mix.from = 1.0;
        mix.leftGain = 1.0;
        mix.rightGain = 0.5;
        mix.left = left;
        mix.right = right;
        bool ended = false;
        const int played = playSoundFontStretch(s, v, count, mix, wide, ended);
        for (int j = 0; j < played; ++j) {
            out.push_back(left[j]);
            EXPECT_EQ(right[j], 0.5 * left[j]) << c.what;
        }
        if (ended)
            break;
        EXPECT_EQ(played, count) << c.what;
    }
    return out;
}

TEST(SoundFontKernels, ReadFilterAndMixAsTheOneSampleReference)
{
    const KernelCase cases[] = {
        {"a long loop at a step below one", 3000, 500, 2500, 0.37, false, false},
        {"a long loop at a step of one", 3000, 500, 2500, 1.0, true, false},
        {"a loop of three samples at a large step", 200, 100, 103, 2.9, true, false},
        {"a loop of five samples from the first", 200, 0, 5, 0.77, false, false},
        {"a loop that ends at the sample's end", 400, 17, 400, 1.61, true, false},
        {"a sample played once to its end", 900, 0, 0, 1.7, true, false},
        {"a sample played once at a step of seven", 900, 0, 0, 7.3, false, false},
        {"a 24-bit sample in a loop", 3000, 400, 2900, 1.23, true, true},
        {"a 24-bit sample played once", 700, 0, 0, 0.93, false, true},
    };
    constexpr int kTotal = 6000;
    // A millionth of full scale: the reference adds its step sample by sample, the kernels count
    // it from a stretch's start, so read positions differ in their last bits, and a fraction a
    // bit apart can round to single precision one unit apart (an error the resonant low-pass
    // then carries on).
    constexpr double kTolerance = 32768.0 * 1e-6;
    for (const KernelCase& c : cases) {
        const TestSample sample(c.length);
        const Voice v = voiceOf(c, sample);
        const SoundFontVoice s = stateOf(c);
        Reference reference{v};
        std::vector<double> expected;
        double x = 0.0;
        while (static_cast<int>(expected.size()) < kTotal && reference.next(s, x))
            expected.push_back(x);

        for (const bool wide : {false, true}) {
            if (wide && !processorHasAvx2())
                continue;
            std::vector<double> got = play(c, sample, wide, kTotal);
            got.resize(std::min<size_t>(got.size(), kTotal));
            ASSERT_EQ(got.size(), expected.size()) << c.what << ": the end found after another read";
            for (size_t j = 0; j < got.size(); ++j)
                ASSERT_NEAR(got[j], expected[j], kTolerance) << c.what << (wide ? " (AVX2)" : "") << ", sample " << j;
        }
        if (processorHasAvx2()) {
            const std::vector<double> narrow = play(c, sample, false, kTotal), wide = play(c, sample, true, kTotal);
            ASSERT_EQ(narrow.size(), wide.size()) << c.what;
            for (size_t j = 0; j < narrow.size(); ++j)
                ASSERT_EQ(narrow[j], wide[j]) << c.what << ", sample " << j;
        }
    }
}

} // namespace
} // namespace wenola
