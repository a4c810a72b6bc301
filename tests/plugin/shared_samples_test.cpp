// Instances in one process hold one copy of a bank's samples: the drawers of every instance that
// play a bank read from the same file share its pool, a file changed on disk is read into a
// pool of its own while the old one keeps playing, and the pool goes when the last instance
// that holds it does.
#include "banks/SharedSamples.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/CoreInternals.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"
#include "support/VorbisEncoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr uint32_t kBlock = 4800; // 0.1 s: longer than the signal path's latency

// Writes the bank beside the path and renames it over the path, as a program that saves a file
// whole does: the path then names a new file.
std::string replaceFile(const std::string& path, const test::Sf2Bank& bank)
{
    test::writeFileBytes(path + ".new", test::writeSf2(bank));
    std::filesystem::rename(path + ".new", path);
    return path;
}

// Two presets on two samples, each a looped square wave of its own height; with lowBytes, a
// 24-bit bank of SF2 2.04 whose low bytes are lowBytes.
test::Sf2Bank twoSampleBank(int16_t height, bool lowBytes)
{
    test::Sf2Bank bank = test::squareWaveBank(2);
    bank.samples.push_back(bank.samples[0]);
    for (int16_t& value : bank.samples[1].data)
        value = int16_t(value > 0 ? height : -height);
    bank.instruments.push_back(bank.instruments[0]);
    for (test::Sf2InstrumentZone& zone : bank.instruments[1].zones)
        zone.sample = 1;
    bank.presets[1].zones[0].instrument = 1;
    if (lowBytes) {
        bank.sm24 = true;
        bank.versionMinor = 4;
        for (test::Sf2Sample& sample : bank.samples)
            sample.lowBytes.assign(sample.data.size(), 0x40);
    }
    return bank;
}

const SampleSpan samplesOfDrawer(const InstrumentCore& core, int drawer)
{
    const DrawerSlot slot = drawerSlot(core, drawer);
    const Bank& bank = *slot.entry->bank;
    return bank.samplesOf(bank.presets[size_t(slot.presetIndex)].zones[0]);
}

// An instance with the bank's presets in drawers 0 and 1, activated.
std::unique_ptr<InstrumentCore> instanceWith(const std::string& path)
{
    auto core = std::make_unique<InstrumentCore>(kRateHz);
    BankEntry* entry = addBankEntry(*core, path);
    EXPECT_NE(entry, nullptr) << path;
    if (entry != nullptr)
        for (int d = 0; d < 2; ++d) {
            std::string failure;
            EXPECT_TRUE(fillDrawer(*core, d, entry, d, &failure)) << failure;
        }
    core->activate(kRateHz);
    return core;
}

double blockLevel(InstrumentCore& core)
{
    std::vector<float> left(kBlock), right(kBlock);
    core.run(left.data(), right.data(), kBlock, nullptr, 0);
    double sum = 0.0;
    for (float v : left)
        sum += double(v) * v;
    return std::sqrt(sum / kBlock);
}

struct SharedSamplesTest : ::testing::Test {
    std::string dataPath = test::useTemporaryDataFolder();
    std::string banks = test::makeTempFolder();
};

// Plain, 24-bit and compressed banks: the second instance takes the first one's samples (the
// same memory, counted once) and reads or decodes nothing; its zones count from the same
// places as the first's.
TEST_F(SharedSamplesTest, TwoInstancesPlayOneCopyOfABanksSamples)
{
    struct Case {
        const char* what;
        test::Sf2Bank bank;
        int64_t bytesPerValue;
    };
    const Case cases[] = {
        {"16-bit", twoSampleBank(3000, false), 2},
        {"24-bit", twoSampleBank(3000, true), 3},
        {"compressed", test::compressedCopy(twoSampleBank(3000, false)), 2},
    };
    for (const Case& c : cases) {
        const std::string path = replaceFile(banks + c.what + ".sf2", c.bank);
        const SharedSampleUse before = sharedSampleUse();
        auto first = instanceWith(path);
        const SharedSampleUse one = sharedSampleUse();
        auto second = instanceWith(path);
        const SharedSampleUse two = sharedSampleUse();

        EXPECT_EQ(one.pools, before.pools + 1) << c.what;
        EXPECT_EQ(two.pools, one.pools) << c.what;
        EXPECT_GE(one.bytes - before.bytes, 2 * int64_t(c.bank.samples[0].data.size()) * c.bytesPerValue) << c.what;
        EXPECT_EQ(two.bytes, one.bytes) << c.what << ": the second instance added samples";
        for (int d = 0; d < 2; ++d) {
            const SampleSpan a = samplesOfDrawer(*first, d), b = samplesOfDrawer(*second, d);
            ASSERT_NE(a.data, nullptr) << c.what;
            EXPECT_EQ(a.data, b.data) << c.what << " drawer " << d;
            EXPECT_EQ(a.lowBytes, b.lowBytes) << c.what;
            EXPECT_EQ(a.lowBytes != nullptr, c.bytesPerValue == 3) << c.what;
            EXPECT_EQ(a.count, b.count) << c.what;
            const Zone& za = drawerSlot(*first, d).entry->bank->presets[size_t(d)].zones[0];
            const Zone& zb = drawerSlot(*second, d).entry->bank->presets[size_t(d)].zones[0];
            EXPECT_EQ(std::make_pair(za.start, za.end), std::make_pair(zb.start, zb.end)) << c.what;
            EXPECT_LE(zb.end, b.count) << c.what;
        }
    }
}

