/*
 * Takes over the C allocation functions and the C++ operators and sorts each call by the address
 * it returns to: the executable's own code, the watched module, or any other loaded code. An entry
 * point reads its return address, notes the call in the thread's counters and hands the work to
 * glibc's internal allocator. A ScopedCount copies the counters when it starts and later reports
 * the difference, so they are never reset. watchModule has to run once the module is loaded and
 * before the counted code, or the module count stays at zero.
 */
#include "tests/realtime/ExportedAllocationCounter.h"

#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

extern "C"
{
    // These are glibc's internal entry points. Calling plain malloc or free from here would come
    // back to the definitions below and recurse without end.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    // Plain thread-locals of the executable: static TLS, so reading them never allocates.
    thread_local int countingDepth = 0;
    // These totals only grow, so nested scopes on one thread can each subtract their own start.
    thread_local ExportedAllocationCounter::Counts counts;

    // The watched module's executable segments.
    struct Range { std::uintptr_t start = 0, end = 0; };
    // The storage is fixed because a growing container would call the counted allocator; segments
    // beyond the eighth are left out.
    constexpr int maxRanges = 8;
    Range moduleRanges[maxRanges];
    std::atomic<int> numModuleRanges { 0 };

    // The executable's own code (the host side), from the linker's symbols.
    extern "C" char __executable_start;
    // Only the addresses of these two symbols mean anything, not the chars behind them.
    extern "C" char etext;

    inline bool isInModule (const void* caller) noexcept
    {
        const auto address = (std::uintptr_t) caller;
        const int n = numModuleRanges.load (std::memory_order_acquire);
        for (int i = 0; i < n; ++i)
            if (address >= moduleRanges[i].start && address < moduleRanges[i].end)
                return true;
        return false;
    }

    inline bool isInExecutable (const void* caller) noexcept
    {
        return caller >= (const void*) &__executable_start && caller < (const void*) &etext;
    }

    // The categories overlap: a call from the watched module raises all three counters, one from a
    // shared C++ runtime the first two, and one from the test's own code only the first.
    inline void noteAllocation (const void* caller) noexcept
    {
        if (countingDepth == 0)
            return;
        ++counts.allocations;
        if (! isInExecutable (caller))
            ++counts.loadedCodeAllocations;
        if (isInModule (caller))
            ++counts.moduleAllocations;
    }

    // Releasing null frees nothing, so it is not counted.
    inline void noteRelease (void* p, const void* caller) noexcept
    {
        if (p == nullptr || countingDepth == 0)
            return;
        ++counts.releases;
        if (! isInExecutable (caller))
            ++counts.loadedCodeReleases;
    }

    // The caller is passed in because a return address read here could point into the operator
    // instead of the code that used it.
    void* allocate (std::size_t size, const void* caller)
    {
        noteAllocation (caller);
        // operator new must not return null for size 0, which malloc may do, so one byte is
        // requested.
        if (void* p = __libc_malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment, const void* caller)
    {
        noteAllocation (caller);
        // An alignment of 4 is raised to the pointer size, 8 on a 64-bit system, while 64 stays
        // 64.
        if (void* p = __libc_memalign (std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void release (void* p, const void* caller) noexcept
    {
        noteRelease (p, caller);
        __libc_free (p);
    }
}

namespace ExportedAllocationCounter
{
    ScopedCount::ScopedCount() : start (counts) { ++countingDepth; }
    // The depth is thread-local, so a scope must end on the thread that began it.
    ScopedCount::~ScopedCount() { --countingDepth; }

    Counts ScopedCount::counted() const
    {
        // The braces fill Counts by position and all its fields share one type, so a changed order
        // would still compile and mix up the results.
        return { counts.allocations - start.allocations, counts.releases - start.releases,
                 counts.loadedCodeAllocations - start.loadedCodeAllocations,
                 counts.loadedCodeReleases - start.loadedCodeReleases,
                 counts.moduleAllocations - start.moduleAllocations };
    }

    bool watchModule (const char* pathFragment)
    {
        struct Search { const char* fragment; int found; } search { pathFragment, 0 };
        dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*> (data);
            // Returning 0 moves on to the next loaded object; the 1 below stops at the first
            // match.
            if (info->dlpi_name == nullptr || std::strstr (info->dlpi_name, s.fragment) == nullptr)
                return 0;
            for (int i = 0; i < info->dlpi_phnum && s.found < maxRanges; ++i)
            {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                {
                    // Segment addresses are relative to the load base: base 0x7000, offset 0x1000
                    // and size 0x500 give 0x8000 up to, but not including, 0x8500.
                    const auto start = (std::uintptr_t) (info->dlpi_addr + segment.p_vaddr);
                    moduleRanges[s.found++] = { start, start + (std::uintptr_t) segment.p_memsz };
                }
            }
            return 1;
        }, &search);
        // Stored after the ranges are written, so a thread that loads this number also sees that
        // many filled entries. Without a match it becomes 0 and nothing is watched.
        numModuleRanges.store (search.found, std::memory_order_release);
        return search.found > 0;
    }
}

// A macro, so that level 0 is read inside each entry point and names that function's caller.
#define QUORL_CALLER __builtin_return_address (0)

extern "C"
{
    __attribute__ ((visibility ("default"))) void* malloc (std::size_t size)
    {
        noteAllocation (QUORL_CALLER);
        return __libc_malloc (size);
    }

    __attribute__ ((visibility ("default"))) void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation (QUORL_CALLER);
        return __libc_calloc (n, size);
    }

    __attribute__ ((visibility ("default"))) void* realloc (void* p, std::size_t size)
    {
        // A realloc counts as one allocation and no release, even if the block moves.
        noteAllocation (QUORL_CALLER);
        return __libc_realloc (p, size);
    }

    __attribute__ ((visibility ("default"))) void free (void* p)
    {
        release (p, QUORL_CALLER);
    }
}

void* operator new (std::size_t size) { return allocate (size, QUORL_CALLER); }
void* operator new[] (std::size_t size) { return allocate (size, QUORL_CALLER); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, QUORL_CALLER); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, QUORL_CALLER); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a, QUORL_CALLER); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a, QUORL_CALLER); }
void operator delete (void* p) noexcept { release (p, QUORL_CALLER); }
void operator delete[] (void* p) noexcept { release (p, QUORL_CALLER); }
void operator delete (void* p, std::size_t) noexcept { release (p, QUORL_CALLER); }
void operator delete[] (void* p, std::size_t) noexcept { release (p, QUORL_CALLER); }
void operator delete (void* p, std::align_val_t) noexcept { release (p, QUORL_CALLER); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p, QUORL_CALLER); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p, QUORL_CALLER); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p, QUORL_CALLER); }
