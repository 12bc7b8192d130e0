// AVX-512 build of the activation loops. Everything this file needs from other
// headers is included before the target switch, so that no shared inline code
// is compiled for AVX-512 here.
#include "core/activation_loops.h"
#include "core/activations.h"

#include <cmath>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(                                                                      \
    __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")
#endif

namespace neural::activations::loops::avx512
{
#include "core/activation_loops_impl.inc"
} // namespace neural::activations::loops::avx512

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

const neural::activations::loops::ActivationLoops& neural::activations::loops::avx512_loops()
{
    static const ActivationLoops table = avx512::make_loops("avx512");
    return table;
}
