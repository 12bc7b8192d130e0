// AVX-512 build of the LSTM kernels. Everything this file needs from other
// headers is included before the target switch, so that no shared inline
// code is compiled for AVX-512 here.
#include "lstm/lstm_kernels.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(                                                                      \
    __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")
// GCC's AVX-512 headers fill the unused merge operand with an "undefined"
// vector, which its own flow analysis then reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace neural::lstm::kernels::avx512
{
#include "core/kernels/simd_avx512.inc"
using mask = __mmask16;
inline vec vadd(vec a, vec b)
{
    return _mm512_add_ps(a, b);
}
inline vec vsub(vec a, vec b)
{
    return _mm512_sub_ps(a, b);
}
inline vec vmul(vec a, vec b)
{
    return _mm512_mul_ps(a, b);
}
inline vec vdiv(vec a, vec b)
{
    return _mm512_div_ps(a, b);
}
inline float vsum(vec v)
{
    return _mm512_reduce_add_ps(v);
}
inline vec vmin(vec a, vec b)
{
    return _mm512_min_ps(a, b);
}
inline vec vmax(vec a, vec b)
{
    return _mm512_max_ps(a, b);
}
inline vec vand(vec a, vec b)
{
    return _mm512_and_ps(a, b);
}
inline vec vor(vec a, vec b)
{
    return _mm512_or_ps(a, b);
}
inline vec vxor(vec a, vec b)
{
    return _mm512_xor_ps(a, b);
}
inline mask vless(vec a, vec b)
{
    return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ);
}
inline vec vselect(mask m, vec if_true, vec if_false)
{
    return _mm512_mask_blend_ps(m, if_false, if_true);
}
using ivec = __m512i;
inline ivec vbits(vec x)
{
    return _mm512_castps_si512(x);
}
inline ivec isub(ivec a, ivec b)
{
    return _mm512_sub_epi32(a, b);
}
inline ivec ihalve(ivec k)
{
    return _mm512_srai_epi32(k, 1);
}
inline vec vpow2i(ivec k)
{
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(k, _mm512_set1_epi32(127)), 23));
}

#include "lstm/lstm_kernels_impl.inc"
} // namespace neural::lstm::kernels::avx512

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

const neural::lstm::kernels::LSTMKernels& neural::lstm::kernels::avx512_kernels()
{
    static const LSTMKernels kernels = avx512::make_kernels("avx512");
    return kernels;
}
