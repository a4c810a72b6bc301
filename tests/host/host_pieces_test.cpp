// The host's own pieces, without a plug-in: text conversion, the memory stream, parameter
// queues and the WAV and PNG writers.
#include "ImageFile.hpp"
#include "MemoryStream.hpp"
#include "ProcessBlock.hpp"
#include "Text.hpp"
#include "WavFile.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace wenola::test {
namespace {

using namespace wenola::host;

// Reads without a bounds check, so the caller must keep at + 4 within the vector. The casts come
// before the shifts because a uint8_t is promoted to int, where a byte of 0x80 or more shifted by
// 24 would overflow.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, std::size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// Big-endian, the order of PNG lengths and checksums; WAV fields use the two functions above.
uint32_t be32(const std::vector<uint8_t>& b, std::size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

TEST(HostPieces, Utf8AndUtf16RoundTrip)
{
    const char* texts[] = {"", "Audio Output", "G\u0142o\u015bno\u015b\u0107", "\u00e9\u20ac\U0001F3B9"};
    for (const char* text : texts) {
        const std::u16string wide = utf16FromUtf8(text);
        std::vector<int16_t> units(wide.begin(), wide.end());
        units.push_back(0);
        EXPECT_EQ(utf8FromUtf16(units.data(), units.size()), text);
    }
    EXPECT_EQ(utf16FromUtf8("\U0001F3B9").size(), 2u) << "a character above U+FFFF takes a surrogate pair";

    // A bad byte becomes one U+FFFD and a letter after it survives. The literals are split because
    // a and b are hex digits and would be read into the \x escape.
    const struct {
        std::string bytes;
        std::u16string expected;
    } broken[] = {
        {"a\xC5", u"a\uFFFD"},           // sequence cut at the end
        {"\xC5" "a", u"\uFFFD" "a"},      // lead byte without its continuation
        {"\xFF" "b", u"\uFFFD" "b"},      // never valid in UTF-8
    };
    for (const auto& b : broken)
        EXPECT_EQ(utf16FromUtf8(b.bytes), b.expected);

    const int16_t lonelySurrogate[] = {int16_t(0xD800), 'x', 0};
    EXPECT_EQ(utf8FromUtf16(lonelySurrogate, 3), "\uFFFDx");
    const int16_t unterminated[] = {'a', 'b', 'c'};
    EXPECT_EQ(utf8FromUtf16(unterminated, 2), "ab") << "reading stops at the field's end";
}

TEST(HostPieces, MemoryStreamReadsWritesAndSeeks)
{
    MemoryStream stream;
    v3_bstream** s = stream.pointer();
    char text[] = "abcdef";
    // Starts at -1, so a call that leaves the count untouched can't pass for one that wrote it.
    int32_t done = -1;
    ASSERT_EQ(v3_cpp_obj(s)->write(s, text, 6, &done), V3_OK);
    EXPECT_EQ(done, 6);

    int64_t position = -1;
    ASSERT_EQ(v3_cpp_obj(s)->seek(s, 2, V3_SEEK_SET, &position), V3_OK);
    EXPECT_EQ(position, 2);
    char buffer[16] = {};
    ASSERT_EQ(v3_cpp_obj(s)->read(s, buffer, 16, &done), V3_OK);
    EXPECT_EQ(done, 4) << "a read stops at the end";
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    // At the end a read succeeds with a count of 0, which lets a reading loop tell the end from an
    // error.
    ASSERT_EQ(v3_cpp_obj(s)->read(s, buffer, 16, &done), V3_OK);
    EXPECT_EQ(done, 0);

    ASSERT_EQ(v3_cpp_obj(s)->seek(s, -1, V3_SEEK_END, &position), V3_OK);
    EXPECT_EQ(position, 5);
    ASSERT_EQ(v3_cpp_obj(s)->seek(s, -1, V3_SEEK_CUR, &position), V3_OK);
    ASSERT_EQ(v3_cpp_obj(s)->tell(s, &position), V3_OK);
    EXPECT_EQ(position, 4);
    EXPECT_NE(v3_cpp_obj(s)->seek(s, -10, V3_SEEK_CUR, &position), V3_OK) << "before the start";
    EXPECT_NE(v3_cpp_obj(s)->read(s, buffer, -1, &done), V3_OK);

    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(v3_cpp_obj(s)->seek(s, 8, V3_SEEK_SET, &position), V3_OK);
    // The data was 6 bytes long and the position is 8, so bytes 6 and 7 become zero and the letter
    // lands at 8.
    ASSERT_EQ(v3_cpp_obj(s)->write(s, text, 1, &done), V3_OK);
    EXPECT_EQ(stream.bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'a'}));

