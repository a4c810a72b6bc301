// Sample formats beyond 16-bit SF2: 24-bit banks ("sm24") and compressed banks (SF3, Ogg Vorbis
// samples decoded on first use), heard through the engine.
#include "banks/BankLibrary.hpp"
#include "banks/CompressedSamples.hpp"
#include "banks/Sf2Reader.hpp"
#include "engine/SoundEngine.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"
#include "support/VorbisEncoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace wenola {
namespace {

using test::Bytes;
using test::Sf2Bank;

constexpr double kRateHz = 48000.0;

// The output of one note (key 60, full velocity) of the bank's first preset, left channel.
std::vector<float> renderNote(const Bank& bank, int key = 60, int frames = 4096, size_t presetIndex = 0)
{
    auto engine = std::make_unique<SoundEngine>();
    engine->prepare(kRateHz);
    engine->setDrawerPreset(0, &bank, &bank.presets[presetIndex]);
    engine->noteOn(key, kHolderMidi, 1.0);
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (int done = 0; done < frames; done += 64)
        engine->render(left.data() + done, right.data() + done, std::min(64, frames - done));
    return left;
}

double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += double(v) * v;
    return std::sqrt(sum / double(x.size()));
}

double peak(const std::vector<float>& x)
{
    double most = 0.0;
    for (float v : x)
        most = std::max(most, double(std::fabs(v)));
    return most;
}

// Largest difference of two renders relative to the peak of the second.
double relativeError(const std::vector<float>& a, const std::vector<float>& b, double scaleA = 1.0)
{
    double most = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::fabs(scaleA * a[i] - b[i]));
    return most / peak(b);
}

Bank readBank(const Bytes& bytes, const std::string& name = "bank.sf2")
{
    const std::string path = test::makeTempFolder() + name;
    test::writeFileBytes(path, bytes);
    Bank bank;
    std::string message;
    EXPECT_TRUE(readSf2File(path, bank, message, true)) << message;
    if (bank.isCompressed())
        EXPECT_TRUE(loadCompressedSamples(path, bank, nullptr, message)) << message;
    return bank;
}

