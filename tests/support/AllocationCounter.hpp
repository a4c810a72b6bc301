// Counts heap allocations and frees made by the current thread while a CountAllocations guard
// is alive. The global operator new and delete (every form) are replaced in every test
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

private:
    long allocationsAtStart_;
    long freesAtStart_;
};

} // namespace wenola::test
