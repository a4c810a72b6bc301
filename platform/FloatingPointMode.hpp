// The processor's floating-point mode on the audio thread. Filter and compressor tails that fall
// into subnormal numbers (below 2.2e-308 in double, 1.2e-38 in float) take the slow microcoded
// path on most processors, 20 to 45 times slower per sample; a bus ringing out after a phrase
// would then take most of a core. While a ScopedFlushDenormals lives, subnormal results become
// zero (flush-to-zero) and subnormal inputs count as zero (denormals-are-zero); leaving restores
// exactly those bits of the caller's mode, so the host's rounding mode and exception flags stay
// as they were.
//
// x86-64: MXCSR bits 15 (FTZ) and 6 (DAZ). AArch64: FPCR bit 24 (FZ), which does both. Other
// processors: nothing changes.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define WENOLA_FLUSH_DENORMALS_X86 1
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define WENOLA_FLUSH_DENORMALS_ARM64 1
#endif

namespace wenola::platform {

class ScopedFlushDenormals {
public:
    // Any thread; the mode belongs to the calling thread.
    ScopedFlushDenormals() noexcept : saved_(readMode()) { writeMode(saved_ | kFlushBits); }
    ~ScopedFlushDenormals() { writeMode((readMode() & ~kFlushBits) | (saved_ & kFlushBits)); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

    // True when the calling thread's mode flushes subnormal numbers to zero.
    static bool active() noexcept { return kFlushBits != 0 && (readMode() & kFlushBits) == kFlushBits; }

private:
#if WENOLA_FLUSH_DENORMALS_X86
    static constexpr uint64_t kFlushBits = (uint64_t(1) << 15) | (uint64_t(1) << 6);
    static uint64_t readMode() noexcept { return _mm_getcsr(); }
    static void writeMode(uint64_t mode) noexcept { _mm_setcsr(static_cast<unsigned int>(mode)); }
#elif WENOLA_FLUSH_DENORMALS_ARM64
    static constexpr uint64_t kFlushBits = uint64_t(1) << 24;
    static uint64_t readMode() noexcept
    {
        uint64_t mode;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode));
        return mode;
    }
    static void writeMode(uint64_t mode) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(mode)); }
#else
    static constexpr uint64_t kFlushBits = 0;
    static uint64_t readMode() noexcept { return 0; }
    static void writeMode(uint64_t) noexcept {}
#endif

    uint64_t saved_;
};

} // namespace wenola::platform
