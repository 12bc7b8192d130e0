/*
 * Hands out the loop table of the instruction set selected at the time of the call.
 */
#include "core/activation_loops.h"

#include "core/instruction_set.h"

namespace neural::activations::loops
{

const ActivationLoops& current()
{
    return table_for_current_instruction_set(sse2_loops, avx2_loops, avx512_loops);
}

} // namespace neural::activations::loops
