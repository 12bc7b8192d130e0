// AVX2 build of the activation loops. Everything this file needs from other
// headers is included before the target switch, so that no shared inline code
// is compiled for AVX2 here.
#include "core/activation_loops.h"
#include "core/activations.h"

#include <cmath>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace neural::activations::loops::avx2
{
#include "core/activation_loops_impl.inc"
} // namespace neural::activations::loops::avx2

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

const neural::activations::loops::ActivationLoops& neural::activations::loops::avx2_loops()
{
    static const ActivationLoops table = avx2::make_loops("avx2");
    return table;
}
