#pragma once

#include "core/weight_cursor.h"

#include <Eigen/Dense>

namespace neural
{
namespace convnet
{
// Inference-time batch normalisation, folded at construction into one scale
// and one offset per channel: y = x * scale + loc.
class BatchNorm
{
public:
    BatchNorm() = default;
    // Reads, in order: dim running means, dim running variances, dim
    // weights, dim biases and one epsilon.
    BatchNorm(int dim, WeightCursor& weights);

    // Normalises columns [i_start, i_end) of x in place.
    void process(Eigen::Ref<Eigen::MatrixXf> x, Eigen::Index i_start, Eigen::Index i_end) const;

    // Values a normalisation of dim channels reads.
    static double weight_count(double dim) { return 4.0 * dim + 1.0; }

    const Eigen::VectorXf& get_scale() const { return scale; }
    const Eigen::VectorXf& get_loc() const { return loc; }

private:
    Eigen::VectorXf scale;
    Eigen::VectorXf loc;
};
} // namespace convnet
} // namespace neural
