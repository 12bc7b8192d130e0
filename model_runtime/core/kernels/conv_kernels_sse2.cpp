// Baseline x86-64 build of the convolution kernels (SSE2, no FMA): the
// fallback for CPUs without AVX2.
#include "core/kernels/kernel_table.h"

#include <emmintrin.h>

namespace neural::kernels::sse2
{
using vec = __m128;
constexpr int W = 4;
constexpr int vector_registers = 16;
inline vec vload(const float* p)
{
    return _mm_loadu_ps(p);
}
inline void vstore(float* p, vec v)
{
    _mm_storeu_ps(p, v);
}
inline vec vset1(float x)
{
    return _mm_set1_ps(x);
}
inline vec vzero()
{
    return _mm_setzero_ps();
}
inline vec vfmadd(vec a, vec b, vec c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), c);
}
inline void vpin(vec& v)
{
    asm("" : "+x"(v));
}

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
