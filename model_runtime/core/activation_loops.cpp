#include "core/activation_loops.h"

#include "core/kernels/instruction_set.h"

namespace neural::activations::loops
{

const ActivationLoops& current()
{
    switch (neural::kernels::current_instruction_set())
    {
    case neural::kernels::InstructionSet::avx512:
        return avx512_loops();
    case neural::kernels::InstructionSet::avx2:
        return avx2_loops();
    case neural::kernels::InstructionSet::sse2:
        break;
    }
    return sse2_loops();
}

} // namespace neural::activations::loops
