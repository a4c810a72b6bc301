/*
 * Builds Ogg streams in memory for tests, using libvorbisenc for sound and libogg for packets and
 * pages. Encoding sends the three header packets first, then the sound in pieces, and appends each
 * finished page to the output bytes. The other functions rewrite the last page of a finished
 * stream, wrap one arbitrary packet, or encode each sample of a bank.
 */
#include "support/VorbisEncoder.hpp"

#include <vorbis/vorbisenc.h>

#include <cstring>
#include <stdexcept>

namespace wenola::test {

namespace {

void appendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

} // namespace

Bytes encodeVorbis(const std::vector<int16_t>& values, uint32_t sampleRateHz, float quality, int channels)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, long(sampleRateHz), quality) != 0)
        throw std::runtime_error("the Vorbis encoder refused its settings");
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);

    Bytes out;
    ogg_packet header, commentPacket, codePacket;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codePacket);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codePacket);
    ogg_page page;
    // Flushing here ends the header pages, so the first sound packet starts on a page of its own,
    // as Vorbis in Ogg requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);

    // The values in pieces, then the end of the stream; each time, the packets made so far.
    constexpr size_t piece = 1024;
    // With 2500 values the passes take 1024, 1024 and 452, then 0. That last empty pass tells the
    // encoder the sound has ended and drains its remaining blocks; empty input goes straight to
    // it.
    for (size_t at = 0;; at += piece) {
        const size_t n = at < values.size() ? std::min(piece, values.size() - at) : 0;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            for (int c = 0; c < channels; ++c)
                for (size_t i = 0; i < n; ++i)
                    buffer[c][i] = float(values[at + i]) / 32768.0f;
        }
        vorbis_analysis_wrote(&dsp, int(n));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                    appendPage(out, page);
            }
        }
        if (n == 0)
            break;
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);

    // Torn down in reverse order of setup, because the block refers to the DSP state and that
    // refers to the info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

Bytes withLastGranule(const Bytes& stream, int64_t granule)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* into = ogg_sync_buffer(&sync, long(stream.size()));
    std::memcpy(into, stream.data(), stream.size());
    ogg_sync_wrote(&sync, long(stream.size()));
    std::vector<Bytes> pages;
    ogg_page page;
    for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;) {
        if (got < 0)
            continue; // bytes before a page, or a page whose checksum fails
        // The page only points into the sync buffer, so its bytes are copied before the next
        // pageout or the clear can invalidate them.
        Bytes bytes(page.header, page.header + page.header_len);
        bytes.insert(bytes.end(), page.body, page.body + page.body_len);
        pages.push_back(std::move(bytes));
    }
    ogg_sync_clear(&sync);
    if (pages.empty())
        throw std::runtime_error("no Ogg page in the stream");

    Bytes& last = pages.back();
    // The granule position fills bytes 6 to 13 of the page header, lowest byte first: 1000 is
    // stored as E8 03 and six zeros.
    for (int i = 0; i < 8; ++i)
        last[6 + size_t(i)] = static_cast<uint8_t>(uint64_t(granule) >> (8 * i));
    // The fixed header has 27 bytes, the last of them counting the segment table entries that
    // follow; 3 segments make a header of 30 bytes.
    const size_t headerBytes = 27 + size_t(last[26]);
    // The page points into last, so the new checksum is written straight into the stored bytes.
    ogg_page edited{last.data(), long(headerBytes), last.data() + headerBytes, long(last.size() - headerBytes)};
    ogg_page_checksum_set(&edited);

    Bytes out;
    for (const Bytes& p : pages)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes oggPacketStream(const Bytes& packet)
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    ogg_packet one{};
    one.packet = const_cast<unsigned char*>(packet.data());
    one.bytes = long(packet.size());
    one.b_o_s = 1;
    one.e_o_s = 1;
    ogg_stream_packetin(&stream, &one);
    Bytes out;
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage(out, page);
    ogg_stream_clear(&stream);
    return out;
}

// The bank is taken by value, so the caller's copy keeps its streams as they were.
Sf2Bank compressedCopy(Sf2Bank bank)
{
    for (Sf2Sample& sample : bank.samples)
        sample.stream = encodeVorbis(sample.data, sample.sampleRateHz);
    return bank;
}

} // namespace wenola::test
