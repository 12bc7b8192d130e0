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
#include "core/kernels/simd_avx512.inc"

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
