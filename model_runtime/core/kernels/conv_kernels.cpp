#include "core/kernels/conv_kernels.h"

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

const KernelTable* best_table()
{
    __builtin_cpu_init();
    if (cpu_has_avx512())
        return &avx512_kernels();
    if (cpu_has_avx2())
        return &avx2_kernels();
    return &sse2_kernels();
}

// Chosen on first use; only tests and benchmarks change it afterwards.
std::atomic<const KernelTable*>& current_table()
{
    static std::atomic<const KernelTable*> table{best_table()};
    return table;
}

const KernelTable& table()
{
    return *current_table().load(std::memory_order_acquire);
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

bool select_instruction_set(const char* name)
{
    const KernelTable* chosen = nullptr;
    if (std::strcmp(name, "avx512") == 0 && cpu_has_avx512())
        chosen = &avx512_kernels();
    else if (std::strcmp(name, "avx2") == 0 && cpu_has_avx2())
        chosen = &avx2_kernels();
    else if (std::strcmp(name, "sse2") == 0)
        chosen = &sse2_kernels();
    if (chosen == nullptr)
        return false;
    current_table().store(chosen, std::memory_order_release);
    return true;
}

} // namespace neural::kernels
