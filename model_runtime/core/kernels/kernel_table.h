#pragma once

#include "core/kernels/conv_kernels.h"

// Internal: the kernels of one instruction set, indexed by channel count - 1.
namespace neural::kernels
{

struct KernelTable
{
    const char* name;
    DilatedKernel dilated[max_kernel_channels][max_kernel_channels];
    DilatedKernel dilated_depthwise[max_kernel_channels];
    PointwiseKernel pointwise[max_kernel_channels][max_kernel_channels];
    PointwiseKernel pointwise_depthwise[max_kernel_channels];
    DeinterleaveKernel deinterleave[max_kernel_channels];
};

const KernelTable& sse2_kernels();
const KernelTable& avx2_kernels();
const KernelTable& avx512_kernels();

} // namespace neural::kernels
