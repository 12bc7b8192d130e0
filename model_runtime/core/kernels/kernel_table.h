#pragma once

#include "core/kernels/conv_kernels.h"

// Internal: the kernels of one instruction set, indexed by channel slot.
namespace neural::kernels
{

// Channel counts with a fixed-size kernel: every small count plus the common
// wider ones. Each pair costs code in three instruction sets, so the list is
// kept short.
constexpr int kernel_channel_counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16};
constexpr int kernel_slot_count = sizeof(kernel_channel_counts) / sizeof(int);

// Slot of a channel count, or -1 when it has no kernel.
constexpr int kernel_slot(int channels)
{
    for (int slot = 0; slot < kernel_slot_count; ++slot)
        if (kernel_channel_counts[slot] == channels)
            return slot;
    return -1;
}

struct KernelTable
{
    const char* name;
    DilatedKernel dilated[kernel_slot_count][kernel_slot_count];
    DilatedKernel dilated_depthwise[kernel_slot_count];
    PointwiseKernel pointwise[kernel_slot_count][kernel_slot_count];
    PointwiseKernel pointwise_depthwise[kernel_slot_count];
    DeinterleaveKernel deinterleave[kernel_slot_count];
};

const KernelTable& sse2_kernels();
const KernelTable& avx2_kernels();
const KernelTable& avx512_kernels();

} // namespace neural::kernels
