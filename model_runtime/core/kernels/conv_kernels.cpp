/*
 * Looks up fixed-shape convolution kernels by channel count. Each count maps to a slot, and the
 * slot indexes the table of the instruction set chosen at call time, so a later
 * select_instruction_set changes what later lookups return.
 */
#include "core/kernels/conv_kernels.h"

#include "core/instruction_set.h"
#include "core/kernels/kernel_table.h"

namespace neural::kernels
{
namespace
{
const KernelTable& table()
{
    // The set is read on every call rather than cached.
    return table_for_current_instruction_set(sse2_kernels, avx2_kernels, avx512_kernels);
}
} // namespace

DilatedKernel find_dilated_kernel(int in_channels, int out_channels, bool depthwise)
{
    const int in = kernel_slot(in_channels);
    const int out = kernel_slot(out_channels);
    // An unsupported count such as 10 gives slot -1 and a null kernel.
    if (in < 0 || out < 0)
        return nullptr;
    if (depthwise)
        return in == out ? table().dilated_depthwise[in] : nullptr;
    // For example, 12 in and 16 out use slots 8 and 9, so this returns dilated[8][9].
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

} // namespace neural::kernels
