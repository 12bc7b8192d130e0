#include "lstm/lstm_kernels.h"

#include "core/kernels/instruction_set.h"

namespace neural::lstm::kernels
{

const LSTMKernels& current_kernels()
{
    switch (neural::kernels::current_instruction_set())
    {
    case neural::kernels::InstructionSet::avx512:
        return avx512_kernels();
    case neural::kernels::InstructionSet::avx2:
        return avx2_kernels();
    case neural::kernels::InstructionSet::sse2:
        break;
    }
    return sse2_kernels();
}

} // namespace neural::lstm::kernels
