#pragma once

#include "core/kernels/conv_kernels.h"
#include "core/weight_slots.h"

#include <Eigen/Dense>

#include <vector>

namespace neural
{

// Grouped 1x1 convolution: one channel-mixing matrix applied to every frame,
// with an optional bias. No memory of earlier blocks.
//
// Channel counts of 1 to 8, 12 and 16 run a fixed-size SIMD kernel chosen
// when the block is made; others run Eigen. Inputs with contiguous columns
// (a whole matrix or leftCols) take the kernel's fastest load.
//
// Weight order in the model file (dense form): for each group, each output
// channel of the group, each input channel of the group. Depthwise form
// (in = out = numGroups): one value per channel. Then the bias values.
class PointwiseConv
{
public:
    PointwiseConv() = default;
    // Throws std::runtime_error for channel counts not divisible by numGroups,
    // numGroups <= 0 or negative sizes.
    PointwiseConv(int in_channels, int out_channels, bool do_bias, int numGroups = 1);

    // Consumes this block's values from the cursor and leaves it after them.
    // With a WeightCursor the whole count is checked first (WeightsExhausted
    // before anything changes); a bare vector iterator must have
    // weight_count() values left, which its caller checks.
    template <class Cursor> void set_weights(Cursor& weights)
    {
        take_weights(weight_slots(), weights);
        on_weights_changed();
    }

    // Number of values set_weights takes.
    int weight_count() const;

    // `output` becomes out_channels x max_buffer_size (not cleared).
    void set_max_buffer_size(int max_buffer_size);

    // `input` has in_channels rows and at least num_frames columns; its column
    // stride may exceed its row count (a block of a larger matrix is passed
    // without copying). Result in the first num_frames columns of the output.
    // Allocates nothing. A call outside that contract only zeroes what it
    // can of the output.
    void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    int get_in_channels() const;
    int get_out_channels() const;
    int get_num_groups() const { return numGroups; }
    bool get_is_depthwise() const { return is_depthwise; }
    bool has_bias() const { return do_bias; }

    const Eigen::MatrixXf& get_output() const { return output; }
    Eigen::MatrixXf& get_output() { return output; }

    const Eigen::MatrixXf& get_weight() const { return weight; }
    const Eigen::VectorXf& get_depthwise_weight() const { return depthwise_weight; }
    const Eigen::VectorXf& get_bias() const { return bias; }

    void set_use_fast_kernels(bool enabled);
    bool uses_fast_kernel() const { return fast_kernel != nullptr; }
    // The fixed-size kernel process() calls (nullptr on the Eigen path).
    kernels::PointwiseKernel kernel_in_use() const { return fast_kernel; }

private:
    WeightSlots weight_slots();
    void on_weights_changed();
    void choose_kernel();
    void process_generic(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int depthwise_channels = 0;
    Eigen::VectorXf bias;
    int numGroups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
    int in_channels = 0;

    bool fast_kernels_allowed = true;
    kernels::PointwiseKernel fast_kernel = nullptr;
    std::vector<float> packed_weights;
};

} // namespace neural
