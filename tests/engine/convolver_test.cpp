// The zero-latency convolver against a direct convolution computed sample by sample.
#include "engine/Convolver.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

namespace wenola {
namespace {

// Outputs are float, the head sums run in float and each block passes through 1024-point double
// transforms: for outputs of order 1 the differences stay near 2e-7, ten times below this.
constexpr double kFloatRoundingTolerance = 2e-6;

unsigned testSeed()
{
    static const unsigned seed = [] {
        const char* fixed = std::getenv("WENOLA_TEST_SEED");
        const unsigned s = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                 : std::random_device{}();
        std::cout << "convolver test seed (WENOLA_TEST_SEED): " << s << "\n";
        return s;
    }();
    return seed;
}

std::vector<float> randomSignal(std::mt19937& rng, size_t length, float amplitude)
{
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(length);
    for (float& s : v)
        s = dist(rng);
    return v;
}

// y[t] = sum over i of (h[i] * scale) x[t - i], with h cut to `used` taps.
std::vector<double> directConvolution(const std::vector<float>& h, size_t used, float scale,
                                      const std::vector<float>& x)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t)
        for (size_t i = 0; i < used && i <= t; ++i)
            y[t] += static_cast<double>(h[i] * scale) * x[t - i];
    return y;
}

struct ResponseCase {
    size_t leftLength, rightLength;
    int partitions;
};

TEST(Convolver, MatchesDirectConvolutionOverResponseLengths)
{
    const ResponseCase cases[] = {
        {1, 1, 1},       {511, 511, 1},   {512, 512, 1},   {513, 513, 1},
        {1024, 1024, 1}, {1025, 1025, 2}, {5000, 5000, 9}, {3000, 1700, 3},
    };
    std::mt19937 rng(testSeed());
    Convolver convolver; // one object for all cases: every load starts from a clean state
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE("left " + std::to_string(c.leftLength) + ", right " + std::to_string(c.rightLength)
                     + ", seed " + std::to_string(testSeed()));
        const size_t used = std::min(c.leftLength, c.rightLength);
        const float amplitude = 1.0f / std::sqrt(static_cast<float>(used));
        const float scale = 0.75f;
        const std::vector<float> hL = randomSignal(rng, c.leftLength, amplitude);
        const std::vector<float> hR = randomSignal(rng, c.rightLength, amplitude);
        const size_t inputLength = used + 3 * Convolver::kBlock + 77;
        const std::vector<float> xL = randomSignal(rng, inputLength, 1.0f);
        const std::vector<float> xR = randomSignal(rng, inputLength, 1.0f);

        convolver.load(hL.data(), hL.size(), hR.data(), hR.size(), scale);
        EXPECT_EQ(convolver.partitionCount(), c.partitions);
        const std::vector<double> wantL = directConvolution(hL, used, scale, xL);
        const std::vector<double> wantR = directConvolution(hR, used, scale, xR);
        double worst = 0.0;
        for (size_t t = 0; t < inputLength; ++t) {
            float yL, yR;
            convolver.step(xL[t], xR[t], yL, yR);
            worst = std::max({worst, std::fabs(yL - wantL[t]), std::fabs(yR - wantR[t])});
        }
        EXPECT_LT(worst, kFloatRoundingTolerance);
    }
}

TEST(Convolver, FirstTapOnlyScalesWithoutDelay)
{
    const float left[] = {0.5f};
    const float right[] = {-2.0f};
    Convolver convolver;
    convolver.load(left, 1, right, 1, 1.0f);
    std::mt19937 rng(testSeed());
    const std::vector<float> x = randomSignal(rng, 3 * Convolver::kBlock, 1.0f);
    for (size_t t = 0; t < x.size(); ++t) {
        float yL, yR;
        convolver.step(x[t], -x[t], yL, yR);
        ASSERT_NEAR(yL, 0.5 * x[t], kFloatRoundingTolerance) << "sample " << t;
        ASSERT_NEAR(yR, 2.0 * x[t], kFloatRoundingTolerance) << "sample " << t;
    }
}

TEST(Convolver, LoneTapAt600DelaysBy600Samples)
{
    constexpr size_t kDelay = 600;
    std::vector<float> response(kDelay + 1, 0.0f);
    response[kDelay] = 1.0f;
    Convolver convolver;
    convolver.load(response.data(), response.size(), response.data(), response.size(), 1.0f);
    std::mt19937 rng(testSeed());
    const std::vector<float> x = randomSignal(rng, 4 * Convolver::kBlock, 1.0f);
    for (size_t t = 0; t < x.size(); ++t) {
        float yL, yR;
        convolver.step(x[t], 0.0, yL, yR);
        const double want = t >= kDelay ? x[t - kDelay] : 0.0;
        ASSERT_NEAR(yL, want, kFloatRoundingTolerance) << "sample " << t;
        ASSERT_NEAR(yR, 0.0, kFloatRoundingTolerance) << "sample " << t;
    }
}

TEST(Convolver, StepNeverAllocates)
{
    std::vector<float> response(3000, 0.01f);
    Convolver convolver;
    convolver.load(response.data(), response.size(), response.data(), response.size(), 1.0f);
    test::CountAllocations count;
    float yL, yR;
    for (int t = 0; t < 4 * Convolver::kBlock; ++t)
        convolver.step(1.0, -1.0, yL, yR);
    EXPECT_EQ(count.allocations(), 0);
}

} // namespace
} // namespace wenola
