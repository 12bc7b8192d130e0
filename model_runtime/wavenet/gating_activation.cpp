/*
 * Folds a signal of 2C rows into C rows, one frame (column) at a time, in two ways. Gating
 * multiplies the activated first half by the activated second half. Blending mixes the raw first
 * half with its own activation, weighted by the activated second half. Both classes copy each
 * input column into member scratch columns and only then write the output column, so output may
 * share storage with the input. The constructors size that scratch once, and apply allocates
 * nothing per frame.
 */
#include "wavenet/gating_activation.h"

#include <stdexcept>

namespace neural::wavenet
{
GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> primary,
                                   std::shared_ptr<activations::Activation> secondary, int channels)
    : primary_activation(std::move(primary)), secondary_activation(std::move(secondary)),
      num_channels(channels)
{
    // The gating form rejects a non-positive channel count outright, while the blending form below
    // tolerates it.
    if (num_channels <= 0)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    // One-column scratch buffers, reused for every frame; assigning a same-sized block into them
    // does not reallocate.
    primary_buffer.resize(num_channels, 1);
    secondary_buffer.resize(num_channels, 1);
}

void GatingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input,
                             Eigen::Ref<Eigen::MatrixXf> output)
{
    const int c = num_channels;
    for (Eigen::Index j = 0; j < input.cols(); ++j)
    {
        // The half is copied first because the activation works in place on the buffer it is
        // given.
        primary_buffer = input.block(0, j, c, 1);
        primary_activation->apply_matrix(primary_buffer);
        secondary_buffer = input.block(c, j, c, 1);
        secondary_activation->apply_matrix(secondary_buffer);
        // With C = 2, rows 0-1 of the column pass through the primary activation and rows 2-3
        // through the secondary one, and their element-wise product fills rows 0-1 of the output.
        output.col(j) = primary_buffer.cwiseProduct(secondary_buffer);
    }
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> primary,
                                       std::shared_ptr<activations::Activation> secondary,
                                       int channels)
    : primary_activation(std::move(primary)), secondary_activation(std::move(secondary)),
      num_channels(channels)
{
    // Any count is accepted; a negative one would be an invalid matrix size.
    const int rows = num_channels > 0 ? num_channels : 0;
    input_buffer.resize(rows, 1);
    primary_buffer.resize(rows, 1);
    secondary_buffer.resize(rows, 1);
}

void BlendingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input,
                               Eigen::Ref<Eigen::MatrixXf> output)
{
    const int c = num_channels;
    // With a count of zero or less, the output is left untouched.
    if (c <= 0)
        return;
    for (Eigen::Index j = 0; j < input.cols(); ++j)
    {
        // The raw first half is kept in its own buffer because primary_buffer is activated in
        // place and the output may alias the input.
        input_buffer = input.block(0, j, c, 1);
        primary_buffer = input_buffer;
        primary_activation->apply_matrix(primary_buffer);
        secondary_buffer = input.block(c, j, c, 1);
        secondary_activation->apply_matrix(secondary_buffer);
        // If s = 0 the result is x, and if s = 1 it is primary(x); for example, x = 2, primary(x)
        // = 1 and s = 0.25 give 0.75 * 2 + 0.25 * 1 = 1.75.
        output.col(j) = (1.0f - secondary_buffer.array()) * input_buffer.array() +
                        secondary_buffer.array() * primary_buffer.array();
    }
}
} // namespace neural::wavenet
