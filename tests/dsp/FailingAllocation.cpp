/*
 * Routes the program's allocations through one countdown so that a single chosen one fails. The
 * FailingAllocation constructor sets the countdown, the replaced operator new forms step it down
 * in Allocate, and the destructor switches it off. Every delete form frees with std::free,
 * matching the std::malloc behind the new forms.
 */
#include "tests/dsp/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations still allowed before the refusal; negative when none is planned.
int allocationsBeforeRefusal = -1;
bool refusalHappened = false;

void* Allocate(std::size_t size)
{
    // Switching the countdown off makes the refusal happen once: starting from 2, two calls
    // succeed and take it to 0, the third is refused and the fourth succeeds.
    if (allocationsBeforeRefusal == 0) {
        allocationsBeforeRefusal = -1;
        refusalHappened = true;
        return nullptr;
    }
    if (allocationsBeforeRefusal > 0)
        --allocationsBeforeRefusal;
    // malloc(0) may return null, which AllocateOrThrow would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size)
{
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}

}

FailingAllocation::FailingAllocation(int successesFirst)
{
    allocationsBeforeRefusal = successesFirst;
    refusalHappened = false;
}

FailingAllocation::~FailingAllocation()
{
    allocationsBeforeRefusal = -1;
}

bool FailingAllocation::refused() const
{
    return refusalHappened;
}

void* operator new(std::size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