// A looped sine whose 24-bit values v lie within +-300 (so they also fit a 16-bit word): its
// words are v >> 8 (-2 .. 1) and its low bytes v & 0xFF.
std::vector<int32_t> small24BitSine()
{
    std::vector<int32_t> values(2000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = int32_t(std::lround(300.0 * std::sin(2.0 * 3.141592653589793 * double(i) / 100.0)));
    return values;
}

Sf2Bank bankOf(const std::vector<int16_t>& words)
{
    Sf2Bank bank = test::simpleSf2Bank();
    bank.samples[0].data = words;
    bank.samples[0].loopStart = 0;
    bank.samples[0].loopEnd = uint32_t(words.size());
    bank.instruments[0].zones[0].generators.push_back(test::sf2Gen(sf2::sampleModes, 1));
    return bank;
}

// A 24-bit bank sounds its low byte: its note is the note of a 16-bit bank whose words hold the
// 24-bit values, 256 times softer. An extension of the wrong size or in a bank older than 2.04
// is ignored, and the bank sounds its words alone, bit for bit as a bank without one.
TEST(SampleFormats, TwentyFourBitBankSoundsItsLowByte)
{
    const std::vector<int32_t> values = small24BitSine();
    std::vector<int16_t> words, wide;
    std::vector<uint8_t> low;
    for (int32_t v : values) {
        words.push_back(int16_t(v >> 8));
        low.push_back(uint8_t(v & 0xFF));
        wide.push_back(int16_t(v));
    }
    const std::vector<float> reference = renderNote(readBank(test::writeSf2(bankOf(wide))));
    const std::vector<float> wordsAlone = renderNote(readBank(test::writeSf2(bankOf(words))));
    ASSERT_GT(peak(reference), 1e-4);

    struct Case {
        const char* what;
        uint16_t versionMinor;
        int sizeChange;
        bool lowBytesUsed;
    };
    const Case cases[] = {
        {"version 2.04, one byte per value", 4, 0, true},
        {"an extension two bytes short", 4, -2, false},
        {"an extension two bytes long", 4, 2, false},
        {"version 2.01", 1, 0, false},
    };
    for (const Case& c : cases) {
        Sf2Bank bank = bankOf(words);
        bank.sm24 = true;
        bank.samples[0].lowBytes = low;
        bank.versionMinor = c.versionMinor;
        bank.sm24SizeChange = c.sizeChange;
        const Bank read = readBank(test::writeSf2(bank));
        EXPECT_EQ(read.sampleLowBytes != nullptr, c.lowBytesUsed) << c.what;
        const std::vector<float> note = renderNote(read);
        if (c.lowBytesUsed)
            EXPECT_LT(relativeError(note, reference, 256.0), 1e-4) << c.what;
        else
            EXPECT_EQ(note, wordsAlone) << c.what;
    }
}

// Two presets on two samples: a sine and a falling saw, at other rates, the second looped.
Sf2Bank twoSampleBank()
{
    Sf2Bank bank = test::sineWaveBank();
    test::Sf2Sample saw;
    saw.name = "Piła";
    saw.sampleRateHz = 32000;
    saw.originalPitch = 57;
    for (int i = 0; i < 6400; ++i)
        saw.data.push_back(int16_t(12000 - (i % 160) * 150));
    saw.loopStart = 1600;
    saw.loopEnd = 3200;
    bank.samples.push_back(saw);
    test::Sf2Instrument instrument;
    instrument.name = "Piła";
    instrument.zones.push_back({{test::sf2Gen(sf2::sampleModes, 1)}, {}, 1});
    bank.instruments.push_back(instrument);
    test::Sf2Preset preset;
    preset.name = "Piła";
    preset.program = 1;
    preset.zones.push_back({{}, 1});
    bank.presets.push_back(preset);
    return bank;
}

// The codec's error on these notes: the renders differ by less than this part of their peak.
constexpr double kCodecError = 0.05;

// A compressed copy of a bank plays the notes of the bank within the codec's error, its loops
// and rates included; listing decodes nothing, and the first use of a preset decodes only its
// own samples, once.
TEST(SampleFormats, CompressedBankPlaysTheNotesOfItsOriginal)
{
    const Sf2Bank plain = twoSampleBank();
    const Bank original = readBank(test::writeSf2(plain));
    const std::string path = test::makeTempFolder() + "bank.sf3";
    test::writeFileBytes(path, test::writeSf2(test::compressedCopy(plain)));

    Bank compressed;
    std::string message;
    ASSERT_TRUE(readSf2File(path, compressed, message, false)) << message;
    ASSERT_TRUE(compressed.isCompressed());
    ASSERT_EQ(compressed.presets.size(), 2u);
    EXPECT_EQ(compressed.storedSamples[0].data, nullptr);
    EXPECT_EQ(compressed.storedSamples[1].data, nullptr);
    EXPECT_EQ(peak(renderNote(compressed)), 0.0) << "a sample not decoded yet is never played";

    ASSERT_TRUE(loadCompressedSamples(path, compressed, &compressed.presets[1], message)) << message;
    EXPECT_EQ(compressed.storedSamples[0].data, nullptr) << "a sample of another preset was decoded";
    ASSERT_NE(compressed.storedSamples[1].data, nullptr);
    EXPECT_EQ(compressed.storedSamples[1].count, int64_t(plain.samples[1].data.size()));
    const int16_t* decoded = compressed.storedSamples[1].data.get();
    const int64_t firstEnd = compressed.presets[1].zones[0].end;
    ASSERT_TRUE(loadCompressedSamples(path, compressed, &compressed.presets[1], message)) << message;
    EXPECT_EQ(compressed.storedSamples[1].data.get(), decoded) << "decoded again";
    EXPECT_EQ(compressed.presets[1].zones[0].end, firstEnd) << "a zone's end moved twice";

    ASSERT_TRUE(loadCompressedSamples(path, compressed, nullptr, message)) << message;
    for (size_t p = 0; p < 2; ++p) {
        const Zone& a = original.presets[p].zones[0];
        const Zone& b = compressed.presets[p].zones[0];
        EXPECT_EQ(b.end - b.start, a.end - a.start) << p;
        EXPECT_EQ(b.loopStart - b.start, a.loopStart - a.start) << p;
        EXPECT_EQ(b.loopEnd - b.start, a.loopEnd - a.start) << p;
        for (int key : {test::kSineRootKey - 12, int(test::kSineRootKey), 72}) {
            const std::vector<float> want = renderNote(original, key, 8192, p);
            const std::vector<float> got = renderNote(compressed, key, 8192, p);
            ASSERT_GT(peak(want), 1e-3) << p << " " << key;
            EXPECT_LT(relativeError(got, want), kCodecError) << "preset " << p << " key " << key;
            EXPECT_NEAR(rms(got) / rms(want), 1.0, 0.02) << "preset " << p << " key " << key;
        }
    }
}

// Patches the end (in bytes) of the first sample header of a written bank.
void setFirstSampleEnd(Bytes& file, uint32_t end)
{
    const auto at = std::search(file.begin(), file.end(), std::begin("shdr"), std::begin("shdr") + 4);
    ASSERT_NE(at, file.end());
    const size_t field = size_t(at - file.begin()) + 8 + 24;
    for (int i = 0; i < 4; ++i)
        file[field + size_t(i)] = uint8_t(end >> (8 * i));
}

// Every reason a compressed bank's samples cannot be had, from a table of broken files: the
// bank lists, the preset's first use fails with its reason, a drawer keeps what it held and no
// zone of the failed sample changes.
TEST(SampleFormats, BrokenCompressedSamplesAreRefusedWithTheirReason)
{
    const Sf2Bank plain = twoSampleBank();
    const Bytes good = test::encodeVorbis(plain.samples[0].data, 48000);
    const std::string name = "nagranie „" + plain.samples[0].name + "” ";

    struct Case {
        const char* what;
        std::function<void(Sf2Bank&)> breakBank;
        std::function<void(Bytes&)> breakFile; // after writing, may be empty
        std::string reason;
        bool changeAfterListing = false;
    };
    const Case cases[] = {
        {"bytes that are no Ogg stream", [](Sf2Bank& b) { b.samples[0].stream = Bytes(3000, 0x5A); }, {},
         name + "nie jest zapisane w formacie Ogg Vorbis"},
        {"an Ogg stream of another codec",
         [&](Sf2Bank& b) {
             const std::string head = "OpusHead\x01\x01\x38\x01\x80\xbb\0\0\0\0\0";
             b.samples[0].stream = test::oggPacketStream(Bytes(head.begin(), head.end()));
         },
         {}, name + "nie jest zapisane w formacie Ogg Vorbis"},
        {"damaged audio pages",
         [&](Sf2Bank& b) {
             Bytes damaged = good;
             for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
                 damaged[i] ^= 0xA5;
             b.samples[0].stream = damaged;
         },
         {}, name + "jest uszkodzone"},
        {"a stream cut off in its headers",
         [&](Sf2Bank& b) { b.samples[0].stream = Bytes(good.begin(), good.begin() + 40); }, {},
         name + "jest uszkodzone"},
        {"a stream that claims more values than it holds",
         [&](Sf2Bank& b) { b.samples[0].stream = test::withLastGranule(good, 9000); }, {},
         name + "ma inną długość, niż podaje jego zapis"},
        {"a stream that claims more values than any sample may have",
         [&](Sf2Bank& b) { b.samples[0].stream = test::withLastGranule(good, sf2::maxDecodedSampleValues + 1); }, {},
         name + "jest za długie"},
        {"a stereo stream",
         [&](Sf2Bank& b) { b.samples[0].stream = test::encodeVorbis(plain.samples[0].data, 48000, 0.6f, 2); }, {},
         name + "nie jest monofoniczne"},
        {"a stream running past the sample data", {},
         [&](Bytes& file) { setFirstSampleEnd(file, 100000000); }, "plik jest ucięty"},
        {"a file changed after listing", {}, [](Bytes& file) { file.push_back(0); }, "plik banku się zmienił", true},
    };
    for (const Case& c : cases) {
        Sf2Bank bank = test::compressedCopy(plain);
        if (c.breakBank)
            c.breakBank(bank);
        Bytes file = test::writeSf2(bank);
        const std::string path = test::makeTempFolder() + "zepsuty.sf3";
        if (!c.changeAfterListing && c.breakFile)
            c.breakFile(file);
        test::writeFileBytes(path, file);

        std::mutex mutex;
        BankLibrary library(mutex);
        test::useTemporaryDataFolder();
        std::string message;
        BankEntry* entry = library.addBank(path, false, &message);
        ASSERT_NE(entry, nullptr) << c.what << ": " << message;
        if (c.changeAfterListing) {
            c.breakFile(file);
            test::writeFileBytes(path, file);
        }
        const Zone before = entry->bank->presets[0].zones[0];
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(library.loadBankSamples(*entry, &message, 0)) << c.what;
        EXPECT_EQ(message, c.reason) << c.what;
        EXPECT_EQ(entry->bank->storedSamples[0].data, nullptr) << c.what;
        EXPECT_EQ(entry->bank->presets[0].zones[0].end, before.end) << c.what;
        // The other preset's sample is whole, so the bank stays usable.
        if (!c.changeAfterListing && c.breakBank)
            EXPECT_TRUE(library.loadBankSamples(*entry, &message, 1)) << c.what << ": " << message;
    }
}

} // namespace
} // namespace wenola
