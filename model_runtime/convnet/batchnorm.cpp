/*
 * Folds trained batch-normalisation statistics into a per-channel scale and offset at
 * construction, so that processing costs one multiply-add per value.
 */
#include "convnet/batchnorm.h"

#include <cmath>
#include <stdexcept>

namespace neural
{
namespace convnet
{
BatchNorm::BatchNorm(int dim, WeightCursor& weights)
{
    Eigen::VectorXf running_mean(dim), running_var(dim), weight(dim), bias(dim);
    weights.take(running_mean.data(), static_cast<size_t>(dim));
    weights.take(running_var.data(), static_cast<size_t>(dim));
    weights.take(weight.data(), static_cast<size_t>(dim));
    weights.take(bias.data(), static_cast<size_t>(dim));
    // A single epsilon follows the four vectors and is shared by all channels.
    const float eps = weights.next();

    scale.resize(dim);
    loc.resize(dim);
    for (int c = 0; c < dim; ++c)
    {
        // A trained normalisation always has a positive variance; anything
        // else would turn the whole channel into NaN.
        if (!(eps + running_var[c] > 0.0f))
            throw std::runtime_error(
                "ConvNet batch normalisation needs epsilon + running variance > 0");
        // Example: weight 2, variance 3 and epsilon 1 give scale 2/sqrt(4) = 1; with mean 5 and
        // bias 1, loc is 1 - 5*1 = -4, so an input equal to the mean maps to the bias.
        scale[c] = weight[c] / std::sqrt(eps + running_var[c]);
        loc[c] = bias[c] - running_mean[c] * scale[c];
    }
}

void BatchNorm::process(Eigen::Ref<Eigen::MatrixXf> x, Eigen::Index i_start,
                        Eigen::Index i_end) const
{
    for (Eigen::Index j = i_start; j < i_end; ++j)
        x.col(j) = x.col(j).cwiseProduct(scale) + loc;
}
} // namespace convnet
} // namespace neural
