#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QB_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define QB_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef QB_COUNT_ALLOCATIONS
#define QB_COUNT_ALLOCATIONS 1
#endif

// Counts heap allocations and frees made by the calling thread while a
// ScopedAllocationCounter is alive. Tests use it to show that audio-thread
// code paths neither allocate nor free.
namespace testing_support
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    std::size_t allocations() const;
    // Frees of memory (free of a null pointer is no free).
    std::size_t frees() const;

private:
    std::size_t startCount;
    std::size_t startFrees;
    bool wasCounting;
};

// False in sanitizer builds, where the counting hooks are left out; tests
// that assert "no allocation" skip themselves then.
bool allocationCountingAvailable();
} // namespace testing_support
