/*
 * Runs one layer array: a 1x1 rechannel into the layers, each layer's residual output feeding the
 * next, and a head conv over the summed head outputs. set_weights copies this array's slice of the
 * weight list, loads the layers from it, then tries to switch on the fused kernel, which reads the
 * same slice. When the kernel is on, process hands the whole block to it and the per-layer path is
 * skipped.
 */
#include "wavenet/wavenet_layer_array.h"

#include "wavenet/fused_layer_stack.h"

#include <stdexcept>

namespace neural::wavenet
{
// rechannel maps input_size rows to channels without bias; head_rechannel maps the
// head_input_channels rows of the accumulator to head_size.
WaveNetLayerArray::WaveNetLayerArray(const LayerArrayParams& p)
    : rechannel(p.input_size, p.channels, false, 1),
      head_rechannel(p.head_input_channels(), p.head_size, p.head_kernel_size, p.head_bias,
                     p.head_dilation, 1),
      head_input_channels(p.head_input_channels()), input_size(p.input_size),
      condition_size(p.condition_size), channels(p.channels), head_size(p.head_size),
      head_kernel_size(p.head_kernel_size), head_dilation(p.head_dilation), head_bias(p.head_bias),
      params(p)
{
    layers.reserve(p.dilations.size());
    for (int i = 0; i < p.num_layers(); ++i)
        layers.emplace_back(WaveNetLayerParams::from_layer_array(p, i));
}

WaveNetLayerArray::WaveNetLayerArray(WaveNetLayerArray&&) noexcept = default;
WaveNetLayerArray& WaveNetLayerArray::operator=(WaveNetLayerArray&&) noexcept = default;
WaveNetLayerArray::~WaveNetLayerArray() = default;

void WaveNetLayerArray::process(const Eigen::MatrixXf& layer_inputs,
                                const Eigen::MatrixXf& condition, int n)
{
    if (fused)
    {
        fused->process(layer_inputs, condition, nullptr, n, layer_output, fused_head_output);
        return;
    }
    // The whole accumulator is zeroed, not just n columns, and each layer then adds its head
    // output on top.
    head_accumulator.setZero();
    process_layers(layer_inputs, condition, n);
}

void WaveNetLayerArray::process(const Eigen::MatrixXf& layer_inputs,
                                const Eigen::MatrixXf& condition,
                                const Eigen::MatrixXf& head_inputs, int n)
{
    if (fused)
    {
        fused->process(layer_inputs, condition, &head_inputs, n, layer_output, fused_head_output);
        return;
    }
    // head_inputs must have head_input_channels rows: the preceding array's head output seeds the
    // sum.
    head_accumulator.leftCols(n) = head_inputs.leftCols(n);
    process_layers(layer_inputs, condition, n);
}

void WaveNetLayerArray::process_layers(const Eigen::MatrixXf& layer_inputs,
                                       const Eigen::MatrixXf& condition, int n)
{
    rechannel.process(layer_inputs, n);
    // This pointer walks from the rechannel output through each layer's residual output, so layer
    // k reads layer k-1's result without a copy.
    const Eigen::MatrixXf* input = &rechannel.get_output();
    for (auto& layer : layers)
    {
        layer.process(*input, condition, n);
        // Each layer's head output has head_input_channels rows (head1x1 out_channels or
        // bottleneck), the same as the accumulator.
        head_accumulator.leftCols(n) += layer.get_head_output().leftCols(n);
        input = &layer.get_residual_output();
    }
    layer_output.leftCols(n) = input->leftCols(n);
    head_rechannel.process(head_accumulator, n);
}

const Eigen::MatrixXf& WaveNetLayerArray::get_head_output() const
{
    return fused ? fused_head_output : head_rechannel.get_output();
}

void WaveNetLayerArray::set_max_buffer_size(int m)
{
    max_buffer_size = m;
    rechannel.set_max_buffer_size(m);
    head_rechannel.set_max_buffer_size(m);
    for (auto& layer : layers)
        layer.set_max_buffer_size(m);
    layer_output.resize(channels, m);
    head_accumulator.resize(head_input_channels, m);
    if (fused)
    {
        fused->set_max_buffer_size(m);
        fused_head_output.resize(head_size, m);
    }
}

std::size_t WaveNetLayerArray::weight_count() const
{
    std::size_t count = static_cast<std::size_t>(rechannel.weight_count()) +
                        static_cast<std::size_t>(head_rechannel.weight_count());
    for (const auto& layer : layers)
        count += layer.weight_count();
    return count;
}

void WaveNetLayerArray::set_weights(WeightCursor& weights)
{
    // Take this array's part once: the layers read it through their own
    // cursor and the fused kernel lays the same values out its way.
    own_weights = weights.take(weight_count());
    // The layers and both convs read from this private cursor, in the same order weight_count adds
    // them up.
    WeightCursor mine(own_weights);
    rechannel.set_weights(mine);
    for (auto& layer : layers)
        layer.set_weights(mine);
    head_rechannel.set_weights(mine);
    // If the blocks read fewer values than were counted, a logic_error is thrown rather than
    // leaving values unread.
    if (!mine.at_end())
        throw std::logic_error("WaveNetLayerArray: weight count does not match its blocks");
    set_fused_kernel_enabled(true);
}

void WaveNetLayerArray::set_fused_kernel_enabled(bool enabled)
{
    // The kernel is built only for supported shapes and after weights are loaded, so calling this
    // with true before set_weights leaves it off.
    if (enabled && FusedLayerStack::supports(params) && !own_weights.empty())
    {
        fused = std::make_unique<FusedLayerStack>(params, own_weights);
        // While no buffer size has been set, sizing waits for set_max_buffer_size.
        if (max_buffer_size > 0)
        {
            fused->set_max_buffer_size(max_buffer_size);
            fused_head_output.resize(head_size, max_buffer_size);
        }
    }
    else
    {
        fused.reset();
    }
    // Either path starts from silence after a switch.
    if (max_buffer_size > 0)
        set_max_buffer_size(max_buffer_size);
}

FusedLayerStack* WaveNetLayerArray::get_fused_kernel()
{
    return fused.get();
}

int WaveNetLayerArray::get_receptive_field() const
{
    int field = 0;
    // Each layer widens the field by (kernel-1)·dilation; e.g. kernels 3 with dilations 1, 2, 4
    // and head kernel 1 give 2+4+8+0 = 14.
    for (const auto& layer : layers)
        field += (layer.get_kernel_size() - 1) * layer.get_dilation();
    return field + (head_kernel_size - 1) * head_dilation;
}
} // namespace neural::wavenet
