// The samples of bank files, shared by every bank in the process read from the same file: the
// instances of a project that play one bank hold one copy of its samples. A pool is found by
// the identity of the file as it was when it was read (platform::FileIdentity) and where its
// samples lie in it, so a file changed on disk is read anew into a pool of its own while the
// banks of the old one keep playing theirs. The registry holds its pools weakly: a pool lives
// as long as a bank holds it and is freed by the last one that lets go, which is always a thread
// that may free (banks live in a library until the instance ends, off the audio thread).
#pragma once

#include "platform/Platform.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace wenola {

// Where samples come from: the file, as it was when they were read, and their place in it.
struct SampleSource {
    platform::FileIdentity file;
    int64_t offset = 0;          // of the data of "smpl"
    uint64_t bytes = 0;          // of "smpl"
    int64_t lowBytesOffset = -1; // of the data of the "sm24" in use; -1 without one
    bool operator==(const SampleSource& other) const
    {
        return file == other.file && offset == other.offset && bytes == other.bytes
            && lowBytesOffset == other.lowBytesOffset;
    }
};

// The 16-bit samples of one "smpl" (and a 24-bit bank's low bytes), read once per process.
struct SamplePool {
    // Held while the pool is read, so that a second reader waits for the first and shares.
    std::mutex filling;
    bool filled = false; // guarded by filling; the fields below never change once it is set
    std::unique_ptr<int16_t[]> samples;
    std::unique_ptr<uint8_t[]> lowBytes;
    int64_t count = 0;
};

// The decoded samples of one compressed bank file, each decoded once per process and kept alive
// by the banks that play it (a sample no bank holds any more is gone and decoded again).
struct DecodedPool {
    explicit DecodedPool(size_t sampleCount) : samples(sampleCount), counts(sampleCount, 0) {}
    std::mutex decoding; // held while samples are looked up and decoded into the pool
    std::vector<std::weak_ptr<int16_t[]>> samples; // by sample header index; guarded by decoding
    std::vector<int64_t> counts;
};

// The pool of the source, made empty (filled false) when no bank holds one. Any thread but audio.
std::shared_ptr<SamplePool> sharedSamplePool(const SampleSource& source);
// The decoded pool of a compressed bank of sampleCount sample headers at the source (its
// lowBytesOffset -1). Any thread but audio.
std::shared_ptr<DecodedPool> sharedDecodedPool(const SampleSource& source, size_t sampleCount);

// What the shared pools of the process hold now: their number and the bytes of their samples
// (decoded ones and low bytes included). Any thread but audio; for tests and benchmarks.
struct SharedSampleUse {
    size_t pools = 0;
    int64_t bytes = 0;
};
SharedSampleUse sharedSampleUse();

} // namespace wenola
