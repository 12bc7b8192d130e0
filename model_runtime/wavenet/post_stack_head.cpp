/*
 * Builds a chain of convolutions, each with its own activation instance, and runs a block of
 * frames through them. process activates the caller's matrix in place and feeds it to the first
 * convolution. Each later step copies the previous convolution's output into a scratch matrix,
 * activates that copy and feeds it on. set_max_buffer_size sizes the convolutions and the scratch
 * matrices, so it must run before process. The result is the last convolution's output.
 */
#include "wavenet/post_stack_head.h"

#include <stdexcept>
#include <string>

#include "core/limits.h"

namespace neural::wavenet
{
PostStackHead::PostStackHead(const PostStackHeadConfig& config)
    : in_channels(config.in_channels), out_channels(config.out_channels), channels(config.channels),
      kernel_sizes(config.kernel_sizes)
{
    if (config.kernel_sizes.empty())
        throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
    const int count = static_cast<int>(config.kernel_sizes.size());
    // Every convolution keeps its own copy of the activation's parameters.
    const std::size_t parameters = activations::parameter_count(config.activation_config);
    // The bound is tested by division, so the product of the list length and the parameter count
    // is never formed and cannot overflow.
    if (parameters > 0 &&
        config.kernel_sizes.size() >
            static_cast<std::size_t>(limits::kMaxActivationParameters) / parameters)
        throw std::runtime_error("WaveNet Head: the activation's parameters repeated over its "
                                 "convolutions exceed " +
                                 std::to_string(limits::kMaxActivationParameters));
    convs.reserve(count);
    for (int i = 0; i < count; ++i)
    {
        if (config.kernel_sizes[i] < 1)
            throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
        // Each activation runs on the rows entering its convolution.
        const int in = i == 0 ? in_channels : channels;
        activations::check_activation_rows(config.activation_config, in, "WaveNet Head");
        auto activation = activations::make_activation(config.activation_config);
        if (!activation)
            throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
        activations.push_back(std::move(activation));
        const int out = i == count - 1 ? out_channels : channels;
        convs.emplace_back(in, out, config.kernel_sizes[i], true, 1, 1);
    }
    // One scratch matrix for each convolution after the first, so a single kernel size needs none.
    inputs.resize(count - 1);
}

void PostStackHead::process(Eigen::MatrixXf& input, int n)
{
    Eigen::MatrixXf* x = &input;
    for (std::size_t i = 0; i < convs.size(); ++i)
    {
        if (i > 0)
        {
            // The previous convolution's output is read-only to us: activate
            // a copy of it.
            inputs[i - 1].leftCols(n) = convs[i - 1].get_output().leftCols(n);
            x = &inputs[i - 1];
        }
        // The first n columns of a column-major matrix are contiguous, so rows * n values starting
        // at data() are exactly the current block.
        activations[i]->apply(x->data(), static_cast<std::int32_t>(x->rows() * n));
        convs[i].process(*x, n);
    }
}

void PostStackHead::set_max_buffer_size(int m)
{
    for (auto& conv : convs)
        conv.set_max_buffer_size(m);
    // The scratch matrices have channels rows, the width every convolution after the first reads.
    for (std::size_t i = 0; i + 1 < convs.size(); ++i)
        inputs[i].resize(channels, m);
}

void PostStackHead::set_weights(WeightCursor& weights)
{
    for (auto& conv : convs)
        conv.set_weights(weights);
}

std::size_t PostStackHead::weight_count() const
{
    std::size_t count = 0;
    for (const auto& conv : convs)
        count += static_cast<std::size_t>(conv.weight_count());
    return count;
}

int PostStackHead::get_receptive_field() const
{
    // Each kernel adds k - 1 frames of history on top of the current frame; for example, {3, 1}
    // gives 1 + 2 + 0 = 3.
    int field = 1;
    for (int k : kernel_sizes)
        field += k - 1;
    return field;
}

const Eigen::MatrixXf& PostStackHead::get_output() const
{
    return convs.back().get_output();
}
} // namespace neural::wavenet
