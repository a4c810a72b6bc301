// Voices rendered a control period at a time against the per-sample step the engine used before,
// kept here as the reference: the same voices, started and released at the same samples, give
// the same bus sums within float rounding, and exactly the same sums however the stretches are
// cut.
#include "VoiceFixture.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace wenola {
namespace {

using test::kNoTimeTimecents;
using test::loopedZone;
using test::makeBank;
using test::plainZone;

constexpr double kRate = 48000.0;
// Every difference stays this far below the RMS of the bus sums.
constexpr double kMatchDb = -90.0;

unsigned testSeed() { return test::testSeed("voice period test"); }

// Zones of every kind the step meets: short and long loops (a short one wraps several times in
// a period), one-shot samples that end mid-period, delays, attacks, holds and decays that change
// segment mid-period, resonant filters, sample mode 3, hard pans.
std::vector<Zone> assortedZones(std::mt19937& rng, int64_t poolLength)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto timecents = [&](double minSeconds, double maxSeconds) {
        return 1200.0 * std::log2(minSeconds + unit(rng) * (maxSeconds - minSeconds));
    };
    std::vector<Zone> zones;
    for (int k = 0; k < 48; ++k) {
        const int64_t start = static_cast<int64_t>(unit(rng) * 1000);
        const int64_t end = start + 300 + static_cast<int64_t>(unit(rng) * (poolLength - start - 301));
        Zone zone = k % 4 == 3 ? plainZone(start, end, 22050.0 + 30000.0 * unit(rng))
                               : loopedZone(start, end, 22050.0 + 30000.0 * unit(rng));
        if (k % 4 == 2)
            zone.sampleMode = 3;
        const int64_t loopLength = k % 3 == 0 ? 3 + static_cast<int64_t>(unit(rng) * 20) : 200;
        zone.loopStart = start + static_cast<int64_t>(unit(rng) * (end - start - loopLength - 1));
        zone.loopEnd = zone.loopStart + loopLength;
        zone.rootKey = 40 + static_cast<int>(unit(rng) * 40);
        zone.tuningCents = unit(rng) * 100.0 - 50.0;
        if (k % 2 == 0)
            zone.delayTimecents = timecents(0.0001, 0.002);
        zone.attackTimecents = timecents(0.0005, 0.02);
        zone.holdTimecents = k % 3 == 1 ? timecents(0.0001, 0.01) : kNoTimeTimecents;
        zone.decayTimecents = timecents(0.002, 0.3);
        zone.sustainCentibels = k % 5 == 0 ? 1200.0 : unit(rng) * 400.0;
        zone.releaseTimecents = timecents(0.005, 0.2);
        zone.pan = k % 7 == 0 ? -500.0 : (k % 7 == 1 ? 500.0 : unit(rng) * 1000.0 - 500.0);
        if (k % 2 == 1) {
            zone.filterCutoffCents = 5000.0 + unit(rng) * 7000.0;
            zone.filterResonanceCentibels = unit(rng) * 200.0;
        }
        zones.push_back(zone);
    }
    return zones;
}

// wide: the engine rendering periods uses the AVX2 kernels.
void checkPeriodsAgainstSingles(bool wide)
{
    std::mt19937 rng(testSeed());
    SCOPED_TRACE("seed " + std::to_string(testSeed()) + (wide ? ", AVX2 kernels" : ", SSE2 kernels"));
    constexpr int64_t kPoolLength = 6000;
    std::vector<int16_t> pool(kPoolLength);
    std::uniform_int_distribution<int> sampleValue(-20000, 20000);
    for (int16_t& s : pool)
        s = static_cast<int16_t>(sampleValue(rng));
    const auto bank = makeBank(pool);
    const std::vector<Zone> zones = assortedZones(rng, kPoolLength);

    SoundEngine periods, singles, reference;
    for (SoundEngine* e : {&periods, &singles, &reference}) {
        e->sampleRate = kRate;
        e->settings[kSoundModel] = 0.0f; // the design's voice, which the per-sample step played
        for (int b = 0; b < kBusCount; ++b)
            e->buses[b].bank = bank.get();
    }
    periods.wideVectors = wide;
    // The sample clock runs on as render moves it, from a place inside a control period, so
    // voices start and release at every place of the period.
    const uint64_t firstClock = std::uniform_int_distribution<uint64_t>(0, 1000)(rng);
    for (SoundEngine* e : {&periods, &singles, &reference})
        e->sampleClock = firstClock;
    // Stretches of assorted lengths as the render loop cuts them; between stretches voices
    // start, release normally and fade fast, the same in both engines.
    std::uniform_int_distribution<int> stretch(1, kControlPeriod);
    std::uniform_int_distribution<int> zonePick(0, static_cast<int>(zones.size()) - 1);
    std::uniform_int_distribution<int> voicePick(0, kVoiceCount - 1);
    double worst = 0.0, power = 0.0;
    long samples = 0;
    for (int round = 0; round < 1500; ++round) {
        if (round % 3 == 0) {
            const int z = zonePick(rng);
            const int bus = z % kBusCount, key = 30 + z, velocity = 20 + z;
            const int slot = periods.startVoice(bus, zones[static_cast<size_t>(z)], key, velocity);
            EXPECT_EQ(singles.startVoice(bus, zones[static_cast<size_t>(z)], key, velocity), slot);
            EXPECT_EQ(reference.startVoice(bus, zones[static_cast<size_t>(z)], key, velocity), slot);
        }
        if (round % 7 == 0) {
            const int v = voicePick(rng);
            const bool fast = round % 28 == 0;
            periods.releaseVoice(v, fast);
            singles.releaseVoice(v, fast);
            reference.releaseVoice(v, fast);
        }
        const int n = stretch(rng);
        periods.renderVoices(n);
        periods.sampleClock += static_cast<uint64_t>(n);
        reference.sampleClock += static_cast<uint64_t>(n);
        for (int j = 0; j < n; ++j, ++samples) {
            singles.renderVoices(1);
            ++singles.sampleClock;
            double sums[kBusCount][2] = {};
            int counts[kBusCount] = {};
            test::referenceVoiceStep(reference, sums, counts);
            for (int b = 0; b < kBusCount; ++b) {
                ASSERT_EQ(periods.busBlockCounts[b][j], counts[b]) << "sample " << samples << ", bus " << b;
                for (int c = 0; c < 2; ++c) {
                    ASSERT_EQ(singles.busBlock[b][c][0], periods.busBlock[b][c][j]) << "sample " << samples;
                    worst = std::max(worst, std::fabs(periods.busBlock[b][c][j] - sums[b][c]));
                    power += sums[b][c] * sums[b][c];
                }
            }
        }
    }
    const double rms = std::sqrt(power / (2.0 * kBusCount * static_cast<double>(samples)));
    ASSERT_GT(rms, 0.0);
    EXPECT_LT(20.0 * std::log10(worst / rms + 1e-300), kMatchDb);
    for (int v = 0; v < kVoiceCount; ++v)
        ASSERT_EQ(periods.voices[v].active, reference.voices[v].active) << "voice " << v;
}

TEST(VoicePeriod, MatchesThePerSampleStepThroughStartsReleasesAndEnds)
{
    checkPeriodsAgainstSingles(false);
    if (processorHasAvx2())
        checkPeriodsAgainstSingles(true);
    else
        std::cout << "this processor has no AVX2: its kernels are not tested here\n";
}

} // namespace
} // namespace wenola
