/*
 * Counts a thread's heap requests along two routes. The linker's wrap option sends calls to
 * malloc, calloc and realloc to the __wrap_ functions, with __real_ naming the originals, while
 * the C++ operators are replaced outright. Both routes raise one thread-local total while a
 * ScopedCount is alive. The operators call __real_malloc directly, so a single new is not counted
 * a second time by the malloc wrapper.
 */
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    thread_local int countingDepth = 0;
    thread_local std::size_t allocationCount = 0;

    inline void noteAllocation() noexcept
    {
        if (countingDepth > 0)
            ++allocationCount;
    }
}

namespace AllocationCounter
{
    // The total is never reset; each scope remembers where it began, so scopes can nest. The depth
    // belongs to the thread, so a scope must end where it started.
    ScopedCount::ScopedCount() : start (allocationCount) { ++countingDepth; }
    ScopedCount::~ScopedCount() { --countingDepth; }
    std::size_t ScopedCount::allocations() const { return allocationCount - start; }
}

extern "C"
{
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);

    void* __wrap_malloc (std::size_t size)
    {
        noteAllocation();
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __real_calloc (n, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __real_realloc (p, size);
    }
}

namespace
{
    void* allocate (std::size_t size)
    {
        noteAllocation();
        // Size 0 becomes 1 because operator new may not return null.
        if (void* p = __real_malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();
        void* p = nullptr;
        // posix_memalign reports failure by its return value and needs at least pointer-size
        // alignment, so a request for 4 becomes 8 on a 64-bit system.
        if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size) != 0)
            throw std::bad_alloc();
        return p;
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Blocks from malloc and from posix_memalign both go back through free, so every form shares one
// body. Releases are not counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
