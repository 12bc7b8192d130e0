/*
 * The ConvNet's final linear layer: it reads its matrix row by row and then its biases from the
 * weight cursor, and maps a column range of the last block's output to the model's output
 * channels.
 */
#include "convnet/convnet_head.h"

namespace neural
{
namespace convnet
{
ConvNetHead::ConvNetHead(int channels, int out_channels, WeightCursor& weights)
    : weight(out_channels, channels), bias(out_channels)
{
    weights.take_row_major(weight);
    weights.take(bias.data(), static_cast<size_t>(out_channels));
}

void ConvNetHead::process(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::MatrixXf& output,
                          Eigen::Index i_start, Eigen::Index i_end) const
{
    const Eigen::Index n = i_end - i_start;
    output.leftCols(n).noalias() = weight * input.middleCols(i_start, n);
    output.leftCols(n).colwise() += bias;
}
} // namespace convnet
} // namespace neural
