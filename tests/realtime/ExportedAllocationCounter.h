#pragma once

#include <cstddef>

// Counts heap allocations and releases made by the calling thread while a ScopedCount is alive,
// across module boundaries: the test executable defines malloc, calloc, realloc, free and every
// operator new and delete, and exports them, so a plug-in module loaded at run time resolves its
// own calls (and those of the C++ runtime it uses) to these.
namespace ExportedAllocationCounter
{
    struct Counts
    {
        std::size_t allocations = 0, releases = 0;
        // Those called from anywhere but this executable's own code: the loaded module, and the
        // C and C++ runtimes working on its behalf. The executable's code is the host's side.
        std::size_t loadedCodeAllocations = 0, loadedCodeReleases = 0;
        // Those called directly from the watched module's code.
        std::size_t moduleAllocations = 0;
    };

    class ScopedCount
    {
    public:
        ScopedCount();
        ~ScopedCount();
        Counts counted() const;

    private:
        Counts start;
    };

    // Marks the loaded shared object whose path contains this text (for example "Quorl.so") as
    // the watched module. False when no such object is loaded.
    bool watchModule (const char* pathFragment);
}
