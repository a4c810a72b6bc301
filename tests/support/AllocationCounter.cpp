/*
 * Replaces the global operator new and delete so that heap use can be measured per thread. Each
 * form funnels into allocate, allocateAligned or release, which update thread-local running totals
 * only while guardDepth is above zero. A CountAllocations guard stores the totals at its start and
 * reports differences from them, so guards can nest without resetting each other's counts.
 */
#include "AllocationCounter.hpp"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// Plain thread-locals with constant initialisation: safe to touch from operator new at any
// time, including before main and during thread start-up.
thread_local int guardDepth = 0;
thread_local long allocationCount = 0;
thread_local long freeCount = 0;
thread_local long bytesHeldCount = 0;
thread_local long mostBytesHeldCount = 0;

// Every attempt counts as an allocation, a failed one too; only a block made holds bytes.
void countAllocation(void* p) noexcept
{
    if (guardDepth == 0)
        return;
    ++allocationCount;
    if (p == nullptr)
        return;
    bytesHeldCount += long(malloc_usable_size(p));
    mostBytesHeldCount = std::max(mostBytesHeldCount, bytesHeldCount);
}

void* allocate(std::size_t size) noexcept
{
    // malloc(0) may return null, which the throwing forms would take for a failure, so a zero size
    // asks for one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    countAllocation(p);
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign rejects an alignment that is not a multiple of the pointer size, so an
    // alignment of 4 is raised to 8 on a 64-bit system.
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0)
        p = nullptr;
    countAllocation(p);
    return p;
}

void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    if (guardDepth > 0) {
        ++freeCount;
        // The size has to be read before std::free, while the block is still valid. A block that
        // was not counted when made takes the total below its starting value.
        bytesHeldCount -= long(malloc_usable_size(p));
    }
    std::free(p);
}

void* allocateOrThrow(std::size_t size)
{
    void* p = allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    void* p = allocateAligned(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

namespace wenola::test {

CountAllocations::CountAllocations() noexcept
    : allocationsAtStart_(allocationCount), freesAtStart_(freeCount), bytesAtStart_(bytesHeldCount),
      outerMostBytes_(mostBytesHeldCount)
{
    // The high mark restarts at the current total so that this guard sees only its own peak. With
    // 500 bytes held at the start and a peak of 800, mostBytesHeld gives 300.
    mostBytesHeldCount = bytesHeldCount;
    ++guardDepth;
}

CountAllocations::~CountAllocations()
{
    --guardDepth;
    // The enclosing guard gets the larger of its own earlier peak and the one reached in here.
    // This relies on guards of a thread ending in reverse order of their making.
    mostBytesHeldCount = std::max(mostBytesHeldCount, outerMostBytes_);
}

long CountAllocations::allocations() const noexcept { return allocationCount - allocationsAtStart_; }

long CountAllocations::frees() const noexcept { return freeCount - freesAtStart_; }

long CountAllocations::bytesHeld() const noexcept { return bytesHeldCount - bytesAtStart_; }

long CountAllocations::mostBytesHeld() const noexcept { return mostBytesHeldCount - bytesAtStart_; }

} // namespace wenola::test

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, a);
}

// Sized and aligned forms can ignore their extra arguments: memory from posix_memalign is also
// given back with free, which needs only the pointer.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
