#include "core/kernels/conv_kernels.h"

#include "core/kernels/instruction_set.h"
#include "core/kernels/kernel_table.h"

#include <atomic>
#include <cstring>

namespace neural::kernels
{
namespace
{
bool cpu_has_avx512()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
}

bool cpu_has_avx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

InstructionSet best_instruction_set()
{
    __builtin_cpu_init();
    if (cpu_has_avx512())
        return InstructionSet::avx512;
    if (cpu_has_avx2())
        return InstructionSet::avx2;
    return InstructionSet::sse2;
}

// Chosen on first use; only tests and benchmarks change it afterwards.
std::atomic<InstructionSet>& current_set()
{
    static std::atomic<InstructionSet> set{best_instruction_set()};
    return set;
}

const KernelTable& table()
{
    switch (current_instruction_set())
    {
    case InstructionSet::avx512:
        return avx512_kernels();
    case InstructionSet::avx2:
        return avx2_kernels();
    case InstructionSet::sse2:
        break;
    }
    return sse2_kernels();
}
} // namespace

DilatedKernel find_dilated_kernel(int in_channels, int out_channels, bool depthwise)
{
    const int in = kernel_slot(in_channels);
    const int out = kernel_slot(out_channels);
    if (in < 0 || out < 0)
        return nullptr;
    if (depthwise)
        return in == out ? table().dilated_depthwise[in] : nullptr;
    return table().dilated[in][out];
}

PointwiseKernel find_pointwise_kernel(int in_channels, int out_channels, bool depthwise)
{
    const int in = kernel_slot(in_channels);
    const int out = kernel_slot(out_channels);
    if (in < 0 || out < 0)
        return nullptr;
    if (depthwise)
        return in == out ? table().pointwise_depthwise[in] : nullptr;
    return table().pointwise[in][out];
}

DeinterleaveKernel find_deinterleave_kernel(int channels)
{
    const int slot = kernel_slot(channels);
    return slot >= 0 ? table().deinterleave[slot] : nullptr;
}

const char* active_instruction_set()
{
    return table().name;
}

InstructionSet current_instruction_set()
{
    return current_set().load(std::memory_order_acquire);
}

bool select_instruction_set(const char* name)
{
    InstructionSet chosen;
    if (std::strcmp(name, "avx512") == 0 && cpu_has_avx512())
        chosen = InstructionSet::avx512;
    else if (std::strcmp(name, "avx2") == 0 && cpu_has_avx2())
        chosen = InstructionSet::avx2;
    else if (std::strcmp(name, "sse2") == 0)
        chosen = InstructionSet::sse2;
    else
        return false;
    current_set().store(chosen, std::memory_order_release);
    return true;
}

} // namespace neural::kernels
