// The file reader: top-level scan, the hydra image, rejections with their texts, both modes.
#include "banks/Sf2Reader.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace wenola {
namespace {

using test::Bytes;
using test::Sf2Bank;

// Both arguments must be different vectors: inserting a vector's own range into itself is
// undefined.
void appendBytes(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// A chunk header whose size field says what the test wants, whatever follows.
Bytes chunkHeader(const std::string& name, uint32_t size, const std::string& listType = "")
{
    // Gives 8 bytes, or 12 with a list type. The size is written lowest byte first, so 1000
    // (0x3E8) becomes E8 03 00 00. No data is added, which lets a case promise bytes that are not
    // there.
    Bytes out(name.begin(), name.end());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.insert(out.end(), listType.begin(), listType.end());
    return out;
}

// The loop is set to 0..1 so that it lies inside even the two-value samples used below. The preset
// name tells which pdta list was read, and the sample values tell which smpl chunk was.
Sf2Bank namedBank(const std::string& presetName, std::vector<int16_t> samples)
{
    Sf2Bank bank = test::simpleSf2Bank();
    bank.presets[0].name = presetName;
    bank.samples[0].data = std::move(samples);
    bank.samples[0].loopStart = 0;
    bank.samples[0].loopEnd = 1;
    return bank;
}

// Keeps the bank together with the verdict, so a test can look at it after the file has been read.
struct ReadResult {
    bool ok = false;
    std::string message;
    Bank bank;
};

// Goes through a real file, so the seeking scan of readSf2File is tested and not just
// parseSf2Image.
ReadResult readBytes(const Bytes& bytes, bool loadSamples)
{
    const std::string path = test::makeTempFolder() + "bank.sf2";
    test::writeFileBytes(path, bytes);
    ReadResult result;
    result.ok = readSf2File(path, result.bank, result.message, loadSamples);
    return result;
}

const std::string msgNotSf2 = "to nie jest bank SF2";
const std::string msgTruncated = "plik jest ucięty";

// The bytes come from a function, so each file is built when its case runs. The functions refer to
// locals of the test and must not outlive it.
struct RejectCase {
    const char* what;
    std::function<Bytes()> bytes;
    std::string message;
};

// Each file must be refused with the same text in both modes. Even a read that skips the sample
// pool has to report a missing or cut "smpl".
TEST(Sf2Reader, RejectsBrokenFilesWithTheirReason)
{
    const Sf2Bank good = test::simpleSf2Bank();
    // Copies the good bank and leaves out the named chunks, so the omission is the one difference
    // from a file that reads well.
    const auto without = [&](std::vector<std::string> names) {
        Sf2Bank bank = good;
        bank.omitChunks = std::move(names);
        return test::writeSf2(bank);
    };
    // Where two reasons apply, the expected text fixes which one wins. The oversized pdta claims
    // 0x4000001 bytes, one more than 64 MiB, and has no data behind it, yet the size is reported
    // and not the truncation. With pbag and inst both gone, pbag is named.
    const RejectCase cases[] = {
        {"11 bytes",
         [&] {
             Bytes b = test::writeSf2(good);
             // One byte short of the 12-byte header made of "RIFF", the size and the form type.
             b.resize(11);
             return b;
         },
         msgNotSf2},
        {"wrong form type",
         [&] {
             Bytes b = test::writeSf2(good);
             // Bytes 8 to 11 hold the form type, so this spoils its first letter and leaves "RIFF"
             // intact.
             b[8] = 'X';
             return b;
         },
         msgNotSf2},
        {"not RIFF",
         [&] {
             Bytes b = test::writeSf2(good);
             b[3] = 'X';
             return b;
         },
         msgNotSf2},
        {"12 valid header bytes", [] { return test::riffFile({}); }, "w pliku brakuje spisu barw (pdta)"},
        {"no pdta list", [&] { return without({"pdta"}); }, "w pliku brakuje spisu barw (pdta)"},
        {"pdta over 64 MiB", [] { return test::riffFile({chunkHeader("LIST", 0x4000001u, "pdta")}); },
         "spis banku jest za duży"},
        {"INFO running past the end",
         [&] { return test::riffFile({test::pdtaList(good), chunkHeader("LIST", 400, "INFO")}); }, msgTruncated},
        {"no smpl", [&] { return without({"smpl"}); }, "w pliku brakuje części „smpl”"},
        {"no sdta", [&] { return without({"sdta"}); }, "w pliku brakuje części „smpl”"},
        {"smpl past the end",
         [&] {
             // The smpl header promises 1000 bytes, but just 10 follow before the file ends.
             Bytes sdta = chunkHeader("LIST", 12 + 8 + 1000, "sdta");
             appendBytes(sdta, chunkHeader("smpl", 1000));
             appendBytes(sdta, Bytes(10, 0));
             return test::riffFile({test::pdtaList(good), sdta});
         },
         msgTruncated},
        {"no pbag and no inst", [&] { return without({"pbag", "inst"}); }, "w pliku brakuje części „pbag”"},
        {"no igen", [&] { return without({"igen"}); }, "w pliku brakuje części „igen”"},
        {"no shdr", [&] { return without({"shdr"}); }, "w pliku brakuje części „shdr”"},
        {"only a global preset zone",
         [&] {
             Sf2Bank bank = good;
             // A zone without an instrument is global. The preset then has nothing to play and is
             // not counted, which leaves the bank empty.
             bank.presets[0].zones[0].instrument = -1;
             return test::writeSf2(bank);
         },
         "w banku nie ma barw"},
    };
    for (const RejectCase& c : cases) {
        for (bool loadSamples : {false, true}) {
            ReadResult result = readBytes(c.bytes(), loadSamples);
            EXPECT_FALSE(result.ok) << c.what;
            EXPECT_EQ(result.message, c.message) << c.what;
        }
    }
}

TEST(Sf2Reader, MissingFileCannotBeOpened)
{
    Bank bank;
    // The starting text shows that a failed open replaces the message.
    std::string message = "unchanged";
    EXPECT_FALSE(readSf2File(test::makeTempFolder() + "brak.sf2", bank, message, false));
    EXPECT_EQ(message, "nie mogę otworzyć pliku");
}

// presetName and samples are checked separately, because the pdta list and the sample pool may
// come from different lists in the same file.
struct LayoutCase {
    const char* what;
    std::function<Bytes()> bytes;
    std::string presetName;
    std::vector<int16_t> samples; // the whole pool after a full read
    std::string bankName = "Test bank";
};

TEST(Sf2Reader, FindsListsWhereverTheFilePutsThem)
{
    const Sf2Bank first = namedBank("Pierwsza", {1, 2});
    const Sf2Bank second = namedBank("Druga", {3, 4, 5});
    // The writer puts 46 zero values after each sample, and a full read keeps them, so {1, 2}
    // becomes a pool of 48 values.
    const auto pool = [](std::vector<int16_t> data) {
        data.resize(data.size() + 46, 0);
        return data;
    };
    const std::vector<int16_t> firstPool = pool({1, 2});
    const LayoutCase cases[] = {
        {"plain", [&] { return test::writeSf2(first); }, "Pierwsza", firstPool},
        {"RIFF size smaller than the file",
         [&] {
             // The size field of 4 covers the form type alone, so every list lies outside the
             // declared RIFF. The reader must scan to the real end of the file.
             Bytes b = test::riffFile({test::infoList(first), test::sdtaList(first)}, 4);
             appendBytes(b, test::pdtaList(first));
             return b;
         },
         "Pierwsza", firstPool},
        {"two pdta lists: the second counts",
         [&] {
             // The last pdta list wins, while the samples still come from the single sdta list.
             // That is why the second bank's name is expected with the first bank's pool.
             return test::riffFile(
                 {test::pdtaList(first), test::infoList(first), test::sdtaList(first), test::pdtaList(second)});
         },
         "Druga", firstPool},
        {"two smpl in one sdta: the first counts",
         [&] {
             Bytes smplA = test::sdtaList(first), smplB = test::sdtaList(second);
             // Both lists' sub-chunks inside one list: strip the list headers (12 bytes each).
             Bytes inner(smplA.begin() + 12, smplA.end());
             appendBytes(inner, Bytes(smplB.begin() + 12, smplB.end()));
             return test::riffFile({test::infoList(first), test::riffList("sdta", std::vector<Bytes>{inner}),
                                    test::pdtaList(first)});
         },
         "Pierwsza", firstPool},
        {"two sdta lists: the first smpl counts",
         [&] {
             // For smpl the rule is the reverse of the one for pdta: the first one found is kept,
             // even across separate sdta lists.
             return test::riffFile(
                 {test::sdtaList(first), test::infoList(first), test::sdtaList(second), test::pdtaList(first)});
         },
         "Pierwsza", firstPool},
        {"odd chunks at the top, in sdta, in pdta and in INFO",
         [&] {
             std::vector<test::NamedChunk> hydra = test::hydraChunks(first);
             // Three bytes need a pad byte, so a scan that forgets the padding would miss every
             // hydra chunk behind this one.
             hydra.insert(hydra.begin(), {"odd3", Bytes{1, 2, 3}});
             Sf2Bank named = first;
             named.name = "Nieparzysta";
             // Written exactly, the name has 11 letters and gives INAM an odd length too.
             named.inamExact = true;
             // The smpl bytes 1 0 2 0 are the 16-bit values 1 and 2, lowest byte first. They are
             // written here without the 46 zeros, so the expected pool is just {1, 2}.
             return test::riffFile({test::riffChunk("odd1", Bytes{9}), test::infoList(named),
                                    test::riffList("sdta", std::vector<test::NamedChunk>{
                                                               {"odd5", Bytes(5, 7)},
                                                               {"smpl", Bytes{1, 0, 2, 0}}}),
                                    test::riffChunk("odd7", Bytes(7, 1)), test::riffList("pdta", hydra)});
         },
         "Pierwsza", {1, 2}, "Nieparzysta"},
        {"an odd top-level chunk written without its pad byte",
         [&] {
             Bytes unpadded = test::riffChunk("odd1", Bytes{9});
             // Removes the pad byte, so the next list starts at an odd offset. The reader must
             // find it there and not one byte further on.
             unpadded.pop_back();
             return test::riffFile({unpadded, test::infoList(first), test::sdtaList(first), test::pdtaList(first)});
         },
         "Pierwsza", firstPool},
        {"sm24 is ignored",
         [&] {
             Sf2Bank bank = first;
             bank.sm24 = true;
             return test::writeSf2(bank);
         },
         "Pierwsza", firstPool},
        {"the compressed flag on the terminal header, which is no sample: a plain bank",
         [&] {
             Sf2Bank bank = first;
             bank.terminalSampleType = sf2::sampleTypeCompressed;
             return test::writeSf2(bank);
         },
         "Pierwsza", firstPool},
        {"odd smpl: the last byte is dropped",
         [&] {
             Sf2Bank bank = first;
             // The extra byte is half of a 16-bit value, so it cannot become a sample, and the
             // pool stays as in the plain case.
             bank.oddSmplByte = true;
             return test::writeSf2(bank);
         },
         "Pierwsza", firstPool},
    };
    for (const LayoutCase& c : cases) {
        const Bytes bytes = c.bytes();
        // The structure-only read must find the same preset and bank names, but it reports a
        // sample count of 0.
        ReadResult structure = readBytes(bytes, false);
        ASSERT_TRUE(structure.ok) << c.what << ": " << structure.message;
        ASSERT_EQ(structure.bank.presets.size(), 1u) << c.what;
        EXPECT_EQ(structure.bank.presets[0].name, c.presetName) << c.what;
        EXPECT_EQ(structure.bank.name, c.bankName) << c.what;
        EXPECT_EQ(structure.bank.sampleCount, 0) << c.what;

        ReadResult full = readBytes(bytes, true);
        ASSERT_TRUE(full.ok) << c.what << ": " << full.message;
        // sampleCount counts 16-bit values, not bytes, so it serves directly as the end of the
        // range.
        const std::vector<int16_t> pool(full.bank.samples.get(), full.bank.samples.get() + full.bank.sampleCount);
        EXPECT_EQ(pool, c.samples) << c.what;
    }
}

// Positions past 2 GiB and 4 GiB: a sparse file with a 3 GB chunk before the pdta list, so the
// scan seeks beyond 32-bit offsets. The samples come first and are read in full mode.
TEST(Sf2Reader, ReadsListsPlacedBeyondFourGibibytes)
{
    const Sf2Bank bank = namedBank("Daleko", {7, 8, 9});
    const std::string path = test::makeTempFolder() + "duzy.sf2";
    // Larger than a signed 32-bit number can hold (2147483647), yet it fits the unsigned size
    // field. Two such gaps are needed to pass 4 GiB. The size is even, so no pad byte follows.
    const uint32_t gapBytes = 3000000000u;
    // The true length of about 6 GB does not fit a 32-bit size field, so the RIFF size is again 4
    // and the scan has to rely on the file's length.
    Bytes head = test::riffFile({test::infoList(bank), test::sdtaList(bank)}, 4);
    appendBytes(head, chunkHeader("gap1", gapBytes));
    const Bytes gap2 = chunkHeader("gap2", gapBytes);
    const Bytes pdta = test::pdtaList(bank);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // head already ends with the header of gap1. Behind it come the first gap, the 8-byte header
    // of gap2 and the second gap, about 6,000,000,000 bytes in total. The sum is made in 64 bits
    // because it would wrap in 32.
    const int64_t pdtaAt = int64_t(head.size()) + 2 * int64_t(gapBytes) + 8;
    // The order matters, since each write depends on the seek before it, and && stops at the first
    // failure. The skipped ranges are not written and read back as zeros.
    bool written = std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
                   fseeko(file, int64_t(head.size()) + gapBytes, SEEK_SET) == 0 &&
                   std::fwrite(gap2.data(), 1, gap2.size(), file) == gap2.size() &&
                   fseeko(file, pdtaAt, SEEK_SET) == 0 &&
                   std::fwrite(pdta.data(), 1, pdta.size(), file) == pdta.size();
    // fclose stands first so that the file is closed even after a failed write. It also flushes
    // buffered data, so its result counts towards success.
    written = std::fclose(file) == 0 && written;
    if (!written)
        GTEST_SKIP() << "the temporary folder cannot hold a sparse file of 6 GB";

    for (bool loadSamples : {false, true}) {
        Bank read;
        std::string message;
        ASSERT_TRUE(readSf2File(path, read, message, loadSamples)) << message;
        ASSERT_EQ(read.presets.size(), 1u);
        EXPECT_EQ(read.presets[0].name, "Daleko");
        EXPECT_EQ(read.sampleCount, loadSamples ? 3 + 46 : 0);
        if (loadSamples) {
            EXPECT_EQ(read.samples[2], 9);
        }
    }
}

TEST(Sf2Reader, BankNameIsTrimmedAndCutAtZero)
{
    struct NameCase {
        std::string inam;
        bool exact;
        std::string name;
    };
    // Just spaces are trimmed: the tab in " \tx " stays. Names with a zero byte are built with an
    // explicit length, because a string made from the bare literal would end at that zero.
    const NameCase cases[] = {
        {"  Nazwa banku  ", false, "Nazwa banku"},
        {"Zażółć", true, "Zażółć"},
        {"    ", false, ""},
        {std::string("\0abc", 4), true, ""},
        {std::string("Ab\0cd", 5), true, "Ab"},
        {" \tx ", true, "\tx"},
    };
    for (const NameCase& c : cases) {
        Sf2Bank bank = test::simpleSf2Bank();
        bank.name = c.inam;
        bank.inamExact = c.exact;
        const Bytes bytes = test::writeSf2(bank);
        Bank parsed;
        std::string message;
        ASSERT_TRUE(parseSf2Image(bytes.data(), bytes.size(), parsed, message)) << message;
        EXPECT_EQ(parsed.name, c.name) << c.inam;
    }
    // A missing INAM chunk must give the same empty name as one made of spaces.
    Sf2Bank unnamed = test::simpleSf2Bank();
    unnamed.omitChunks = {"INAM"};
    EXPECT_EQ(readBytes(test::writeSf2(unnamed), false).bank.name, "");
}

TEST(Sf2Reader, ImageParserChecksItsOwnBounds)
{
    const Bytes good = test::writeSf2(test::simpleSf2Bank());
    Bank bank;
    std::string message;
    // The buffer is longer than the 11 bytes stated, so the parser must go by the size it is
    // given.
    EXPECT_FALSE(parseSf2Image(good.data(), 11, bank, message));
    EXPECT_EQ(message, msgNotSf2);

    // The image handed in ends inside the "smpl" data (the pdta list comes last, so cut the
    // sdta list off from the back by moving it there).
    const Sf2Bank simple = test::simpleSf2Bank();
    // With sdta last, cutting two bytes removes one sample value and leaves the pdta list whole,
    // so the refusal can come only from the shortened samples.
    const Bytes smplLast = test::riffFile({test::infoList(simple), test::pdtaList(simple), test::sdtaList(simple)});
    EXPECT_FALSE(parseSf2Image(smplLast.data(), smplLast.size() - 2, bank, message));
    EXPECT_EQ(message, msgTruncated);

    // A whole image carries its own samples.
    Bank full;
    ASSERT_TRUE(parseSf2Image(good.data(), good.size(), full, message)) << message;
    // 100 sample values and the 46 zeros after them. Index 99 is therefore the last real value,
    // and a pool shifted by one would fail the next check.
    ASSERT_EQ(full.sampleCount, 146);
    EXPECT_EQ(full.samples[99], 9900);
}

} // namespace
} // namespace wenola
