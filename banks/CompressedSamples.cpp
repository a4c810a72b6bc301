#include "banks/CompressedSamples.hpp"

#include "banks/InputFile.hpp"
#include "banks/Sf2Format.hpp"
#include "banks/Sf2Reader.hpp"
#include "banks/SharedSamples.hpp"

#ifndef WENOLA_WITHOUT_VORBIS
#include <vorbis/vorbisfile.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace wenola {

namespace {

std::string sampleReason(const StoredSample& sample, const char* what)
{
    return "nagranie „" + sample.name + "” " + what;
}
constexpr const char* whyNotVorbis = "nie jest zapisane w formacie Ogg Vorbis";
constexpr const char* whyDamaged = "jest uszkodzone";
constexpr const char* whyNotMono = "nie jest monofoniczne";
constexpr const char* whyTooLong = "jest za długie";
constexpr const char* whyOtherLength = "ma inną długość, niż podaje jego zapis";

#ifndef WENOLA_WITHOUT_VORBIS
// The stream as vorbisfile reads it: a bounded cursor over the bytes in memory.
struct MemoryStream {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

size_t readMemory(void* into, size_t itemBytes, size_t items, void* source)
{
    MemoryStream& stream = *static_cast<MemoryStream*>(source);
    if (itemBytes == 0)
        return 0;
    const size_t count = std::min(items, (stream.size - stream.at) / itemBytes);
    std::memcpy(into, stream.bytes + stream.at, count * itemBytes);
    stream.at += count * itemBytes;
    return count;
}

int seekMemory(void* source, ogg_int64_t offset, int whence)
{
    MemoryStream& stream = *static_cast<MemoryStream*>(source);
    const ogg_int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ogg_int64_t(stream.at) : ogg_int64_t(stream.size);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return -1;
    if (offset < -from || offset > ogg_int64_t(stream.size) - from)
        return -1;
    stream.at = size_t(from + offset);
    return 0;
}

long tellMemory(void* source)
{
    return long(static_cast<MemoryStream*>(source)->at);
}

// The granule position of the stream's last page that has one: the end of its values, as the
// stream declares it. -1 when no page has one.
int64_t lastGranule(const uint8_t* bytes, size_t size)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t last = -1;
    char* into = ogg_sync_buffer(&sync, long(size));
    if (into != nullptr) {
        std::memcpy(into, bytes, size);
        ogg_sync_wrote(&sync, long(size));
        ogg_page page;
        for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;)
            if (got > 0 && ogg_page_granulepos(&page) >= 0)
                last = ogg_page_granulepos(&page);
    }
    ogg_sync_clear(&sync);
    return last;
}

// A stream whose first page begins a Vorbis stream but that cannot be opened is damaged; any
// other is not Ogg Vorbis at all.
bool beginsVorbis(const uint8_t* bytes, size_t size)
{
    return size >= 35 && std::memcmp(bytes, "OggS", 4) == 0 && std::memcmp(bytes + 28, "\x01vorbis", 7) == 0;
}

// Closes the decoder on every way out.
struct OpenStream {
    OggVorbis_File file;
    bool open = false;
    ~OpenStream()
    {
        if (open)
            ov_clear(&file);
    }
};

#endif

// The positions of every zone that plays the sample now count from its first value: its end,
// counted from the sample's end until now, moves by the sample's length.
void countZonesFromStart(Bank& bank, int32_t sampleIndex)
{
    const int64_t count = bank.storedSamples[size_t(sampleIndex)].count;
    for (Preset& preset : bank.presets)
        for (Zone& zone : preset.zones)
            if (zone.sampleIndex == sampleIndex)
                zone.end += count;
}

// A sample stored plain in a compressed bank: its 16-bit words [start, end), copied.
bool copyPlainSample(const std::vector<uint8_t>& bytes, StoredSample& into, std::string& message)
{
    const int64_t count = int64_t(bytes.size() / 2);
    std::unique_ptr<int16_t[]> values(new (std::nothrow) int16_t[size_t(std::max<int64_t>(count, 1))]);
    if (values == nullptr) {
        message = kNoMemoryForSamples;
        return false;
    }
    std::memcpy(values.get(), bytes.data(), size_t(count) * 2);
    into.data = std::move(values);
    into.count = count;
    return true;
}

// One sample to load: its bytes from "smpl", then its values or the reason it has none.
struct SampleJob {
    int32_t index = 0;
    std::vector<uint8_t> bytes;
    StoredSample result; // named as the bank's sample, for its reasons
    std::string message;
    bool loaded = false;
};

