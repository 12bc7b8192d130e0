#pragma once

// Internal: the instruction set every runtime-dispatched kernel family (the
// convolution kernels, the LSTM step, the activation loops) runs with. One
// choice for all of them, made once for the running CPU and changed only by
// kernels::select_instruction_set, so that forcing a set in a test forces it
// everywhere.
namespace neural::kernels
{

enum class InstructionSet
{
    sse2,
    avx2,
    avx512
};

InstructionSet current_instruction_set();

} // namespace neural::kernels
