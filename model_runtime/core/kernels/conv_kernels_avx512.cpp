// AVX-512 build of the convolution kernels. Everything this file needs from
// other headers is included before the target switch, so that no shared
// inline code is compiled for AVX-512 here.
#include "core/kernels/kernel_table.h"

#include <immintrin.h>

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(                                                                      \
    __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")
#endif

namespace neural::kernels::avx512
{
using vec = __m512;
constexpr int W = 16;
constexpr int vector_registers = 32;
inline vec vload(const float* p)
{
    return _mm512_loadu_ps(p);
}
inline void vstore(float* p, vec v)
{
    _mm512_storeu_ps(p, v);
}
inline vec vset1(float x)
{
    return _mm512_set1_ps(x);
}
inline vec vzero()
{
    return _mm512_setzero_ps();
}
inline vec vfmadd(vec a, vec b, vec c)
{
    return _mm512_fmadd_ps(a, b, c);
}
inline void vpin(vec& v)
{
    asm("" : "+v"(v));
}

#include "core/kernels/conv_kernels_impl.inc"

const KernelTable& table()
{
    static const KernelTable kernels = make_table("avx512");
    return kernels;
}
} // namespace neural::kernels::avx512

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

const neural::kernels::KernelTable& neural::kernels::avx512_kernels()
{
    return avx512::table();
}

#endif