// Reads the sample's bytes from "smpl".
bool readSampleBytes(InputFile& file, const Bank& bank, SampleJob& job, std::string& message)
{
    const StoredSample& sample = bank.storedSamples[size_t(job.index)];
    const uint64_t first = sample.compressed ? sample.start : uint64_t(sample.start) * 2;
    const uint64_t last = sample.compressed ? sample.end : uint64_t(sample.end) * 2;
    if (first >= last) {
        message = sampleReason(sample, whyDamaged);
        return false;
    }
    if (last > bank.smplBytes) {
        message = kFileTruncated;
        return false;
    }
    try {
        job.bytes.resize(size_t(last - first));
    } catch (const std::bad_alloc&) {
        message = kNoMemoryForSamples;
        return false;
    }
    if (file.readAt(bank.smplOffset + int64_t(first), job.bytes.data(), job.bytes.size()) != job.bytes.size()) {
        message = kFileTruncated;
        return false;
    }
    return true;
}

void decodeJob(SampleJob& job, bool compressed)
{
    job.loaded = compressed ? decodeVorbisSample(job.bytes.data(), job.bytes.size(), job.result, job.message)
                            : copyPlainSample(job.bytes, job.result, job.message);
    job.bytes = std::vector<uint8_t>();
}

// Decodes the jobs on as many threads as the processor runs at once (up to kDecodeThreads), each
// taking the next job left: the samples are independent, and a large preset (the piano of
// Debian's MuseScore bank plays 100 MB of values) comes that many times sooner.
void decodeJobs(std::vector<SampleJob>& jobs, const Bank& bank)
{
    constexpr unsigned kDecodeThreads = 8;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t j; (j = next.fetch_add(1)) < jobs.size();)
            decodeJob(jobs[j], bank.storedSamples[size_t(jobs[j].index)].compressed);
    };
    const unsigned helpers =
        std::min<unsigned>(std::max(std::thread::hardware_concurrency(), 1u), std::min<unsigned>(kDecodeThreads, unsigned(jobs.size()))) - 1;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the threads there are (at least this one) do the work
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
}

// The bank takes the decoded sample of the pool: its zones now count from its first value.
void takeSample(Bank& bank, int32_t sampleIndex, std::shared_ptr<int16_t[]> data, int64_t count)
{
    StoredSample& sample = bank.storedSamples[size_t(sampleIndex)];
    sample.data = std::move(data);
    sample.count = count;
    countZonesFromStart(bank, sampleIndex);
}

// The pool of decoded samples the bank loads from now: the one the process shares for its file
// when the file is the very one it was listed from (so every bank of that pool listed the same
// sample headers), else one of its own.
std::shared_ptr<DecodedPool> decodedPoolFor(InputFile& file, const Bank& bank)
{
    SampleSource source;
    source.offset = bank.smplOffset;
    source.bytes = bank.smplBytes;
    if (bank.listedFileKnown && file.identify(source.file) && source.file == bank.listedFile)
        return sharedDecodedPool(source, bank.storedSamples.size());
    return std::make_shared<DecodedPool>(bank.storedSamples.size());
}

// The file still has the length it had when the bank was listed, and its "smpl" where it was.
bool unchangedSince(InputFile& file, const Bank& bank)
{
    uint8_t header[8];
    return file.size() == bank.listedFileBytes && bank.smplOffset >= 8 &&
           file.readAt(bank.smplOffset - 8, header, 8) == 8 && std::memcmp(header, "smpl", 4) == 0 &&
           readU32(header + 4) == bank.smplBytes;
}

} // namespace

