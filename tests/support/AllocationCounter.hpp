// Counts heap allocations and frees, and the bytes they hold, made by the current thread while a
// CountAllocations guard is alive. The global operator new and delete (every form) are replaced in every test
// executable; outside a guard they only forward to malloc and free.
#pragma once

namespace wenola::test {

class CountAllocations {
public:
    CountAllocations() noexcept;
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

    // Allocations and frees on this thread since the guard was made.
    long allocations() const noexcept;
    long frees() const noexcept;
    // Bytes this thread allocated and has not freed since the guard was made (the allocator's
    // usable sizes; a block made before the guard and freed under it counts against), now and at
    // the most.
    long bytesHeld() const noexcept;
    long mostBytesHeld() const noexcept;

private:
    long allocationsAtStart_;
    long freesAtStart_;
    long bytesAtStart_;
    long outerMostBytes_; // the enclosing guard's high mark, carried on when this one ends
};

} // namespace wenola::test
