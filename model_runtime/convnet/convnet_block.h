#pragma once

#include "convnet/batchnorm.h"
#include "core/activations.h"
#include "core/dilated_conv.h"
#include "core/weight_cursor.h"

#include <Eigen/Dense>
#include <memory>

namespace neural
{
namespace convnet
{
// One stage of the ConvNet: a kernel-2 dilated convolution, an optional
// batch normalisation (then the convolution has no bias) and an activation.
class ConvNetBlock
{
public:
    void set_weights(int in_channels, int out_channels, int dilation, bool do_batchnorm,
                     const activations::ActivationConfig& activation_config, int groups,
                     WeightCursor& weights);

    // Clears the convolution's history and sizes the output.
    void set_max_buffer_size(int max_buffer_size);

    // input holds the block's in_channels rows; its first num_frames columns
    // are the new frames.
    void process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>
    get_output(int num_frames) const
    {
        return output.leftCols(num_frames);
    }
    const Eigen::MatrixXf& get_full_output() const { return output; }
    int get_out_channels() const { return conv.get_out_channels(); }

    // Values one block reads for these sizes (groups must divide in_channels).
    static double weight_count(double in_channels, double out_channels, double groups,
                               bool do_batchnorm);

private:
    DilatedConv conv;
    BatchNorm batchnorm;
    bool do_batchnorm = false;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf output;
};
} // namespace convnet
} // namespace neural