#ifdef WENOLA_WITHOUT_VORBIS
// This build has no decoder: its reader refuses compressed banks when they are listed.
bool decodeVorbisSample(const uint8_t*, size_t, StoredSample& into, std::string& message)
{
    message = sampleReason(into, whyNotVorbis);
    return false;
}
#else
bool decodeVorbisSample(const uint8_t* bytes, size_t size, StoredSample& into, std::string& message)
{
    MemoryStream stream{bytes, size, 0};
    const ov_callbacks callbacks{readMemory, seekMemory, nullptr, tellMemory};
    OpenStream decoder;
    const int opened = ov_open_callbacks(&stream, &decoder.file, nullptr, 0, callbacks);
    if (opened != 0) {
        message = sampleReason(into, opened == OV_ENOTVORBIS && !beginsVorbis(bytes, size) ? whyNotVorbis : whyDamaged);
        return false;
    }
    decoder.open = true;
    const vorbis_info* info = ov_info(&decoder.file, -1);
    if (info == nullptr || ov_streams(&decoder.file) != 1) {
        message = sampleReason(into, whyDamaged);
        return false;
    }
    if (info->channels != 1) {
        message = sampleReason(into, whyNotMono);
        return false;
    }
    // The decoder trims what a stream's last page cuts off, but decodes on when the page claims
    // more than the stream holds; its claim is checked here against what it decodes to.
    const ogg_int64_t declared = lastGranule(bytes, size) - ov_pcm_tell(&decoder.file);
    if (declared <= 0) {
        message = sampleReason(into, whyDamaged);
        return false;
    }
    if (declared > sf2::maxDecodedSampleValues) {
        message = sampleReason(into, whyTooLong);
        return false;
    }

    std::unique_ptr<int16_t[]> values(new (std::nothrow) int16_t[size_t(declared)]);
    if (values == nullptr) {
        message = kNoMemoryForSamples;
        return false;
    }
    char* out = reinterpret_cast<char*>(values.get());
    const size_t totalBytes = size_t(declared) * 2;
    size_t done = 0;
    for (;;) {
        // One value more than declared is asked for at the end, so a longer stream shows.
        char spill[2];
        const bool full = done == totalBytes;
        int section = 0;
        const long got = full ? ov_read(&decoder.file, spill, 2, 0, 2, 1, &section)
                              : ov_read(&decoder.file, out + done, int(std::min<size_t>(totalBytes - done, 1 << 16)), 0,
                                        2, 1, &section);
        if (got < 0) {
            message = sampleReason(into, whyDamaged);
            return false;
        }
        if (got == 0)
            break;
        if (full || section != 0) {
            message = sampleReason(into, whyOtherLength);
            return false;
        }
        done += size_t(got);
    }
    if (done != totalBytes) {
        message = sampleReason(into, whyOtherLength);
        return false;
    }
    into.data = std::move(values);
    into.count = declared;
    return true;
}
#endif

bool loadCompressedSamples(const std::string& path, Bank& bank, const Preset* preset, std::string& message)
{
    // The samples still to load, in the order of their streams in the file.
    std::vector<int32_t> wanted;
    auto want = [&](const Preset& p) {
        for (const Zone& zone : p.zones)
            if (zone.sampleIndex >= 0 && size_t(zone.sampleIndex) < bank.storedSamples.size() &&
                bank.storedSamples[size_t(zone.sampleIndex)].data == nullptr)
                wanted.push_back(zone.sampleIndex);
    };
    if (preset != nullptr)
        want(*preset);
    else
        for (const Preset& p : bank.presets)
            want(p);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty())
        return true;

    InputFile file(path);
    if (!file.isOpen()) {
        message = kCannotOpenFile;
        return false;
    }
    if (!unchangedSince(file, bank)) {
        message = kBankFileChanged;
        return false;
    }
    // Under the pool's lock another bank of the file decodes nothing at the same time: what one
    // decodes, the other then takes.
    std::shared_ptr<DecodedPool> pool = decodedPoolFor(file, bank);
    std::lock_guard<std::mutex> lock(pool->decoding);
    bank.decodedPool = pool;
    std::vector<int32_t> toDecode;
    for (int32_t index : wanted) {
        if (std::shared_ptr<int16_t[]> decoded = pool->samples[size_t(index)].lock())
            takeSample(bank, index, std::move(decoded), pool->counts[size_t(index)]);
        else
            toDecode.push_back(index);
    }
    std::vector<SampleJob> jobs(toDecode.size());
    for (size_t j = 0; j < toDecode.size(); ++j) {
        jobs[j].index = toDecode[j];
        jobs[j].result.name = bank.storedSamples[size_t(toDecode[j])].name;
        if (!readSampleBytes(file, bank, jobs[j], message))
            return false;
    }
    if (!jobs.empty())
        decodeJobs(jobs, bank);
    // Every sample that decoded is kept, even when another failed; the first failure is told.
    bool allLoaded = true;
    for (SampleJob& job : jobs) {
        if (!job.loaded) {
            if (allLoaded)
                message = job.message;
            allLoaded = false;
            continue;
        }
        pool->samples[size_t(job.index)] = job.result.data;
        pool->counts[size_t(job.index)] = job.result.count;
        takeSample(bank, job.index, std::move(job.result.data), job.result.count);
    }
    if (!allLoaded)
        return false;
    return true;
}

} // namespace wenola