    // A stream limited per call moves only that much; callers must call again.
    stream.limitBytesPerCall(2);
    ASSERT_EQ(v3_cpp_obj(s)->seek(s, 0, V3_SEEK_SET, &position), V3_OK);
    ASSERT_EQ(v3_cpp_obj(s)->read(s, buffer, 16, &done), V3_OK);
    EXPECT_EQ(done, 2);
    ASSERT_EQ(v3_cpp_obj(s)->write(s, text, 6, &done), V3_OK);
    EXPECT_EQ(done, 2);
    // The variable position still holds the 0 from the last seek, as reads and writes don't touch
    // it. Two bytes read and two written give 4, so both move one shared position.
    EXPECT_EQ(position + 4, stream.position());

    // The stream answers for its own interface and refuses others.
    v3_bstream** same = nullptr;
    EXPECT_EQ(v3_cpp_obj_query_interface(s, v3_bstream_iid, &same), V3_OK);
    EXPECT_EQ(same, s);
    v3_cpp_obj_unref(same);
    v3_message** other = nullptr;
    EXPECT_EQ(v3_cpp_obj_query_interface(s, v3_message_iid, &other), V3_NO_INTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST(HostPieces, ParameterQueueKeepsPointsInFrameOrder)
{
    ProcessBlock block;
    block.point(3, 500, 0.1);
    block.point(3, 100, 0.2);
    block.point(3, 100, 0.3);
    // A lower id added later: queues stand in order of first use, so index 0 below is still id 3.
    block.point(0, 7, 1.0);
    v3_param_changes** changes = block.parameters.pointer();
    ASSERT_EQ(v3_cpp_obj(changes)->get_param_count(changes), 2);
    v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, 0);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(v3_cpp_obj(queue)->get_param_id(queue), 3u);
    // The point at 500, added first, moves behind the two at 100, and these keep the order in
    // which they were added, 0.2 before 0.3.
    const struct {
        int32_t frame;
        double value;
    } expected[] = {{100, 0.2}, {100, 0.3}, {500, 0.1}};
    ASSERT_EQ(v3_cpp_obj(queue)->get_point_count(queue), 3);
    for (int32_t i = 0; i < 3; ++i) {
        int32_t frame = -1;
        double value = -1;
        ASSERT_EQ(v3_cpp_obj(queue)->get_point(queue, i, &frame, &value), V3_OK);
        EXPECT_EQ(frame, expected[i].frame) << i;
        EXPECT_EQ(value, expected[i].value) << i;
    }
    int32_t frame;
    double value;
    EXPECT_NE(v3_cpp_obj(queue)->get_point(queue, 3, &frame, &value), V3_OK);
    EXPECT_EQ(v3_cpp_obj(changes)->get_param_data(changes, 2), nullptr);
}

TEST(HostPieces, FloatWavHeaderAndSamples)
{
    const std::vector<std::vector<float>> channels = {{0.5f, -1.0f, 0.25f}, {0.0f, 1.5f, -0.125f}};
    const std::vector<uint8_t> wav = floatWavBytes(channels, 44100);
    // The sum is 12 for RIFF and WAVE, 8 + 18 for fmt, 8 + 4 for fact and 8 for the data header.
    constexpr std::size_t headerBytes = 58; // RIFF, fmt (18), fact, data headers
    ASSERT_EQ(wav.size(), headerBytes + 3 * 2 * 4);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    // Two channels of 4 bytes make a frame of 8 bytes, hence the byte rate of 44100 x 8 and the 3
    // x 8 = 24 data bytes. Format tag 3 means IEEE float.
    const struct {
        const char* field;
        uint32_t actual;
        uint32_t expected;
    } fields[] = {
        {"fmt size", le32(wav, 16), 18},      {"format tag", le16(wav, 20), 3},
        {"channels", le16(wav, 22), 2},       {"sample rate", le32(wav, 24), 44100},
        {"byte rate", le32(wav, 28), 44100 * 8}, {"block align", le16(wav, 32), 8},
        {"bits", le16(wav, 34), 32},          {"fact frames", le32(wav, 46), 3},
        {"data size", le32(wav, 54), 24},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.actual, f.expected) << f.field;
    EXPECT_EQ(std::string(wav.begin() + 38, wav.begin() + 42), "fact");
    EXPECT_EQ(std::string(wav.begin() + 50, wav.begin() + 54), "data");
    for (std::size_t frame = 0; frame < 3; ++frame)
        for (std::size_t c = 0; c < 2; ++c) {
            float sample;
            // Samples are interleaved: frame 1 of channel 0 starts at 58 + 2 x 4 = 66. Copying the
            // bytes avoids reading a float through a byte pointer.
            std::memcpy(&sample, &wav[headerBytes + (frame * 2 + c) * 4], 4);
            EXPECT_EQ(sample, channels[c][frame]) << "frame " << frame << " channel " << c;
        }
}

TEST(HostPieces, PngChunksCarryTheirChecksumsAndThePixels)
{
    // Standard check values of the CRC-32 used by PNG.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(digits, sizeof digits), 0xCBF43926u);
    const uint8_t iend[] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(crc32(iend, sizeof iend), 0xAE426082u);

    // Wide enough that the image data needs several stored deflate blocks.
    constexpr int width = 200, height = 120;
    std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
    // The term i / 600 is the row number, so rows start with 105 x row modulo 256 and the 120 rows
    // all differ; a repeated or swapped row would show.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7 + i / 600);
    const std::vector<uint8_t> png = pngBytes(width, height, rgb);

    std::size_t at = 8;
    std::vector<uint8_t> zlib;
    std::vector<std::string> types;
    // The walk began after the 8-byte signature. A chunk takes at least 12 bytes: length, type and
    // checksum of 4 bytes each.
    while (at + 12 <= png.size()) {
        const uint32_t length = be32(png, at);
        ASSERT_LE(at + 12 + length, png.size());
        types.emplace_back(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8));
        // The checksum covers type and data but not the length, hence length + 4 bytes from at +
        // 4.
        EXPECT_EQ(be32(png, at + 8 + length), crc32(&png[at + 4], length + 4)) << types.back();
        if (types.back() == "IHDR") {
            EXPECT_EQ(be32(png, at + 8), uint32_t(width));
            EXPECT_EQ(be32(png, at + 12), uint32_t(height));
        }
        if (types.back() == "IDAT")
            zlib.insert(zlib.end(), png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + length));
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    // Undo the stored blocks and the per-row filter bytes; the pixels must come back.
    std::vector<uint8_t> raw;
    std::size_t z = 2;
    bool last = false;
    while (!last) {
        // A stored block starts with five bytes: a flag byte whose lowest bit marks the last
        // block, then the length and its complement in two little-endian bytes each. A block holds
        // at most 65535 bytes, and the rows take 120 x 601 = 72120, so at least two are needed.
        ASSERT_LE(z + 5, zlib.size());
        last = zlib[z] & 1;
        const std::size_t length = zlib[z + 1] | zlib[z + 2] << 8;
        EXPECT_EQ(length ^ 0xFFFF, std::size_t(zlib[z + 3] | zlib[z + 4] << 8));
        raw.insert(raw.end(), zlib.begin() + std::ptrdiff_t(z + 5), zlib.begin() + std::ptrdiff_t(z + 5 + length));
        z += 5 + length;
    }
    EXPECT_EQ(z + 4, zlib.size()) << "the Adler-32 sum closes the stream";
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        // A row is one filter byte and 600 colour bytes, so row 2 starts at 1202. Filter 0 leaves
        // the bytes unchanged, which is why they can be copied straight into pixels.
        const auto row = raw.begin() + std::ptrdiff_t(y) * (width * 3 + 1);
        EXPECT_EQ(*row, 0) << "row " << y;
        pixels.insert(pixels.end(), row + 1, row + 1 + width * 3);
    }
    EXPECT_EQ(pixels, rgb);
}

} // namespace
} // namespace wenola::test
