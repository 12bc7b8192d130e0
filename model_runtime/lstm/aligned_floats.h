#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace neural::lstm
{
// Allocator for float buffers that start on a cache line, so that the
// widest vector loads of the packed weights never straddle two lines.
template <typename T> struct CacheLineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    CacheLineAllocator() = default;
    template <typename U> CacheLineAllocator(const CacheLineAllocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, alignment); }

    template <typename U> bool operator==(const CacheLineAllocator<U>&) const { return true; }
    template <typename U> bool operator!=(const CacheLineAllocator<U>&) const { return false; }
};

using AlignedFloats = std::vector<float, CacheLineAllocator<float>>;
} // namespace neural::lstm
