// The audio thread's rule over the whole plug-in, seen through the VST3 interface: while one
// thread processes blocks of every size with notes, pedal, controllers 120 and 123 and points of
// every parameter, others restore states that add banks, fill and empty drawers, move every
// setting and rebuild rooms. Every allocation and release, mutex lock, file open and write and
// print made while the calling thread is inside process() is noted, and the test fails on any.
//
// This program defines the lock, file and print calls itself: the plug-in's calls reach these
// first, and each passes on to the next definition (a sanitizer's, then the C library's). The
// allocator is seen in one of two ways. In a plain build the program replaces malloc, free and
// their kin too. A sanitizer's allocator (ThreadSanitizer's, AddressSanitizer's) cannot be
// replaced, but calls hooks installed with __sanitizer_install_malloc_and_free_hooks on every
// allocation and release, operator new and delete included: there the hooks note them. So the
// same proof runs in the plain build, under AddressSanitizer and under ThreadSanitizer, which also
// checks the hand-over between the audio thread and the others for races.
#include "LoadedBundle.hpp"
#include "StateRequest.hpp"
#include "support/Sf2Writer.hpp"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WENOLA_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WENOLA_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifdef WENOLA_SANITIZER_ALLOCATOR
// From the sanitizers' <sanitizer/allocator_interface.h>, which GCC does not install.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onRelease)(const volatile void*));
#endif

namespace {
thread_local bool insideProcess = false;
std::atomic<long> forbiddenCalls{0};
std::atomic<const char*> firstForbidden{nullptr};

void forbidden(const char* what) noexcept
{
    if (!insideProcess)
        return;
    forbiddenCalls.fetch_add(1);
    const char* none = nullptr;
    firstForbidden.compare_exchange_strong(none, what);
}

// The definition a replaced call passes on to: a sanitizer's own (its runtime may be linked into
// this program, where the plain name is now ours), else the next one after this program.
template <class F>
F next(const char* name)
{
    char sanitizers[64] = "__interceptor_"; // no allocation: the first call may come from inside
    std::strncat(sanitizers, name, sizeof sanitizers - std::strlen(sanitizers) - 1);
    if (void* own = dlsym(RTLD_DEFAULT, sanitizers))
        return reinterpret_cast<F>(own);
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
#ifdef WENOLA_SANITIZER_ALLOCATOR
namespace {
void noteAllocation(const volatile void*, size_t)
{
    forbidden("malloc");
}
void noteRelease(const volatile void* p)
{
    if (p != nullptr)
        forbidden("free");
}
// Installed before main, so every allocation of the test is watched.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease);
} // namespace
#else
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size)
{
    forbidden("malloc");
    return __libc_malloc(size);
}
void free(void* p)
{
    if (p != nullptr)
        forbidden("free");
    __libc_free(p);
}
void* calloc(size_t count, size_t size)
{
    forbidden("calloc");
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    forbidden("realloc");
    return __libc_realloc(p, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    forbidden("aligned_alloc");
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    forbidden("posix_memalign");
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
#endif
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    forbidden("pthread_mutex_lock");
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    return real(mutex);
}
int open(const char* path, int flags, ...)
{
    forbidden("open");
    va_list args;
    va_start(args, flags);
    const int mode = va_arg(args, int);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
ssize_t write(int fd, const void* bytes, size_t count)
{
    forbidden("write");
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, bytes, count);
}
FILE* fopen(const char* path, const char* mode)
{
    forbidden("fopen");
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}
int vfprintf(FILE* stream, const char* format, va_list args)
{
    forbidden("vfprintf");
    static const auto real = next<int (*)(FILE*, const char*, va_list)>("vfprintf");
    return real(stream, format, args);
}
int fprintf(FILE* stream, const char* format, ...)
{
    forbidden("fprintf");
    va_list args;
    va_start(args, format);
    static const auto real = next<int (*)(FILE*, const char*, va_list)>("vfprintf");
    const int written = real(stream, format, args);
    va_end(args);
    return written;
}
size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream)
{
    forbidden("fwrite");
    static const auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    return real(bytes, size, count, stream);
}
int fputs(const char* text, FILE* stream)
{
    forbidden("fputs");
    static const auto real = next<int (*)(const char*, FILE*)>("fputs");
    return real(text, stream);
}
}

