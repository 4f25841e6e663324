// tests/dsp/FailingAllocation.h - makes one chosen allocation of the test
// program fail, to show what code does when memory cannot be obtained.
//
// Linking FailingAllocation.cpp replaces the program's global operator new and
// delete (plain, array and nothrow forms) with ones over malloc and free. Only
// one instance may be armed at a time; the test program is single-threaded.
#pragma once

class FailingAllocation {
public:
    // Lets successesFirst more allocations through, then fails the next one
    // with std::bad_alloc (nullptr for the nothrow forms), once.
    explicit FailingAllocation(int successesFirst);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the chosen allocation has been refused yet.
    [[nodiscard]] bool refused() const;
};
