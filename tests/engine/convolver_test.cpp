// The zero-latency convolver against a direct convolution computed sample by sample, and against
// the uniformly partitioned convolver it replaced on the engine's 10 s room.
#include "engine/Convolver.hpp"

#include "ReferenceConvolver.hpp"
#include "engine/ImpulseResponse.hpp"
#include "engine/SoundEngine.hpp"
#include "support/AllocationCounter.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

namespace wenola {
namespace {

// Outputs are float and the head sums run in float: for outputs of order 1 the differences of the
// direct part stay near 2e-7, ten times below this.
constexpr double kFloatRoundingTolerance = 2e-6;
// The partitions' spectra and transforms are float too: the largest difference from the exact
// convolution stays 90 dB below the output's RMS.
constexpr double kSpectralRoundingDb = -90.0;

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

unsigned testSeed() { return test::testSeed("convolver test"); }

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
    for (size_t i = 0; i < used; ++i) {
        if (h[i] == 0.0f)
            continue; // sparse responses reach the largest partitions at little cost
        for (size_t t = i; t < x.size(); ++t)
            y[t] += static_cast<double>(h[i] * scale) * x[t - i];
    }
    return y;
}

// A response of `length` taps that is zero but for `taps` random ones, the last tap among them.
std::vector<float> sparseSignal(std::mt19937& rng, size_t length, int taps)
{
    std::vector<float> v(length, 0.0f);
    std::uniform_int_distribution<size_t> where(0, length - 1);
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    for (int i = 0; i < taps; ++i)
        v[where(rng)] = dist(rng);
    v[length - 1] = 0.1f;
    return v;
}

struct ResponseCase {
    size_t leftLength, rightLength;
    int partitions, levels;
    int sparseTaps; // 0: every tap random
};

// Partition sizes: 64 taps direct, then seven of 64 up to tap 512, six of 256 up to 2048, six of
// 1024 up to 8192, six of 4096 up to 32768, and blocks of 16384 for the rest.
TEST(Convolver, MatchesDirectConvolutionOverResponseLengths)
{
    const ResponseCase cases[] = {
        {1, 1, 0, 0, 0},           {64, 64, 0, 0, 0},          {65, 65, 1, 1, 0},
        {511, 511, 7, 1, 0},       {512, 512, 7, 1, 0},        {513, 513, 8, 2, 0},
        {1025, 1025, 10, 2, 0},    {5000, 5000, 16, 3, 0},     {3000, 1700, 12, 2, 0},
        {8193, 8193, 20, 4, 300},  {70000, 90000, 28, 5, 400},
    };
    std::mt19937 rng(testSeed());
    Convolver convolver; // one object for all cases: every load starts from a clean state
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE("left " + std::to_string(c.leftLength) + ", right " + std::to_string(c.rightLength)
                     + ", seed " + std::to_string(testSeed()));
        const size_t used = std::min(c.leftLength, c.rightLength);
        const float amplitude = 1.0f / std::sqrt(static_cast<float>(used));
        const float scale = 0.75f;
        const std::vector<float> hL = c.sparseTaps ? sparseSignal(rng, c.leftLength, c.sparseTaps)
                                                   : randomSignal(rng, c.leftLength, amplitude);
        const std::vector<float> hR = c.sparseTaps ? sparseSignal(rng, c.rightLength, c.sparseTaps)
                                                   : randomSignal(rng, c.rightLength, amplitude);
        const size_t inputLength = used + 2 * Convolver::kLargestBlock + 77;
        const std::vector<float> xL = randomSignal(rng, inputLength, 1.0f);
        const std::vector<float> xR = randomSignal(rng, inputLength, 1.0f);

        convolver.load(hL.data(), hL.size(), hR.data(), hR.size(), scale);
        EXPECT_EQ(convolver.partitionCount(), c.partitions);
        EXPECT_EQ(convolver.levelCount(), c.levels);
        const std::vector<double> wantL = directConvolution(hL, used, scale, xL);
        const std::vector<double> wantR = directConvolution(hR, used, scale, xR);
        double worst = 0.0, power = 0.0;
        for (size_t t = 0; t < inputLength; ++t) {
            float yL, yR;
            convolver.step(xL[t], xR[t], yL, yR);
            worst = std::max({worst, std::fabs(yL - wantL[t]), std::fabs(yR - wantR[t])});
            power += wantL[t] * wantL[t] + wantR[t] * wantR[t];
        }
        const double rms = std::sqrt(power / (2.0 * static_cast<double>(inputLength)));
        EXPECT_LT(decibels(worst / rms), kSpectralRoundingDb);
        if (c.partitions == 0) {
            EXPECT_LT(worst, kFloatRoundingTolerance); // the direct part alone
        }
    }
}