namespace wenola::test {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kMaxFrames = 512;
constexpr int kBlocks = 3000;

// A small deterministic generator, so a failure repeats.
struct Lcg {
    uint32_t state = 12345;
    uint32_t operator()(uint32_t below)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

TEST(AudioThreadRules, ProcessNeitherAllocatesFreesLocksPrintsNorTouchesAFile)
{
    LoadedBundle loaded{WENOLA_PLUGIN_BUNDLE};
    WENOLA_REQUIRE_BUNDLE(loaded);
    {
        // The replacements are the ones called: each kind of call made inside is noted.
        static void* volatile kept;
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&mutex); // outside first: each looks up what it passes on to once
        pthread_mutex_unlock(&mutex);
        (void)!write(2, "", 0);
        insideProcess = true;
        kept = std::malloc(16);
        std::free(kept);
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        (void)!write(2, "", 0);
        insideProcess = false;
        ASSERT_EQ(forbiddenCalls.exchange(0), 4);
        firstForbidden = nullptr;
    }
    auto instance = loaded.newInstance();
    ASSERT_TRUE(instance);

    const std::string folder = makeTempFolder();
    std::vector<std::string> banks;
    for (int b = 0; b < 3; ++b) {
        banks.push_back(folder + "bank" + std::to_string(b) + ".sf2");
        writeFileBytes(banks.back(), writeSf2(bankWithPrograms(4 + b)));
    }
    // The states a host restores while the instance plays: banks added, drawers filled and
    // emptied, every setting moved (the space rebuilds the room), absurd values among them.
    const auto chunk = instance->state();
    ASSERT_TRUE(chunk);
    std::vector<std::vector<uint8_t>> states;
    Lcg pick;
    for (int s = 0; s < 12; ++s) {
        std::string drawers, settings;
        for (int d = 0; d < 4; ++d)
            drawers += (s + d) % 3 == 0 ? "\n" : banks[(s + d) % 3] + "|0|" + std::to_string((s + d) % 4) + "\n";
        for (int i = 0; i < 70; ++i)
            settings += i == 66 ? std::to_string(double(s % 4) / 3.0) + " "
                      : s == 5 ? "nan "
                      : std::to_string(double(pick(1000)) / 999.0) + " ";
        std::vector<uint8_t> state;
        std::string error;
        ASSERT_TRUE(host::replaceChunkValues(*chunk,
                                             {{"banki", banks[s % 3] + "\n" + banks[(s + 1) % 3] + "\n"},
                                              {"szuflady", drawers},
                                              {"ustawienia", settings}},
                                             {{"glosnosc", std::to_string(s * 10)}}, state, error))
            << error;
        states.push_back(state);
    }

    ASSERT_EQ(instance->setupProcessing(kRate, kMaxFrames), V3_OK);
    ASSERT_EQ(instance->setActive(true), V3_OK);
    ASSERT_EQ(instance->setProcessing(true), V3_OK);
    std::vector<v3_param_id> parameters;
    for (const host::ParameterInfo& info : instance->parameters())
        parameters.push_back(info.id);

    std::atomic<bool> audioDone{false};
    std::thread host([&] {
        for (size_t round = 0; !audioDone.load(); ++round)
            instance->setState(states[round % states.size()]);
    });

    Lcg random;
    host::ProcessBlock block;
    const int32_t sizes[] = {1, 333, 512, 0, 64, 2};
    for (int b = 0; b < kBlocks; ++b) {
        const int32_t frames = sizes[b % 6];
        block.clear();
        for (int e = 0, count = int(random(6)); e < count; ++e) {
            const int32_t frame = int32_t(random(uint32_t(frames) + 1));
            const int16_t key = int16_t(random(140)); // keys above the keyboard too
            if (random(2) == 0)
                block.noteOn(frame, int16_t(random(16)), key, int(random(128)));
            else
                block.noteOff(frame, 0, key);
        }
        if (!parameters.empty() && random(3) == 0)
            block.point(parameters[random(uint32_t(parameters.size()))], int32_t(random(uint32_t(frames) + 1)),
                        double(random(1001)) / 1000.0);
        insideProcess = true;
        const v3_result result = instance->process(block, frames);
        insideProcess = false;
        ASSERT_EQ(result, V3_OK);
    }
    audioDone = true;
    host.join();
    instance->setProcessing(false);
    instance->setActive(false);
    const char* first = firstForbidden.load();
    EXPECT_EQ(forbiddenCalls.load(), 0) << "first: " << (first != nullptr ? first : "");
}

} // namespace
} // namespace wenola::test
