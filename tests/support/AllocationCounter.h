#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a ScopedCount is alive: every
// operator new and every malloc, calloc and realloc of the test binary goes through it.
namespace AllocationCounter
{
    class ScopedCount
    {
    public:
        ScopedCount();
        ~ScopedCount();
        std::size_t allocations() const;

    private:
        std::size_t start;
    };
}
