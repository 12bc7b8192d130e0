#pragma once

#include <vector>

#include <Eigen/Dense>

#include "core/instruction_set.h"
#include "wavenet/wavenet_params.h"

namespace neural::wavenet
{
// A single-pass implementation of one layer array of the plain shape that
// every built-in profile uses: up to four channels equal to the bottleneck,
// no gating, LeakyReLU or ReLU, layer1x1 active, no head1x1, no FiLM, a
// one-row condition and no grouping.
//
// Why: at three channels every matrix product of the general path is a
// handful of multiply-adds per frame, so the time goes into call overhead
// and passes over small matrices. Here each layer keeps its input history
// channel by channel (one contiguous row per channel), so a SIMD vector
// holds consecutive frames of one channel, and one loop computes the dilated
// convolution, input mixin, activation, head sum and residual of a layer
// while everything stays in registers. Each layer writes its residual output
// straight into the next layer's history. The ISA (AVX-512, AVX2+FMA or
// SSE2) is chosen at run time.
//
// It computes what the general path computes, up to float rounding
// (multiply-adds are fused and summed in another order).
class FusedLayerStack
{
public:
    static bool supports(const LayerArrayParams& params);

    // weights: this layer array's part of the model's weight list, in file
    // order (rechannel, layers, head rechannel).
    FusedLayerStack(const LayerArrayParams& params, const std::vector<float>& weights);

    // Sizes every history for blocks of up to max_buffer_size frames and
    // clears it.
    void set_max_buffer_size(int max_buffer_size);

    // The kernel is built for every instruction set; a stack runs the one
    // chosen (core/instruction_set.h) when it was built.
    struct BlockJob;
    using BlockRunner = void (*)(const BlockJob&);
    static BlockRunner runner_for(InstructionSet set);
    InstructionSet instruction_set() const { return isa; }
    BlockRunner runner_in_use() const { return run_blocks; }

    // head_inputs is null for the first layer array of a model.
    void process(const Eigen::MatrixXf& layer_inputs, const Eigen::MatrixXf& condition,
                 const Eigen::MatrixXf* head_inputs, int num_frames, Eigen::MatrixXf& layer_output,
                 Eigen::MatrixXf& head_output);

    struct Layer
    {
        int kernel_size;
        int dilation;
        int lookback;
        float negative_slope;
        std::vector<float> conv_weights; // [tap][input channel][output channel]
        std::vector<float> conv_bias;
        std::vector<float> mixin;
        std::vector<float> layer1x1_weights; // [input channel][output channel]
        std::vector<float> layer1x1_bias;
    };

    // A history: `rows` rows of `capacity` frames, current block at `write`.
    struct Ring
    {
        std::vector<float> data;
        int capacity = 0;
        int lookback = 0;
        int write = 0;
        float* row(int r) { return data.data() + static_cast<std::size_t>(r) * capacity; }
    };

    // Frames are processed in whole vectors: every buffer has this much
    // slack past the largest block.
    static constexpr int kFramePadding = 64;

private:
    void rewind_if_needed(Ring& ring, int rows, int padded_frames);

    int channels;
    int input_size;
    int head_size;
    int head_kernel_size;
    int head_dilation;
    std::vector<float> rechannel; // [output channel][input channel]
    std::vector<Layer> layers;
    std::vector<float> head_weights; // [output row][tap][input channel]
    std::vector<float> head_bias;    // head_size values, zero without bias

    std::vector<Ring> histories; // one per layer: its input
    Ring head_history;           // the head sum, input of the head rechannel
    std::vector<float> condition_row;
    std::vector<float> last_output;            // channels rows of max frames
    std::vector<float> head_rows;              // head_size rows of max frames
    int max_frames = 0;                        // padded row length of the two above
    std::vector<const float*> layer_inputs_at; // per layer and channel, at the write position
    std::vector<float*> layer_outputs_at;      // per layer and channel
    std::vector<float*> head_sum_at;           // per head-sum row
    std::vector<float*> head_rows_at;          // per head output row
    InstructionSet isa;
    BlockRunner run_blocks;
};
} // namespace neural::wavenet
