#pragma once

// The instruction set every runtime-dispatched kernel family (the
// convolution kernels, the LSTM step, the activation loops, the fused
// WaveNet layer stack) runs with. Each family is compiled once per set
// (AVX-512, AVX2+FMA, SSE2) so that nothing depends on the build machine's
// CPU; this unit makes the one choice all of them follow: the best set of
// the running CPU, found on first use, changed only by
// select_instruction_set, so that forcing a set in a test or a benchmark
// forces it everywhere at once. Families that hold their code in a table
// pick it per call or when a block is built (see
// table_for_current_instruction_set); the fused WaveNet layer stack keeps
// the set chosen when it was built (code_for_instruction_set).
namespace neural
{

enum class InstructionSet
{
    sse2,
    avx2,
    avx512
};

InstructionSet current_instruction_set();

// Whether this CPU runs the code built for `set`.
bool instruction_set_available(InstructionSet set);

// "avx512", "avx2" or "sse2".
const char* instruction_set_name(InstructionSet set);

// Name of the set chosen now.
const char* active_instruction_set();

// Selects an instruction set for kernels picked from now on (tests and
// benchmarks compare them). Returns false, changing nothing, when the name is
// unknown or the CPU lacks it. Not for use while audio runs.
bool select_instruction_set(const char* name);

// Of three per-set alternatives (tables, functions), the one built for `set`.
template <typename Code>
Code code_for_instruction_set(InstructionSet set, Code sse2, Code avx2, Code avx512)
{
    switch (set)
    {
    case InstructionSet::avx512:
        return avx512;
    case InstructionSet::avx2:
        return avx2;
    case InstructionSet::sse2:
        break;
    }
    return sse2;
}

// How a kernel family picks its table: it passes the accessors of its
// per-set tables and gets the one of the set chosen now.
template <typename Table>
const Table& table_for_current_instruction_set(const Table& (&sse2)(), const Table& (&avx2)(),
                                               const Table& (&avx512)())
{
    return code_for_instruction_set(current_instruction_set(), &sse2, &avx2, &avx512)();
}

} // namespace neural
