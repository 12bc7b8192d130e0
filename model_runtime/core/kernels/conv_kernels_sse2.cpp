// Baseline x86-64 build of the convolution kernels (SSE2, no FMA): the
// fallback for CPUs without AVX2.
#include "core/kernels/kernel_table.h"

#include <emmintrin.h>

namespace neural::kernels::sse2
{
#include "core/kernels/simd_sse2.inc"

#include "core/kernels/conv_kernels_impl.inc"

const KernelTable& table()
{
    static const KernelTable kernels = make_table("sse2");
    return kernels;
}
} // namespace neural::kernels::sse2

const neural::kernels::KernelTable& neural::kernels::sse2_kernels()
{
    return sse2::table();
}
