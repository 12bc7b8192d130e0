#pragma once

// Fixed-shape convolution kernels for small channel counts (1 to 8, 12 and
// 16, in and out). Eigen's products of tiny dynamic matrices spend most of their time in
// loop and dispatch overhead; these kernels know their channel counts at
// compile time, keep the sums in vector registers across all taps and are
// built once per instruction set (AVX-512, AVX2+FMA, SSE2); the find_
// functions below return the kernels of the set chosen now (see
// core/instruction_set.h).
//
// The dilated kernels read their input history channel-planar (each channel's
// frames contiguous, so a tap is a plain vector load at any delay); outputs
// and pointwise inputs use the blocks' own column-major layout (frame i of a
// C-channel signal starts at float i * C).
namespace neural::kernels
{

// Frames of slack a planar history row needs after the last frame written:
// the kernels read whole vector tiles and drop the surplus.
constexpr int planar_tail_padding = 64;

// Dense or depthwise dilated convolution of a whole block.
// packed: dense form tap-major, then output channel, then input channel (the
//   row-major tap matrices in tap order); depthwise form tap-major, one value
//   per channel.
// bias: out_channels values or nullptr.
// history: first frame of the current block in a planar history whose rows
//   are row_stride floats apart; tap k reads from history - (kernel_size - 1
//   - k) * dilation. Each row must have planar_tail_padding readable floats
//   after the block.
// out: out_channels x n, contiguous columns.
using DilatedKernel = void (*)(const float* packed, const float* bias, const float* history,
                               int row_stride, int kernel_size, int dilation, float* out, int n);

// Dense or depthwise 1x1 convolution. x has in_channels rows and column
// stride x_stride (>= in_channels). packed: the row-major out x in matrix, or
// one value per channel in depthwise form.
using PointwiseKernel = void (*)(const float* packed, const float* bias, const float* x,
                                 int x_stride, float* out, int n);

// Copies n frames of a column-major signal (column stride x_stride) into a
// planar history: channel c of frame i goes to dst[c * row_stride + i].
using DeinterleaveKernel = void (*)(const float* x, int x_stride, float* dst, int row_stride,
                                    int n);

// nullptr when no fixed-size kernel covers the shape (a channel count other
// than 1 to 8, 12 or 16); the caller then uses
// Eigen. Depthwise shapes pass in == out.
DilatedKernel find_dilated_kernel(int in_channels, int out_channels, bool depthwise);
PointwiseKernel find_pointwise_kernel(int in_channels, int out_channels, bool depthwise);
DeinterleaveKernel find_deinterleave_kernel(int channels);

} // namespace neural::kernels