// The engine's longest room, fed with decaying noise bursts and skipped stretches as the Aura
// feeds it: the output follows the convolver the engine used before within float rounding.
TEST(Convolver, TenSecondRoomMatchesTheUniformlyPartitionedConvolver)
{
    constexpr double kRate = 48000.0;
    const ImpulseResponse room = makeRoomImpulseResponse(10.0, kRate);
    Convolver convolver;
    loadImpulseResponse(convolver, room);
    test::ReferenceConvolver reference;
    reference.load(room.left.data(), room.left.size(), room.right.data(), room.right.size(), room.scale);

    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const size_t length = room.left.size() + 4 * Convolver::kLargestBlock;
    double worst = 0.0, power = 0.0;
    for (size_t t = 0; t < length; ++t) {
        const double burst = (t / 24000) % 3 == 0 ? std::exp(-1e-4 * static_cast<double>(t % 24000)) : 0.0;
        const double xL = burst * dist(rng), xR = burst * dist(rng);
        float yL, yR, wantL, wantR;
        convolver.step(xL, xR, yL, yR);
        reference.step(xL, xR, wantL, wantR);
        worst = std::max({worst, std::fabs(static_cast<double>(yL) - wantL),
                          std::fabs(static_cast<double>(yR) - wantR)});
        power += static_cast<double>(wantL) * wantL + static_cast<double>(wantR) * wantR;
    }
    const double rms = std::sqrt(power / (2.0 * static_cast<double>(length)));
    EXPECT_LT(decibels(worst / rms), kSpectralRoundingDb);
}

// Steps both convolvers with the same noise for three of the largest blocks: how many outputs
// differ.
int differingOutputs(Convolver& a, Convolver& b)
{
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    int differences = 0;
    for (int t = 0; t < 3 * Convolver::kLargestBlock; ++t) {
        const double xL = dist(rng), xR = dist(rng);
        float aL, aR, bL, bR;
        a.step(xL, xR, aL, aR);
        b.step(xL, xR, bL, bR);
        differences += aL != bL || aR != bR;
    }
    return differences;
}

// The process's responses: made once for each rate and room time, the same object for every
// engine that asks, and playing exactly as one made for the convolver alone. Rates no other test
// uses, so the counts see only this test's makings.
TEST(SharedResponses, MadeOncePerRateAndRoomTimeAndPlayAsTheirOwn)
{
    constexpr double kRate = 47000.0;
    const uint64_t madeBefore = sharedResponsesMade();
    const auto reverb = sharedReverbResponse(kRate);
    EXPECT_EQ(sharedReverbResponse(kRate), reverb);
    EXPECT_NE(sharedReverbResponse(kRate + 1.0), reverb);
    const auto room = sharedRoomResponse(1.5, kRate);
    EXPECT_EQ(sharedRoomResponse(1.5, kRate), room);
    EXPECT_NE(sharedRoomResponse(1.6, kRate), room);
    EXPECT_NE(sharedRoomResponse(1.5, kRate + 1.0), room);
    EXPECT_EQ(sharedResponsesMade() - madeBefore, 5u);

    for (const auto& [shared, own] : {std::pair{reverb, makeSharedReverbResponse(kRate)},
                                      std::pair{room, makeRoomImpulseResponse(1.5, kRate)}}) {
        Convolver fromShared, fromOwn;
        fromShared.load(shared);
        loadImpulseResponse(fromOwn, own);
        EXPECT_EQ(fromShared.partitionCount(), fromOwn.partitionCount());
        EXPECT_EQ(differingOutputs(fromShared, fromOwn), 0);
    }

    // Two engines prepared at one rate, one of them twice, play the one reverb and first room.
    auto first = std::make_unique<SoundEngine>();
    auto second = std::make_unique<SoundEngine>();
    const uint64_t madeBeforeEngines = sharedResponsesMade();
    first->prepare(kRate);
    second->prepare(kRate);
    first->prepare(kRate);
    EXPECT_EQ(first->aura.reverb.response(), reverb);
    EXPECT_EQ(second->aura.reverb.response(), reverb);
    EXPECT_EQ(first->aura.room.load()->response(), second->aura.room.load()->response());
    EXPECT_EQ(sharedResponsesMade() - madeBeforeEngines, 1u); // the first room; the reverb was made
}

