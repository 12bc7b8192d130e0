#pragma once

#include <cstdint>

// The element loops of the fixed-formula activations, compiled once per
// instruction set (AVX-512, AVX2, SSE2) and picked on every call from the
// set chosen now (see core/instruction_set.h). They are compiled without
// contraction: a product followed by a sum is rounded twice, as the scalar
// formula is, so every CPU gives the same bits.
namespace neural::activations::loops
{

struct ActivationLoops
{
    const char* name;
    void (*hard_tanh)(float* data, std::int32_t size);
    void (*fast_tanh)(float* data, std::int32_t size);
    void (*relu)(float* data, std::int32_t size);
    void (*leaky_relu)(float* data, std::int32_t size, float slope);
    void (*hard_swish)(float* data, std::int32_t size);
    void (*leaky_hard_tanh)(float* data, std::int32_t size, float min_val, float max_val,
                            float min_slope, float max_slope);
    void (*softsign)(float* data, std::int32_t size);
};

// The loops of the instruction set chosen now.
const ActivationLoops& current();

const ActivationLoops& sse2_loops();
const ActivationLoops& avx2_loops();
const ActivationLoops& avx512_loops();

} // namespace neural::activations::loops
