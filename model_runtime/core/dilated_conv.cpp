/*
 * Runs a grouped, dilated, causal convolution one block at a time and keeps the input history
 * between calls. set_size validates the shape, zeroes the weights and picks a fixed-size kernel if
 * one exists. set_max_buffer_size must follow to size the history and the output before process
 * runs. process sends each block either to that kernel, over a channel-planar history with
 * tap-packed weights, or to the Eigen loop over a ConvInputRing. Changing the weights or the
 * kernel choice therefore re-runs on_weights_changed, and changing the path re-runs reset_history.
 */
#include "core/dilated_conv.h"

#include "core/conv_shape.h"

#include <algorithm>

namespace neural
{

DilatedConv::DilatedConv(int in_channels, int out_channels, int kernel_size, bool do_bias,
                         int dilation, int numGroups)
{
    set_size(in_channels, out_channels, kernel_size, do_bias, dilation, numGroups);
}

void DilatedConv::set_size(int new_in_channels, int new_out_channels, int kernel_size, bool do_bias,
                           int new_dilation, int new_numGroups)
{
    // Both checks run before any member is written, so a throw leaves the previous shape intact.
    check_conv_shape(new_in_channels, new_out_channels, new_numGroups);
    check_dilated_shape(kernel_size, new_dilation);

    numGroups = new_numGroups;
    dilation = new_dilation;
    in_channels = new_in_channels;
    out_channels = new_out_channels;
    is_depthwise = is_depthwise_shape(new_in_channels, out_channels, new_numGroups);
    weight.clear();
    depthwise_weight.clear();
    if (is_depthwise)
    {
        depthwise_channels = new_in_channels;
        depthwise_weight.assign(kernel_size, Eigen::VectorXf::Zero(new_in_channels));
    }
    else
    {
        depthwise_channels = 0;
        weight.assign(kernel_size, Eigen::MatrixXf::Zero(out_channels, new_in_channels));
    }
    if (do_bias)
        bias = Eigen::VectorXf::Zero(out_channels);
    else
        bias.resize(0);

    // choose_kernel reads the channel counts and is_depthwise set just above. Packing must come
    // after it, because packed_weights stays empty when there is no kernel.
    choose_kernel();
    on_weights_changed();
}

int DilatedConv::weight_count() const
{
    const int taps = get_kernel_size();
    // Example: in 4, out 6, 2 groups, 3 taps, with bias: 3 * (6 * 2) + 6 = 42 values.
    const int per_tap =
        is_depthwise ? depthwise_channels : out_channels * (in_channels / numGroups);
    return taps * per_tap + static_cast<int>(bias.size());
}

WeightSlots DilatedConv::weight_slots()
{
    WeightSlots slots;
    slots.reserve(static_cast<std::size_t>(weight_count()));
    const int taps = get_kernel_size();
    if (is_depthwise)
    {
        for (int c = 0; c < depthwise_channels; ++c)
            for (int k = 0; k < taps; ++k)
                slots.push_back(&depthwise_weight[k](c));
    }
    else if (taps > 0)
    {
        const int in_per_group = in_channels / numGroups;
        const int out_per_group = out_channels / numGroups;
        for (int g = 0; g < numGroups; ++g)
            for (int o = 0; o < out_per_group; ++o)
                for (int c = 0; c < in_per_group; ++c)
                    for (int k = 0; k < taps; ++k)
                        slots.push_back(&weight[k](g * out_per_group + o, g * in_per_group + c));
    }
    for (Eigen::Index o = 0; o < bias.size(); ++o)
        slots.push_back(&bias(o));
    return slots;
}

void DilatedConv::on_weights_changed()
{
    packed_weights.clear();
    if (fast_kernel == nullptr)
        return;
    // Tap-major, then output row, then input column: the order the kernel
    // walks them, so its weight reads are sequential.
    for (int k = 0; k < get_kernel_size(); ++k)
    {
        if (is_depthwise)
        {
            for (int c = 0; c < depthwise_channels; ++c)
                packed_weights.push_back(depthwise_weight[k](c));
            continue;
        }
        const Eigen::MatrixXf& tap = weight[k];
        for (Eigen::Index o = 0; o < tap.rows(); ++o)
            for (Eigen::Index c = 0; c < tap.cols(); ++c)
                packed_weights.push_back(tap(o, c));
    }
}

void DilatedConv::choose_kernel()
{
    fast_kernel = nullptr;
    deinterleave = nullptr;
    if (!fast_kernels_allowed)
        return;
    fast_kernel = kernels::find_dilated_kernel(in_channels, out_channels, is_depthwise);
    deinterleave = kernels::find_deinterleave_kernel(in_channels);
    // The fast path needs both kernels; without a deinterleaver the block runs entirely on Eigen.
    if (deinterleave == nullptr)
        fast_kernel = nullptr;
}

void DilatedConv::set_use_fast_kernels(bool enabled)
{
    fast_kernels_allowed = enabled;
    choose_kernel();
    on_weights_changed();
    // The history lives either in the ring or in planar_history, depending on the kernel, so a
    // block that is already sized must rebuild it for the new path.
    if (max_buffer_size > 0)
        reset_history();
}

void DilatedConv::set_max_buffer_size(int new_max_buffer_size)
{
    max_buffer_size = std::max(0, new_max_buffer_size);
    reset_history();
    output.resize(out_channels, max_buffer_size);
    output.setZero();
}

void DilatedConv::reset_history()
{
    const int taps = get_kernel_size();
    // Example: 3 taps at dilation 2 look back (3 - 1) * 2 = 4 frames.
    const int max_lookback = taps > 0 ? (taps - 1) * dilation : 0;
    input_ring.set_max_lookback(max_lookback);
    if (fast_kernel != nullptr)
    {
        input_ring.resize(0, max_buffer_size);
        planar_history.resize(in_channels, max_buffer_size, max_lookback);
    }
    else
    {
        input_ring.resize(in_channels, max_buffer_size);
        planar_history.resize(0, 0, 0);
    }
}

void DilatedConv::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    if (num_frames <= 0)
        return;
    // A block larger than the buffer, a wrong row count or too few input columns would index past
    // the history or the output.
    if (num_frames > max_buffer_size || input.rows() != in_channels || input.cols() < num_frames)
    {
        output.leftCols(std::min(num_frames, max_buffer_size)).setZero();
        return;
    }
    if (fast_kernel != nullptr)
        process_fast(input, num_frames);
    else
        process_generic(input, num_frames);
}

