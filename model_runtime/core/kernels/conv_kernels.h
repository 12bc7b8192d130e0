#pragma once

// Fixed-shape convolution kernels for small channel counts. The portable
// Eigen products of tiny dynamic matrices spend most of their time in loop
// and dispatch overhead; these kernels know their channel counts at compile
// time and are built once per instruction set (AVX-512, AVX2+FMA, SSE2), the
// best one for the running CPU being picked on first use.
//
// Data layout is the blocks' own: column-major, rows = channels, columns =
// frames, so frame i of a C-channel signal starts at float i * C.
namespace neural::kernels
{

// Dense dilated convolution of a whole block.
// packed: tap-major, then output channel, then input channel (row-major tap
//   matrices, taps in the convolution's order).
// bias: out_channels values or nullptr.
// x: first float of the newest block's first frame inside the input history;
//   tap k reads from x - (kernel_size - 1 - k) * dilation * in_channels.
// out: out_channels x n, contiguous columns.
using DilatedKernel = void (*)(const float* packed, const float* bias, const float* x,
                               int kernel_size, int dilation, float* out, int n);

// Dense 1x1 convolution. x has in_channels rows and column stride x_stride
// (>= in_channels). packed is the row-major out x in matrix.
using PointwiseKernel = void (*)(const float* packed, const float* bias, const float* x,
                                 int x_stride, float* out, int n);

// Returns nullptr when no fixed-size kernel covers the shape (the caller
// then uses Eigen). Depthwise shapes pass in == out and depthwise == true;
// their packed weights are tap-major, one value per channel.
DilatedKernel find_dilated_kernel(int in_channels, int out_channels, bool depthwise);
PointwiseKernel find_pointwise_kernel(int in_channels, int out_channels, bool depthwise);

// Name of the instruction set the kernels run with ("avx512", "avx2", "sse2").
const char* active_instruction_set();

} // namespace neural::kernels
