#pragma once

#include "core/weight_cursor.h"

#include <Eigen/Dense>

namespace neural
{
namespace convnet
{
// The linear map from the last block's channels to the model's outputs.
class ConvNetHead
{
public:
    ConvNetHead() = default;
    // Reads out_channels x channels weights row by row, then out_channels
    // biases.
    ConvNetHead(int channels, int out_channels, WeightCursor& weights);

    // output.leftCols(i_end - i_start) = weight x input columns [i_start,
    // i_end) + bias. output must already hold that many columns.
    void process(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::MatrixXf& output,
                 Eigen::Index i_start, Eigen::Index i_end) const;

    static double weight_count(double channels, double out_channels)
    {
        return out_channels * (channels + 1.0);
    }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};
} // namespace convnet
} // namespace neural