void DilatedConv::process_fast(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    planar_history.write(input.data(), static_cast<int>(input.outerStride()), num_frames,
                         deinterleave);
    fast_kernel(packed_weights.data(), bias.size() > 0 ? bias.data() : nullptr,
                planar_history.current(), planar_history.row_stride(), get_kernel_size(), dilation,
                output.data(), num_frames);
    planar_history.advance(num_frames);
}

void DilatedConv::process_generic(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    input_ring.write(input, num_frames);
    auto result = output.leftCols(num_frames);
    result.setZero();
    const int taps = get_kernel_size();
    for (int k = 0; k < taps; ++k)
    {
        // Tap k reaches (taps - 1 - k) * dilation frames back. With 3 taps at dilation 2, taps 0,
        // 1 and 2 read from 4, 2 and 0 frames earlier, and the last of these is the block just
        // written.
        const auto window = input_ring.read(num_frames, (taps - 1 - k) * dilation);
        // The diagonal scales each channel by its own tap weight, with no mixing between channels.
        if (is_depthwise)
            result.noalias() += depthwise_weight[k].asDiagonal() * window;
        else
            result.noalias() += weight[k] * window;
    }
    if (bias.size() > 0)
        result.colwise() += bias;
    // Advancing only after all taps keeps every read relative to this block's first frame.
    input_ring.advance(num_frames);
}

int DilatedConv::get_in_channels() const
{
    if (is_depthwise)
        return depthwise_channels;
    // With zero taps there is no weight matrix to measure, so this returns 0 even though
    // in_channels keeps the shaped count.
    return weight.empty() ? 0 : static_cast<int>(weight.front().cols());
}

int DilatedConv::get_out_channels() const
{
    if (is_depthwise)
        return depthwise_channels;
    return weight.empty() ? 0 : static_cast<int>(weight.front().rows());
}

int DilatedConv::get_kernel_size() const
{
    return static_cast<int>(is_depthwise ? depthwise_weight.size() : weight.size());
}

} // namespace neural