// A bank file replaced, or truncated, while an instance plays it: the instance plays on from
// its samples in memory, unchanged, and an instance that loads the file afterwards reads the
// new file into a pool of its own (or, truncated, is refused) and never gets the old samples.
TEST_F(SharedSamplesTest, AFileChangedOnDiskIsANewBankWhileTheOldOnePlaysOn)
{
    for (const bool truncate : {false, true}) {
        const std::string path = replaceFile(banks + (truncate ? "cut.sf2" : "replaced.sf2"), twoSampleBank(3000, false));
        auto playing = instanceWith(path);
        playing->postNote(60, true, kEditorVelocity, kHolderMouse);
        const SampleSpan old = samplesOfDrawer(*playing, 1);
        const std::vector<int16_t> copy(old.data, old.data + old.count);
        EXPECT_GT(blockLevel(*playing), 0.0);

        if (truncate) {
            std::filesystem::resize_file(path, std::filesystem::file_size(path) * 2 / 3);
        } else {
            replaceFile(path, twoSampleBank(9000, false));
        }
        auto later = std::make_unique<InstrumentCore>(kRateHz);
        BankEntry* entry = addBankEntry(*later, path);
        std::string failure;
        if (truncate) {
            EXPECT_TRUE(entry == nullptr || !fillDrawer(*later, 1, entry, 1, &failure));
        } else {
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(fillDrawer(*later, 1, entry, 1, &failure)) << failure;
            const SampleSpan fresh = samplesOfDrawer(*later, 1);
            EXPECT_NE(fresh.data, old.data);
            const int64_t start = drawerSlot(*later, 1).entry->bank->presets[1].zones[0].start;
            ASSERT_LT(start, fresh.count);
            EXPECT_EQ(std::abs(fresh.data[start]), 9000) << "the new file's samples";
            EXPECT_EQ(std::abs(old.data[start]), 3000);
        }

        EXPECT_EQ(samplesOfDrawer(*playing, 1).data, old.data) << "truncated: " << truncate;
        EXPECT_EQ(std::memcmp(old.data, copy.data(), copy.size() * 2), 0) << "truncated: " << truncate;
        for (int b = 0; b < 4; ++b)
            EXPECT_GT(blockLevel(*playing), 0.0) << "truncated: " << truncate;
    }
}

// The pool lives while one instance holds it: emptying drawers (on the audio thread, which only
// ever reads the samples) lets nothing go, and the last instance to end frees it.
TEST_F(SharedSamplesTest, TheLastInstanceToEndFreesThePool)
{
    const std::string path = replaceFile(banks + "bank.sf2", twoSampleBank(3000, true));
    const SharedSampleUse before = sharedSampleUse();
    auto first = instanceWith(path);
    auto second = instanceWith(path);
    const SharedSampleUse held = sharedSampleUse();
    ASSERT_GT(held.bytes, before.bytes);

    second->postNote(60, true, kEditorVelocity, kHolderMouse);
    blockLevel(*second);
    first.reset();
    EXPECT_EQ(sharedSampleUse().bytes, held.bytes);
    EXPECT_GT(blockLevel(*second), 0.0) << "the instance that ended took the samples with it";

    second->clearDrawer(0);
    second->clearDrawer(1);
    blockLevel(*second);
    EXPECT_EQ(sharedSampleUse().bytes, held.bytes) << "an emptied drawer let the samples go";

    second.reset();
    EXPECT_EQ(sharedSampleUse().bytes, before.bytes);
    EXPECT_EQ(sharedSampleUse().pools, before.pools);
}

// Two instances loading one bank at the same moment, each on its own thread under its own lock:
// one of them reads it, the other waits and takes the same samples.
TEST_F(SharedSamplesTest, InstancesLoadingABankAtOnceReadItOnce)
{
    for (const bool compressed : {false, true}) {
        test::Sf2Bank bank = twoSampleBank(3000, false);
        const std::string path =
            replaceFile(banks + (compressed ? "at-once.sf3" : "at-once.sf2"), compressed ? test::compressedCopy(bank) : bank);
        const SharedSampleUse before = sharedSampleUse();
        std::unique_ptr<InstrumentCore> cores[2];
        std::thread loaders[2];
        for (int i = 0; i < 2; ++i)
            loaders[i] = std::thread([&, i] { cores[i] = instanceWith(path); });
        for (std::thread& loader : loaders)
            loader.join();
        EXPECT_EQ(sharedSampleUse().pools, before.pools + 1);
        for (int d = 0; d < 2; ++d)
            EXPECT_EQ(samplesOfDrawer(*cores[0], d).data, samplesOfDrawer(*cores[1], d).data) << compressed;
    }
}

} // namespace
} // namespace wenola
