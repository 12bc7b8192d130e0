// Baseline x86-64 build of the activation loops (SSE2).
#include "core/activation_loops.h"
#include "core/activations.h"

#include <cmath>
#include <cstdint>

namespace neural::activations::loops::sse2
{
#include "core/activation_loops_impl.inc"
} // namespace neural::activations::loops::sse2

const neural::activations::loops::ActivationLoops& neural::activations::loops::sse2_loops()
{
    static const ActivationLoops table = sse2::make_loops("sse2");
    return table;
}
