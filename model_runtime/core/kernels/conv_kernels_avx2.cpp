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
#include "core/kernels/simd_avx2.inc"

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
