// Baseline x86-64 build of the LSTM kernels (SSE2, no FMA): the fallback for
// CPUs without AVX2.
#include "lstm/lstm_kernels.h"

#include <emmintrin.h>

namespace neural::lstm::kernels::sse2
{
using vec = __m128;
using mask = __m128;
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
inline vec vadd(vec a, vec b)
{
    return _mm_add_ps(a, b);
}
inline vec vsub(vec a, vec b)
{
    return _mm_sub_ps(a, b);
}
inline vec vmul(vec a, vec b)
{
    return _mm_mul_ps(a, b);
}
inline vec vdiv(vec a, vec b)
{
    return _mm_div_ps(a, b);
}
inline vec vfmadd(vec a, vec b, vec c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), c);
}
inline float vsum(vec v)
{
    const __m128 pairs = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}
inline vec vmin(vec a, vec b)
{
    return _mm_min_ps(a, b);
}
inline vec vmax(vec a, vec b)
{
    return _mm_max_ps(a, b);
}
inline vec vand(vec a, vec b)
{
    return _mm_and_ps(a, b);
}
inline vec vor(vec a, vec b)
{
    return _mm_or_ps(a, b);
}
inline vec vxor(vec a, vec b)
{
    return _mm_xor_ps(a, b);
}
inline mask vless(vec a, vec b)
{
    return _mm_cmplt_ps(a, b);
}
inline vec vselect(mask m, vec if_true, vec if_false)
{
    return _mm_or_ps(_mm_and_ps(m, if_true), _mm_andnot_ps(m, if_false));
}
using ivec = __m128i;
inline ivec vbits(vec x)
{
    return _mm_castps_si128(x);
}
inline ivec isub(ivec a, ivec b)
{
    return _mm_sub_epi32(a, b);
}
inline ivec ihalve(ivec k)
{
    return _mm_srai_epi32(k, 1);
}
inline vec vpow2i(ivec k)
{
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
}
inline void vpin(vec& v)
{
    asm("" : "+x"(v));
}

#include "lstm/lstm_kernels_impl.inc"
} // namespace neural::lstm::kernels::sse2

const neural::lstm::kernels::LSTMKernels& neural::lstm::kernels::sse2_kernels()
{
    static const LSTMKernels kernels = sse2::make_kernels("sse2");
    return kernels;
}
