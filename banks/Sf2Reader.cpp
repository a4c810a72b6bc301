#include "banks/Sf2Reader.hpp"

#include "banks/InputFile.hpp"
#include "banks/PresetModel.hpp"
#include "banks/Sf2Format.hpp"
#include "banks/SharedSamples.hpp"
#include "platform/Platform.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the sample pool is read straight from the file and needs a little-endian machine"
#endif

namespace wenola {

namespace {

constexpr const char* msgCannotOpen = kCannotOpenFile;
constexpr const char* msgNotSf2 = "to nie jest bank SF2";
constexpr const char* msgListTooLarge = "spis banku jest za duży";
constexpr const char* msgTruncated = kFileTruncated;
constexpr const char* msgNoPdta = "w pliku brakuje spisu barw (pdta)";
constexpr const char* msgNoSmpl = "w pliku brakuje części „smpl”";
#ifdef WENOLA_WITHOUT_VORBIS
constexpr const char* msgCompressed = "to bank SF3 (ściśnięty) — ta wersja Wenoli czyta tylko SF2";
#endif
constexpr const char* msgNoPresets = "w banku nie ma barw";
constexpr const char* msgNoMemory = kNoMemoryForSamples;
constexpr const char* msgSamplesUnreadable = "nie udało się przeczytać nagrań banku";

// The hydra chunks a bank must have, in the order they are looked up.
constexpr const char* requiredChunks[] = {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr", "smpl"};

bool hasName(const uint8_t* bytes, const char* name)
{
    return std::memcmp(bytes, name, 4) == 0;
}

void appendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendName(std::vector<uint8_t>& out, const char* name)
{
    out.insert(out.end(), name, name + 4);
}

// Where the file keeps what the reader needs, found by seeking over its top-level chunks.
struct FileLayout {
    std::vector<uint8_t> infoList, pdtaList; // whole list chunks, header included
    bool hasInfo = false, hasPdta = false;
    bool hasSamples = false;
    int64_t samplesOffset = 0;
    uint32_t samplesBytes = 0;
    // The first 24-bit extension ("sm24") after the "smpl" in the same sdta list.
    bool hasLowBytes = false;
    int64_t lowBytesOffset = 0;
    uint32_t lowBytesSize = 0;
};

// Looks for the first "smpl" sub-chunk in the sdta list at p of declared size s.
void findSamples(InputFile& file, int64_t fileSize, int64_t p, uint32_t s, FileLayout& layout)
{
    const int64_t e = std::min<int64_t>(p + int64_t(s) + 8, fileSize);
    if (p + 19 >= e)
        return;
    int64_t q = p + 12;
    bool samplesHere = false;
    do {
        uint8_t header[8];
        if (file.readAt(q, header, 8) < 8)
            return;
        const uint32_t t = readU32(header + 4);
        if (hasName(header, "smpl") && !layout.hasSamples) {
            layout.hasSamples = samplesHere = true;
            layout.samplesOffset = q + 8;
            layout.samplesBytes = t;
        } else if (hasName(header, "sm24") && samplesHere && !layout.hasLowBytes) {
            layout.hasLowBytes = true;
            layout.lowBytesOffset = q + 8;
            layout.lowBytesSize = t;
        }
        q += 8 + int64_t(t) + (t & 1);
    } while (q + 8 <= e);
}

bool isChunkName(const uint8_t* name)
{
    for (int i = 0; i < 4; ++i)
        if (name[i] < 0x20 || name[i] > 0x7e)
            return false;
    return true;
}

// A chunk header at `at` whose name is printable and whose data end inside the file.
bool plausibleChunk(const uint8_t* header, int64_t at, int64_t fileSize)
{
    return isChunkName(header) && at + 8 + int64_t(readU32(header + 4)) <= fileSize;
}

// Some writers leave out the pad byte after a chunk of odd size (Debian's SF3 banks do, after
// their sdta list). When the padded position holds no plausible chunk header but the byte before
// it starts one, the pad byte is missing and the next chunk starts there. A plausible padded
// header is always taken, so well-formed files read exactly as before.
bool padByteMissing(InputFile& file, int64_t paddedPosition, int64_t fileSize)
{
    uint8_t bytes[9];
    if (file.readAt(paddedPosition - 1, bytes, 9) < 9)
        return false;
    return !plausibleChunk(bytes + 1, paddedPosition, fileSize) &&
           plausibleChunk(bytes, paddedPosition - 1, fileSize);
}

// Scans the top-level chunks from offset 12 to the end of the file (not the end the RIFF size
// claims), keeping the last INFO and pdta lists and the first "smpl" sub-chunk.
bool scanFile(InputFile& file, int64_t fileSize, FileLayout& layout, std::string& message)
{
    if (fileSize < 20)
        return true;
    int64_t p = 12;
    do {
        uint8_t header[12];
        const size_t got = file.readAt(p, header, 12);
        if (got < 8)
            break;
        const uint32_t s = readU32(header + 4);
        if (hasName(header, "LIST") && got == 12) {
            const bool info = hasName(header + 8, "INFO");
            if (info || hasName(header + 8, "pdta")) {
                if (s > sf2::maxListBytes) {
                    message = msgListTooLarge;
                    return false;
                }
                std::vector<uint8_t>& list = info ? layout.infoList : layout.pdtaList;
                list.resize(size_t(s) + 8);
                if (file.readAt(p, list.data(), list.size()) != list.size()) {
                    message = msgTruncated;
                    return false;
                }
                (info ? layout.hasInfo : layout.hasPdta) = true;
            } else if (hasName(header + 8, "sdta")) {
                findSamples(file, fileSize, p, s, layout);
            }
        }
        p += 8 + int64_t(s) + (s & 1);
        if ((s & 1) != 0 && padByteMissing(file, p, fileSize))
            --p;
    } while (p + 8 <= fileSize);
    return true;
}

// A small RIFF image holding the INFO and pdta lists and an empty "smpl" chunk.
std::vector<uint8_t> buildHydraImage(const FileLayout& layout)
{
    std::vector<uint8_t> image;
    image.reserve(12 + layout.infoList.size() + layout.pdtaList.size() + 2 + 20);
    appendName(image, "RIFF");
    appendU32(image, 0);
    appendName(image, "sfbk");
    for (const std::vector<uint8_t>* list : {&layout.infoList, &layout.pdtaList}) {
        if (list->empty())
            continue;
        image.insert(image.end(), list->begin(), list->end());
        if (readU32(list->data() + 4) & 1)
            image.push_back(0);
    }
    appendName(image, "LIST");
    appendU32(image, 12);
    appendName(image, "sdta");
    appendName(image, "smpl");
    appendU32(image, 0);
    const uint32_t riffSize = static_cast<uint32_t>(image.size() - 8);
    std::memcpy(image.data() + 4, &riffSize, 4);
    return image;
}

// The file's version ("ifil" in its INFO list) is 2.04 or later.
bool versionHas24BitSamples(const std::vector<uint8_t>& infoList)
{
    for (size_t h = 12; h + 12 <= infoList.size();) {
        const uint32_t s = readU32(infoList.data() + h + 4);
        if (hasName(infoList.data() + h, "ifil")) {
            const uint16_t major = readU16(infoList.data() + h + 8), minor = readU16(infoList.data() + h + 10);
            return s >= 4 && (major > 2 || (major == 2 && minor >= 4));
        }
        h += 8 + size_t(s) + (s & 1);
    }
    return false;
}

// A 24-bit extension is used only in a bank of version 2.04 or later and only when it holds one
// byte for each sample (rounded up to an even size, as its writers do) inside the file; any other
// is ignored and the bank plays its 16-bit samples, as FluidSynth does.
bool usableLowBytes(const FileLayout& layout, int64_t fileSize)
{
    const uint32_t count = layout.samplesBytes / 2;
    return layout.hasLowBytes && layout.lowBytesSize == count + (count & 1) &&
           layout.lowBytesOffset + int64_t(layout.lowBytesSize) <= fileSize && versionHas24BitSamples(layout.infoList);
}

// The low bytes of a 24-bit bank's count samples, read after its pool.
bool readLowBytes(InputFile& file, int64_t offset, int64_t count, SamplePool& pool, std::string& message)
{
    pool.lowBytes.reset(new (std::nothrow) uint8_t[size_t(count)]);
    if (pool.lowBytes == nullptr) {
        message = msgNoMemory;
        return false;
    }
    if (file.readAt(offset, pool.lowBytes.get(), size_t(count)) != size_t(count)) {
        pool.lowBytes.reset();
        message = msgSamplesUnreadable;
        return false;
    }
    return true;
}

// A pool of count samples allocated at its final size and not zero-filled: it is overwritten at
// once. Null when the memory cannot be had.
std::unique_ptr<int16_t[]> newSampleBuffer(int64_t count)
{
    std::unique_ptr<int16_t[]> samples(new (std::nothrow) int16_t[size_t(count)]);
    if (samples != nullptr)
        platform::preferHugePages(samples.get(), size_t(count) * sizeof(int16_t));
    return samples;
}

// Reads count samples at offset straight into a pool allocated once at its final size.
bool readSamples(InputFile& file, int64_t offset, int64_t count, SamplePool& pool, std::string& message)
{
    pool.samples = newSampleBuffer(count);
    if (pool.samples == nullptr) {
        message = msgNoMemory;
        return false;
    }
    uint8_t* into = reinterpret_cast<uint8_t*>(pool.samples.get());
    const size_t total = size_t(count) * 2;
    size_t done = 0;
    if (!file.seek(offset)) {
        message = msgSamplesUnreadable;
        return false;
    }
    while (done < total) {
        const size_t piece = std::min(total - done, sf2::samplePieceBytes);
        const size_t got = file.read(into + done, piece);
        if (got == 0) {
            message = msgSamplesUnreadable;
            return false;
        }
        done += got;
    }
    return true;
}

// Gives the bank the samples of the file's "smpl" (and "sm24", when usable): those of the pool
// that another bank of the process read from the same file as it is now, else read into a new
// pool that later readers share. A file whose identity the system cannot tell gets a pool of its
// own. A failed read leaves the pool unfilled (the next reader tries again) and the bank without.
bool loadSamplePool(InputFile& file, const FileLayout& layout, int64_t fileSize, Bank& bank, std::string& message)
{
    const int64_t count = layout.samplesBytes / 2;
    if (count == 0)
        return true;
    SampleSource source;
    source.offset = layout.samplesOffset;
    source.bytes = layout.samplesBytes;
    source.lowBytesOffset = usableLowBytes(layout, fileSize) ? layout.lowBytesOffset : -1;
    std::shared_ptr<SamplePool> pool =
        file.identify(source.file) ? sharedSamplePool(source) : std::make_shared<SamplePool>();

    std::lock_guard<std::mutex> lock(pool->filling);
    if (!pool->filled) {
        if (!readSamples(file, source.offset, count, *pool, message)
            || (source.lowBytesOffset >= 0 && !readLowBytes(file, source.lowBytesOffset, count, *pool, message))) {
            pool->samples.reset();
            return false;
        }
        pool->count = count;
        pool->filled = true;
    }
    // The bank's pointers share the pool's ownership: the pool lives while one of them does.
    bank.samples = std::shared_ptr<int16_t[]>(pool, pool->samples.get());
    if (pool->lowBytes != nullptr)
        bank.sampleLowBytes = std::shared_ptr<uint8_t[]>(pool, pool->lowBytes.get());
    bank.sampleCount = pool->count;
    return true;
}

// Walks the chunks of image[from, to) and the lists inside them. Lists nest without a limit in
// hostile input, so the walk keeps its own stack instead of recursing.
void indexChunks(const uint8_t* image, size_t imageSize, ChunkIndex& index)
{
    struct Range {
        uint64_t at, end;
    };
    std::vector<Range> stack{{12, imageSize}};
    while (!stack.empty()) {
        Range& range = stack.back();
        if (range.at + 8 > range.end) {
            stack.pop_back();
            continue;
        }
        const uint8_t* header = image + range.at;
        const uint32_t s = readU32(header + 4);
        const uint64_t h = range.at;
        range.at += 8 + uint64_t(s) + (s & 1);
        if (hasName(header, "LIST"))
            stack.push_back({h + 12, std::min(range.end, h + 8 + s)});
        else
            index.entries.emplace(readU32(header), ChunkIndex::Entry{size_t(h + 8), s});
    }
}

// A bank with a compressed sample (the terminal header is no sample and does not count) keeps
// every sample apart, to be decoded or copied one by one (see loadCompressedSamples).
void listStoredSamples(const ChunkBytes& shdr, Bank& bank)
{
    bank.storedSamples.clear();
    const size_t count = shdr.recordCount(sf2::sampleHeaderBytes);
    bool compressed = false;
    for (size_t i = 0; i + 1 < count; ++i)
        compressed = compressed || (readU16(shdr.record(i, sf2::sampleHeaderBytes) + 44) & sf2::sampleTypeCompressed);
    if (!compressed)
        return;
    bank.storedSamples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = shdr.record(i, sf2::sampleHeaderBytes);
        StoredSample& stored = bank.storedSamples[i];
        stored.name = sf2Text(r, 20);
        stored.start = readU32(r + 20);
        stored.end = readU32(r + 24);
        stored.compressed = (readU16(r + 44) & sf2::sampleTypeCompressed) != 0;
    }
}

} // namespace

bool parseSf2Image(const uint8_t* image, size_t size, Bank& bank, std::string& message)
{
    if (size <= 11 || !hasName(image, "RIFF") || !hasName(image + 8, "sfbk")) {
        message = msgNotSf2;
        return false;
    }
    ChunkIndex index;
    indexChunks(image, size, index);
    for (const char* name : requiredChunks) {
        if (index.find(name) == nullptr) {
            message = std::string("w pliku brakuje części „") + name + "”";
            return false;
        }
    }
    const ChunkIndex::Entry* smpl = index.find("smpl");
    if (uint64_t(smpl->offset) + smpl->size > size) {
        message = msgTruncated;
        return false;
    }
    listStoredSamples(chunkBytes(index, "shdr", image, size), bank);

    if (!buildPresets(index, image, size, bank, message))
        return false;

    bank.samples.reset();
    bank.sampleCount = 0;
    const int64_t sampleCount = smpl->size / 2;
    if (sampleCount > 0) {
        std::unique_ptr<int16_t[]> samples = newSampleBuffer(sampleCount);
        if (samples == nullptr) {
            message = msgNoMemory;
            return false;
        }
        std::memcpy(samples.get(), image + smpl->offset, size_t(sampleCount) * 2);
        bank.samples = std::move(samples);
        bank.sampleCount = sampleCount;
    }

    const ChunkBytes inam = chunkBytes(index, "INAM", image, size);
    bank.name = inam.data != nullptr ? sf2Text(inam.data, inam.size) : std::string();

    if (bank.presets.empty()) {
        message = msgNoPresets;
        return false;
    }
    return true;
}

bool readSf2File(const std::string& path, Bank& bank, std::string& message, bool loadSamples)
{
    InputFile file(path);
    if (!file.isOpen()) {
        message = msgCannotOpen;
        return false;
    }
    const int64_t fileSize = file.size();
    uint8_t header[12];
    if (fileSize <= 11 || file.read(header, 12) != 12 || !hasName(header, "RIFF") || !hasName(header + 8, "sfbk")) {
        message = msgNotSf2;
        return false;
    }

    FileLayout layout;
    if (!scanFile(file, fileSize, layout, message))
        return false;
    if (!layout.hasPdta) {
        message = msgNoPdta;
        return false;
    }
    if (!layout.hasSamples) {
        message = msgNoSmpl;
        return false;
    }
    if (layout.samplesOffset + int64_t(layout.samplesBytes) > fileSize) {
        message = msgTruncated;
        return false;
    }

    const std::vector<uint8_t> image = buildHydraImage(layout);
    if (!parseSf2Image(image.data(), image.size(), bank, message))
        return false;
    if (bank.isCompressed()) {
#ifdef WENOLA_WITHOUT_VORBIS
        message = msgCompressed;
        return false;
#endif
        // Its samples are decoded one by one when the presets that play them are first used.
        bank.listedFileKnown = file.identify(bank.listedFile);
        bank.listedFileBytes = fileSize;
        bank.smplOffset = layout.samplesOffset;
        bank.smplBytes = layout.samplesBytes;
        return true;
    }

    if (!loadSamples)
        return true;
    return loadSamplePool(file, layout, fileSize, bank, message);
}

} // namespace wenola
