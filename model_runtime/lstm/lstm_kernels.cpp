/*
 * Returns the kernel table the shared selector picks from the three builds.
 */
#include "lstm/lstm_kernels.h"

#include "core/instruction_set.h"

namespace neural::lstm::kernels
{

const LSTMKernels& current_kernels()
{
    return table_for_current_instruction_set(sse2_kernels, avx2_kernels, avx512_kernels);
}

} // namespace neural::lstm::kernels
