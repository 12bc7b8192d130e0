// Baseline x86-64 build of the LSTM kernels (SSE2, no FMA): the fallback for
// CPUs without AVX2.
#include "lstm/lstm_kernels.h"

#include <emmintrin.h>

namespace neural::lstm::kernels::sse2
{
#include "core/kernels/simd_sse2.inc"
using mask = __m128;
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
// Adds neighbouring lanes, then the upper pair onto the lower: lanes 1,2,3,4 give 3,3,7,7, then
// 10.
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
    // A lane with a NaN compares false, giving all zero bits.
    return _mm_cmplt_ps(a, b);
}
// SSE2 has no blend, so and/andnot/or do the selection. This relies on every mask lane being all
// ones or all zeros, as compares give.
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
    // Arithmetic shift: odd negative values round down, -3 gives -2.
    return _mm_srai_epi32(k, 1);
}
inline vec vpow2i(ivec k)
{
    // Places k plus the bias 127 in the exponent field, exact for k from -126 to 127.
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
}

#include "lstm/lstm_kernels_impl.inc"
} // namespace neural::lstm::kernels::sse2

const neural::lstm::kernels::LSTMKernels& neural::lstm::kernels::sse2_kernels()
{
    // Built once on the first call; later calls return the same table.
    static const LSTMKernels kernels = sse2::make_kernels("sse2");
    return kernels;
}
