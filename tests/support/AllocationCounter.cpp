#include "AllocationCounter.h"

#include <cstdlib>

// Every heap allocation (operator new, Eigen's aligned_malloc, std::vector,
// JUCE's HeapBlock) ends in glibc's malloc family, so the counter hooks
// those entry points and forwards to glibc's own implementations.
namespace
{
thread_local bool countingEnabled = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;

inline void noteAllocation()
{
    if (countingEnabled)
        ++allocationCount;
}

inline void noteFree(const void* p)
{
    if (countingEnabled && p != nullptr)
        ++freeCount;
}
} // namespace

namespace testing_support
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount(allocationCount), startFrees(freeCount), wasCounting(countingEnabled)
{
    countingEnabled = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    countingEnabled = wasCounting;
}

std::size_t ScopedAllocationCounter::allocations() const
{
    return allocationCount - startCount;
}

std::size_t ScopedAllocationCounter::frees() const
{
    return freeCount - startFrees;
}

bool allocationCountingAvailable()
{
#if QB_COUNT_ALLOCATIONS
    return true;
#else
    return false;
#endif
}
} // namespace testing_support

// Sanitizer runtimes interpose malloc themselves; there the hooks are left
// out and allocation tests skip themselves.
#if QB_COUNT_ALLOCATIONS
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);

    void* malloc(std::size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, std::size_t size)
    {
        noteAllocation();
        noteFree(p);
        return __libc_realloc(p, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        *out = __libc_memalign(alignment, size);
        return *out != nullptr || size == 0 ? 0 : 12 /* ENOMEM */;
    }

    void free(void* p)
    {
        noteFree(p);
        __libc_free(p);
    }
}
#endif
