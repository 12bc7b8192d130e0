#pragma once

// The LSTM step and its element-wise functions, built once per instruction
// set (AVX-512, AVX2+FMA, SSE2); a model takes the set chosen when it is
// built (see core/instruction_set.h).
//
// A step is one matrix-vector product of the gate weights with the layer's
// input and hidden state, kept in vector registers, followed at once by the
// gate functions and the state update of the same hidden units. The weights
// are packed for it: the hidden units are cut into tiles of `width` units
// (the last one padded with zero rows); for each tile, column by column (the
// input columns, then the hidden ones), the four gates' tile rows follow each
// other. The bias is packed alike, per tile the four gates' rows.
//
// The exact functions are vectorised single-precision exp, tanh and
// sigmoid within 2 ulp of std::exp, std::tanh and 1 / (1 + std::exp(-x))
// over the whole float range; the fast ones compute the formula of
// activations::fast_tanh operation for operation (no fused multiply-add),
// so they give the scalar function's bits on every instruction set.
namespace neural::lstm::kernels
{

// One frame of one layer.
// packed_weights, packed_bias: in the packed form above.
// input: the layer input, `inputs` floats.
// hidden_state: `hidden` floats padded to whole tiles (the padding zero);
//   replaced by the new hidden state.
// cell: the cell state, padded alike, updated in place.
// scratch: as many floats of work space.
using StepKernel = void (*)(const float* packed_weights, const float* packed_bias,
                            const float* input, int inputs, float* hidden_state, int hidden,
                            float* cell, float* scratch);

// out[c] = bias[c] + sum over j < hidden of weights[c * row_stride + j] * h[j].
using ProjectKernel = void (*)(const float* weights, int row_stride, const float* bias,
                               const float* h, int hidden, float* out, int out_channels);

// Element-wise over n floats, in place.
using ArrayFunction = void (*)(float* data, int n);

struct LSTMKernels
{
    const char* name;
    int width; // hidden units per tile
    StepKernel step_exact;
    StepKernel step_fast;
    ProjectKernel project;
    ArrayFunction exp;
    ArrayFunction tanh;
    ArrayFunction sigmoid;
    ArrayFunction fast_tanh;
    ArrayFunction fast_sigmoid;
};

// The kernels of the instruction set chosen now.
const LSTMKernels& current_kernels();

const LSTMKernels& sse2_kernels();
const LSTMKernels& avx2_kernels();
const LSTMKernels& avx512_kernels();

} // namespace neural::lstm::kernels
