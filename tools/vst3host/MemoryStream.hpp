// A byte stream in memory for the plug-in's state chunk (read, write, seek, tell).
#pragma once

#include "HostObject.hpp"

#include <vector>

namespace wenola::host {

class MemoryStream final : public HostObject {
public:
    MemoryStream();
    explicit MemoryStream(std::vector<uint8_t> bytes);

    v3_bstream** pointer() { return as<v3_bstream>(face_); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Makes every read and write move at most this many bytes (0: no limit), as streams of
    // some hosts do; a plug-in must keep calling until it has all it needs.
    void limitBytesPerCall(int32_t limit) { limitPerCall_ = limit; }
    int64_t position() const { return position_; }
    void rewind() { position_ = 0; }

private:
    Face* faceFor(const v3_tuid iid) override;
    static v3_result V3_API read(void* self, void* buffer, int32_t count, int32_t* done);
    static v3_result V3_API write(void* self, void* buffer, int32_t count, int32_t* done);
    static v3_result V3_API seek(void* self, int64_t offset, int32_t mode, int64_t* result);
    static v3_result V3_API tell(void* self, int64_t* position);

    Face face_;
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
    int32_t limitPerCall_ = 0;
};

} // namespace wenola::host
