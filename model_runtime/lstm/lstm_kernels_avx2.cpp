// AVX2 + FMA build of the LSTM kernels. Everything this file needs from other
// headers is included before the target switch, so that no shared inline
// code is compiled for AVX2 here.
#include "lstm/lstm_kernels.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace neural::lstm::kernels::avx2
{
#include "core/kernels/simd_avx2.inc"
using mask = __m256;
inline vec vadd(vec a, vec b)
{
    return _mm256_add_ps(a, b);
}
inline vec vsub(vec a, vec b)
{
    return _mm256_sub_ps(a, b);
}
inline vec vmul(vec a, vec b)
{
    return _mm256_mul_ps(a, b);
}
inline vec vdiv(vec a, vec b)
{
    return _mm256_div_ps(a, b);
}
// Adds the upper 128-bit half onto the lower, then neighbouring lanes, then the two remaining
// pairs. Lanes 1 to 8 give halves 6,8,10,12, then pairs 14,14,22,22, then 36. This order of
// additions differs from the other builds, so sums may differ in the last bits between instruction
// sets.
inline float vsum(vec v)
{
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}
inline vec vmin(vec a, vec b)
{
    return _mm256_min_ps(a, b);
}
inline vec vmax(vec a, vec b)
{
    return _mm256_max_ps(a, b);
}
inline vec vand(vec a, vec b)
{
    return _mm256_and_ps(a, b);
}
inline vec vor(vec a, vec b)
{
    return _mm256_or_ps(a, b);
}
inline vec vxor(vec a, vec b)
{
    return _mm256_xor_ps(a, b);
}
// Ordered and quiet: a lane with a NaN in either operand compares false.
inline mask vless(vec a, vec b)
{
    return _mm256_cmp_ps(a, b, _CMP_LT_OQ);
}
// blendv picks by each mask lane's sign bit, which vless sets in every true lane.
inline vec vselect(mask m, vec if_true, vec if_false)
{
    return _mm256_blendv_ps(if_false, if_true, m);
}
using ivec = __m256i;
inline ivec vbits(vec x)
{
    return _mm256_castps_si256(x);
}
inline ivec isub(ivec a, ivec b)
{
    return _mm256_sub_epi32(a, b);
}
// Arithmetic shift, so odd negative values round down: -3 gives -2.
inline ivec ihalve(ivec k)
{
    return _mm256_srai_epi32(k, 1);
}
// Writes k plus the exponent bias into the exponent field. This is exact for k from -126 to 127;
// for example, k = 3 gives field 130, the bits of 8.0.
inline vec vpow2i(ivec k)
{
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(127)), 23));
}

#include "lstm/lstm_kernels_impl.inc"
} // namespace neural::lstm::kernels::avx2

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

const neural::lstm::kernels::LSTMKernels& neural::lstm::kernels::avx2_kernels()
{
    // Built on the first call; the language makes static-local initialisation thread-safe.
    static const LSTMKernels kernels = avx2::make_kernels("avx2");
    return kernels;
}
