// AVX2 + FMA build of the convolution kernels. Everything this file needs from
// other headers is included before the target switch, so that no shared
// inline code is compiled for AVX2 here.
#include "core/kernels/kernel_table.h"

#include <immintrin.h>

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace neural::kernels::avx2
{
using vec = __m256;
constexpr int W = 8;
constexpr int vector_registers = 16;
inline vec vload(const float* p)
{
    return _mm256_loadu_ps(p);
}
inline void vstore(float* p, vec v)
{
    _mm256_storeu_ps(p, v);
}
inline vec vset1(float x)
{
    return _mm256_set1_ps(x);
}
inline vec vzero()
{
    return _mm256_setzero_ps();
}
inline vec vfmadd(vec a, vec b, vec c)
{
    return _mm256_fmadd_ps(a, b, c);
}
inline void vpin(vec& v)
{
    asm("" : "+x"(v));
}

#include "core/kernels/conv_kernels_impl.inc"

const KernelTable& table()
{
    static const KernelTable kernels = make_table("avx2");
    return kernels;
}
} // namespace neural::kernels::avx2

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

const neural::kernels::KernelTable& neural::kernels::avx2_kernels()
{
    return avx2::table();
}

#endif