// Sixteen instances starting at once on their own threads: one makes each response, the others
// wait for it and all play the same one.
TEST(SharedResponses, ThreadsAskingAtOnceShareOneMaking)
{
    constexpr double kRate = 46000.0;
    constexpr int kThreads = 16;
    const uint64_t madeBefore = sharedResponsesMade();
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<const ConvolverResponse>> reverbs(kThreads), rooms(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            reverbs[i] = sharedReverbResponse(kRate);
            rooms[i] = sharedRoomResponse(2.0, kRate);
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(reverbs[i], nullptr);
        EXPECT_EQ(reverbs[i], reverbs[0]);
        EXPECT_EQ(rooms[i], rooms[0]);
    }
    EXPECT_NE(reverbs[0], rooms[0]);
    EXPECT_EQ(sharedResponsesMade() - madeBefore, 2u);
}

// The transforms and products on AVX2 compute the very numbers of the plain kernels.
TEST(Convolver, WideVectorsGiveTheSameNumbers)
{
    if (!processorHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    const auto response = sharedReverbResponse(48000.0);
    Convolver wide, narrow;
    wide.load(response);
    narrow.load(response);
    narrow.wideVectors = false;
    EXPECT_EQ(differingOutputs(wide, narrow), 0);
}

TEST(Convolver, FirstTapOnlyScalesWithoutDelay)
{
    const float left[] = {0.5f};
    const float right[] = {-2.0f};
    Convolver convolver;
    convolver.load(left, 1, right, 1, 1.0f);
    std::mt19937 rng(testSeed());
    const std::vector<float> x = randomSignal(rng, 3 * Convolver::kLargestBlock, 1.0f);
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
    const std::vector<float> x = randomSignal(rng, 8 * kDelay, 1.0f);
    for (size_t t = 0; t < x.size(); ++t) {
        float yL, yR;
        convolver.step(x[t], 0.0, yL, yR);
        const double want = t >= kDelay ? x[t - kDelay] : 0.0;
        ASSERT_NEAR(yL, want, kFloatRoundingTolerance) << "sample " << t;
        ASSERT_NEAR(yR, 0.0, kFloatRoundingTolerance) << "sample " << t;
    }
}

TEST(Convolver, StepNeverAllocatesAtAnyPartitionSize)
{
    std::vector<float> response(40000, 0.01f); // reaches the largest partitions
    Convolver convolver;
    convolver.load(response.data(), response.size(), response.data(), response.size(), 1.0f);
    ASSERT_EQ(convolver.levelCount(), Convolver::kLevelCount);
    test::CountAllocations count;
    float yL, yR;
    for (int t = 0; t < 3 * Convolver::kLargestBlock; ++t)
        convolver.step(1.0, -1.0, yL, yR);
    EXPECT_EQ(count.allocations(), 0);
    EXPECT_EQ(count.frees(), 0);
}

} // namespace
} // namespace wenola
