/*
 * Builds and runs one ConvNet stage. set_weights sizes a kernel-2 dilated convolution, draws its
 * values and then any batch-norm values from the shared weight cursor, and picks the activation.
 * set_max_buffer_size sizes the output that process writes into. process runs the convolution,
 * copies its newest frames into the block's own output, then normalises and activates them there.
 */
#include "convnet/convnet_block.h"

#include <stdexcept>

namespace neural
{
namespace convnet
{
namespace
{
constexpr int kKernelSize = 2;
}

// Counted in double so sizes read from a file cannot overflow int. E.g. 4 in, 8 out, 1 group
// without batch norm: 8 x 4 x 2 = 64 convolution weights plus 8 biases, 72 in all; with batch
// norm, BatchNorm's count for 8 channels takes the place of the 8 biases.
double ConvNetBlock::weight_count(double in_channels, double out_channels, double groups,
                                  bool do_batchnorm)
{
    const double conv_weights = out_channels * (in_channels / groups) * kKernelSize;
    return conv_weights + (do_batchnorm ? BatchNorm::weight_count(out_channels) : out_channels);
}

void ConvNetBlock::set_weights(int in_channels, int out_channels, int dilation, bool batchnorm_on,
                               const activations::ActivationConfig& activation_config, int groups,
                               WeightCursor& weights)
{
    do_batchnorm = batchnorm_on;
    // The convolution has a bias only without batch norm, as weight_count assumes; its values come
    // first in the list, then the batch norm's.
    conv.set_size(in_channels, out_channels, kKernelSize, !do_batchnorm, dilation, groups);
    // Checked as a whole first, so a short list fails before any value is
    // taken.
    weights.require(static_cast<size_t>(conv.weight_count()));
    conv.set_weights(weights);

    if (do_batchnorm)
        batchnorm = BatchNorm(out_channels, weights);

    activations::check_activation_rows(activation_config, out_channels, "ConvNet block");
    activation = activations::make_activation(activation_config);
    if (!activation)
        throw std::runtime_error("ConvNet activation type is not supported");
}

void ConvNetBlock::set_max_buffer_size(int max_buffer_size)
{
    conv.set_max_buffer_size(max_buffer_size);
    output = Eigen::MatrixXf::Zero(conv.get_out_channels(), max_buffer_size);
}

void ConvNetBlock::process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    conv.process(input, num_frames);
    auto frames = output.leftCols(num_frames);
    // Batch norm and the activation then change only this copy, not the convolution's own output.
    frames = conv.get_output().leftCols(num_frames);
    if (do_batchnorm)
        batchnorm.process(output, 0, num_frames);
    activation->apply_columns(frames);
}
} // namespace convnet
} // namespace neural
