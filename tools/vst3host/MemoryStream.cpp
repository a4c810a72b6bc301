/*
 * Gives a plug-in a growing byte vector behind the v3_bstream calls. The plug-in calls through the
 * face's table, and each static function finds its stream again from the face's owner. Reads and
 * writes share one position, which seek moves and tell reports, so data just written is read back
 * only after a seek or rewind.
 */
#include "MemoryStream.hpp"

#include <algorithm>

namespace wenola::host {

MemoryStream::MemoryStream() : MemoryStream(std::vector<uint8_t>{}) {}

MemoryStream::MemoryStream(std::vector<uint8_t> bytes) : HostObject(false), bytes_(std::move(bytes))
{
    static const v3_bstream table = [] {
        v3_bstream t{};
        t.read = &read;
        t.write = &write;
        t.seek = &seek;
        t.tell = &tell;
        return t;
    }();
    // v3_bstream has no C++ variant with the funknown part, so the table is laid out here.
    struct Table {
        v3_funknown unknown;
        v3_bstream stream;
    };
    // Calls go by slot position, so the three funknown entries must come first and the stream's
    // four right after them. The tables are shared by all streams; the face is each stream's own.
    static const Table full = {{&queryOf, &refOf, &unrefOf}, table};
    face_ = {&full, this};
}

Face* MemoryStream::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_bstream_iid) ? &face_ : nullptr;
}

v3_result V3_API MemoryStream::read(void* self, void* buffer, int32_t count, int32_t* done)
{
    MemoryStream& stream = ownerOf<MemoryStream>(self);
    if (buffer == nullptr || count < 0)
        return V3_INVALID_ARG;
    if (stream.limitPerCall_ > 0)
        count = std::min(count, stream.limitPerCall_);
    // A seek may have left the position past the end; then nothing is available and the read
    // succeeds with 0 bytes. With 10 bytes, position 8 and count 4, n is 2 and the result is still
    // V3_OK, so callers must look at done.
    const int64_t available = std::max<int64_t>(0, int64_t(stream.bytes_.size()) - stream.position_);
    const int64_t n = std::min<int64_t>(count, available);
    if (n > 0)
        std::memcpy(buffer, stream.bytes_.data() + stream.position_, std::size_t(n));
    stream.position_ += n;
    if (done != nullptr)
        *done = int32_t(n);
    return V3_OK;
}

v3_result V3_API MemoryStream::write(void* self, void* buffer, int32_t count, int32_t* done)
{
    MemoryStream& stream = ownerOf<MemoryStream>(self);
    // A null buffer is accepted when there is nothing to copy.
    if ((buffer == nullptr && count > 0) || count < 0)
        return V3_INVALID_ARG;
    if (stream.limitPerCall_ > 0)
        count = std::min(count, stream.limitPerCall_);
    const std::size_t end = std::size_t(stream.position_) + std::size_t(count);
    // Writing overwrites in place and grows the vector only as needed: 4 bytes at position 8 of 10
    // make it 12 long. A gap left by a seek past the end is filled with zeros.
    if (end > stream.bytes_.size())
        stream.bytes_.resize(end);
    if (count > 0)
        std::memcpy(stream.bytes_.data() + stream.position_, buffer, std::size_t(count));
    stream.position_ = int64_t(end);
    if (done != nullptr)
        *done = count;
    return V3_OK;
}

v3_result V3_API MemoryStream::seek(void* self, int64_t offset, int32_t mode, int64_t* result)
{
    MemoryStream& stream = ownerOf<MemoryStream>(self);
    int64_t base = 0;
    switch (mode) {
    case V3_SEEK_SET: base = 0; break;
    case V3_SEEK_CUR: base = stream.position_; break;
    case V3_SEEK_END: base = int64_t(stream.bytes_.size()); break;
    default: return V3_INVALID_ARG;
    }
    // Positions past the end are allowed, those before the start are refused and leave the
    // position as it was. From V3_SEEK_END, offset -4 in 10 bytes leads to 6.
    if (base + offset < 0)
        return V3_INVALID_ARG;
    stream.position_ = base + offset;
    if (result != nullptr)
        *result = stream.position_;
    return V3_OK;
}

v3_result V3_API MemoryStream::tell(void* self, int64_t* position)
{
    if (position == nullptr)
        return V3_INVALID_ARG;
    *position = ownerOf<MemoryStream>(self).position_;
    return V3_OK;
}

} // namespace wenola::host
