#pragma once

#include "core/conv_input_ring.h"
#include "core/kernels/conv_kernels.h"
#include "core/kernels/planar_history.h"
#include "core/weight_slots.h"

#include <Eigen/Dense>

#include <vector>

namespace neural
{

// Grouped, dilated, causal 1-D convolution over a stream of frames with an
// optional bias. Keeps its own input history, so the caller feeds it one
// block at a time. Tap k multiplies the input delayed by
// (kernel_size - 1 - k) * dilation frames.
//
// Weight order in the model file (dense form): for each group, each output
// channel of the group, each input channel of the group, each tap; taps
// innermost. Depthwise form (in = out = numGroups): for each channel, each
// tap. Then the out_channels bias values.
//
// Channel counts of 1 to 8, 12 and 16 run a fixed-size SIMD kernel chosen
// when the block is shaped, with the input history kept channel-planar so
// that every tap is a plain vector load; other counts run Eigen over a
// ConvInputRing. Both give the same result up to float rounding.
class DilatedConv
{
public:
    DilatedConv() = default;
    DilatedConv(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation,
                int numGroups = 1);

    // Validates and shapes the weights; all weights and the bias become 0.
    // Throws std::runtime_error for channel counts not divisible by numGroups,
    // numGroups <= 0, negative sizes, or a look-back too long to index.
    void set_size(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation,
                  int numGroups = 1);

    // Consumes this block's values from the cursor and leaves it after them.
    // With a WeightCursor the whole count is checked first (WeightsExhausted
    // before anything changes); a bare vector iterator must have
    // weight_count() values left, which its caller checks.
    template <class Cursor> void set_weights(Cursor& weights)
    {
        take_weights(weight_slots(), weights);
        on_weights_changed();
    }

    template <class Cursor>
    void set_size_and_weights(int in_channels, int out_channels, int kernel_size, int dilation,
                              bool do_bias, int numGroups, Cursor& weights)
    {
        set_size(in_channels, out_channels, kernel_size, do_bias, dilation, numGroups);
        set_weights(weights);
    }

    // Number of values set_weights takes.
    int weight_count() const;

    // Sizes and clears the history and the output. Call before the first
    // process and whenever the largest block grows.
    void set_max_buffer_size(int max_buffer_size);

    // `input` has in_channels rows; its first num_frames columns are the new
    // frames (1 <= num_frames <= max_buffer_size). The result lands in the
    // first num_frames columns of get_output(). Allocates nothing. A call
    // outside that contract (too many frames, wrong row count, not sized)
    // only zeroes what it can of the output, never touching foreign memory.
    void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    // out_channels x max_buffer_size.
    const Eigen::MatrixXf& get_output() const { return output; }
    Eigen::MatrixXf& get_output() { return output; }

    int get_in_channels() const;
    int get_out_channels() const;
    int get_kernel_size() const;
    int get_dilation() const { return dilation; }
    int get_num_groups() const { return numGroups; }
    int get_max_buffer_size() const { return max_buffer_size; }
    bool get_is_depthwise() const { return is_depthwise; }
    bool has_bias() const { return bias.size() > 0; }

    // Read access to the shaped weights (tests, slimming tools).
    const std::vector<Eigen::MatrixXf>& get_weight() const { return weight; }
    const std::vector<Eigen::VectorXf>& get_depthwise_weight() const { return depthwise_weight; }
    const Eigen::VectorXf& get_bias() const { return bias; }
    // History of the portable path; empty while a fixed-size kernel runs
    // (that one keeps its history channel-planar).
    const ConvInputRing& get_input_ring() const { return input_ring; }

    // Forces the portable Eigen path even where a fixed-size kernel exists
    // (tests compare the two). Clears the history when already sized.
    void set_use_fast_kernels(bool enabled);
    bool uses_fast_kernel() const { return fast_kernel != nullptr; }
    // The fixed-size kernels process() calls (nullptr on the Eigen path).
    kernels::DilatedKernel kernel_in_use() const { return fast_kernel; }
    kernels::DeinterleaveKernel deinterleave_in_use() const { return deinterleave; }

private:
    WeightSlots weight_slots();
    void on_weights_changed();
    void choose_kernel();
    void process_generic(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    void process_fast(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    void reset_history();

    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> depthwise_weight;
    bool is_depthwise = false;
    int depthwise_channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int numGroups = 1;
    ConvInputRing input_ring;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;

    // Fast path: a kernel for this exact shape on this machine, chosen once
    // when the block is shaped, fed with the weights packed tap by tap.
    bool fast_kernels_allowed = true;
    kernels::DilatedKernel fast_kernel = nullptr;
    kernels::DeinterleaveKernel deinterleave = nullptr;
    std::vector<float> packed_weights;
    kernels::PlanarHistory planar_history;
    // Shaped channel counts (the getters follow the taps, which may be none).
    int in_channels = 0;
    int out_channels = 0;
};

} // namespace neural
