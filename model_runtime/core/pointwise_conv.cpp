/*
 * Builds and runs a grouped 1x1 convolution. Weights are stored either as a dense out x in matrix
 * or, when the shape is depthwise, as one scale per channel. weight_slots exposes them in file
 * order, and on_weights_changed then copies them into a packed row-major array for the fixed-size
 * kernel picked by choose_kernel. So a kernel must be chosen before packing, and any change to the
 * weights or the kernel must be followed by a repack. process sends each block to that kernel or
 * to Eigen, writing into the output matrix sized by set_max_buffer_size.
 */
#include "core/pointwise_conv.h"

#include "core/conv_shape.h"

#include <algorithm>

namespace neural
{

PointwiseConv::PointwiseConv(int new_in_channels, int out_channels, bool new_do_bias,
                             int new_numGroups)
{
    check_conv_shape(new_in_channels, out_channels, new_numGroups);
    numGroups = new_numGroups;
    in_channels = new_in_channels;
    is_depthwise = is_depthwise_shape(new_in_channels, out_channels, new_numGroups);
    if (is_depthwise)
    {
        depthwise_channels = new_in_channels;
        depthwise_weight = Eigen::VectorXf::Zero(new_in_channels);
    }
    else
    {
        // The matrix is full size even when grouped, and weight_slots only exposes each group's
        // diagonal block, so the cells outside it stay zero and one full product gives the grouped
        // result. For example, with 4 in, 4 out and 2 groups, rows 0-1 x cols 0-1 and rows 2-3 x
        // cols 2-3 are set, and the other 8 cells stay zero.
        weight = Eigen::MatrixXf::Zero(out_channels, new_in_channels);
    }
    do_bias = new_do_bias;
    if (do_bias)
        bias = Eigen::VectorXf::Zero(out_channels);
    // The kernel is chosen first because on_weights_changed packs weights only when a kernel
    // exists; the other order would leave the kernel without packed weights.
    choose_kernel();
    on_weights_changed();
}

int PointwiseConv::weight_count() const
{
    // For example, 4 out, 4 in, 2 groups and a bias give 4 * 2 + 4 = 12 values.
    const int values =
        is_depthwise ? depthwise_channels : get_out_channels() * (in_channels / numGroups);
    return values + static_cast<int>(bias.size());
}

WeightSlots PointwiseConv::weight_slots()
{
    WeightSlots slots;
    slots.reserve(static_cast<std::size_t>(weight_count()));
    if (is_depthwise)
    {
        for (int c = 0; c < depthwise_channels; ++c)
            slots.push_back(&depthwise_weight(c));
    }
    else
    {
        const int in_per_group = in_channels / numGroups;
        const int out_per_group = get_out_channels() / numGroups;
        for (int g = 0; g < numGroups; ++g)
            for (int o = 0; o < out_per_group; ++o)
                for (int c = 0; c < in_per_group; ++c)
                    slots.push_back(&weight(g * out_per_group + o, g * in_per_group + c));
    }
    for (Eigen::Index o = 0; o < bias.size(); ++o)
        slots.push_back(&bias(o));
    return slots;
}

void PointwiseConv::on_weights_changed()
{
    packed_weights.clear();
    if (fast_kernel == nullptr)
        return;
    if (is_depthwise)
    {
        packed_weights.assign(depthwise_weight.data(),
                              depthwise_weight.data() + depthwise_weight.size());
        return;
    }
    // Row-major: the kernel reads one output row's weights together.
    for (Eigen::Index o = 0; o < weight.rows(); ++o)
        for (Eigen::Index c = 0; c < weight.cols(); ++c)
            packed_weights.push_back(weight(o, c));
}

void PointwiseConv::choose_kernel()
{
    fast_kernel =
        fast_kernels_allowed
            ? kernels::find_pointwise_kernel(in_channels, get_out_channels(), is_depthwise)
            : nullptr;
}

void PointwiseConv::set_use_fast_kernels(bool enabled)
{
    fast_kernels_allowed = enabled;
    choose_kernel();
    on_weights_changed();
}

void PointwiseConv::set_max_buffer_size(int max_buffer_size)
{
    output.resize(get_out_channels(), std::max(0, max_buffer_size));
}

void PointwiseConv::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    if (num_frames <= 0)
        return;
    // Before set_max_buffer_size the output has no columns, so this zeroes nothing.
    if (num_frames > output.cols() || input.rows() != in_channels || input.cols() < num_frames)
    {
        output.leftCols(std::min<Eigen::Index>(num_frames, output.cols())).setZero();
        return;
    }
    // The column stride is passed so a block cut from a larger matrix is read in place.
    if (fast_kernel != nullptr)
        fast_kernel(packed_weights.data(), do_bias ? bias.data() : nullptr, input.data(),
                    static_cast<int>(input.outerStride()), output.data(), num_frames);
    else
        process_generic(input, num_frames);
}

void PointwiseConv::process_generic(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    auto result = output.leftCols(num_frames);
    if (is_depthwise)
        result.noalias() = depthwise_weight.asDiagonal() * input.leftCols(num_frames);
    else
        result.noalias() = weight * input.leftCols(num_frames);
    if (do_bias)
        result.colwise() += bias;
}

int PointwiseConv::get_in_channels() const
{
    return in_channels;
}

int PointwiseConv::get_out_channels() const
{
    // A depthwise block maps each channel to itself, so out equals in.
    return is_depthwise ? depthwise_channels : static_cast<int>(weight.rows());
}

} // namespace neural
