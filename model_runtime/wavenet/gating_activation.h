#pragma once

#include <memory>

#include <Eigen/Dense>

#include "core/activations.h"

namespace neural::wavenet
{
// Combines the two halves of a 2C-row signal into C rows:
// primary(first half) x secondary(second half). Works column by column
// through preallocated scratch columns, so the output may alias the first
// half of the input.
class GatingActivation
{
public:
    GatingActivation(std::shared_ptr<activations::Activation> primary_activation,
                     std::shared_ptr<activations::Activation> secondary_activation,
                     int num_channels);

    void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);

private:
    std::shared_ptr<activations::Activation> primary_activation;
    std::shared_ptr<activations::Activation> secondary_activation;
    int num_channels;
    Eigen::MatrixXf primary_buffer;
    Eigen::MatrixXf secondary_buffer;
};

// Blends the raw first half with its activation by the activated second
// half: (1 - s) x x + s x primary(x).
class BlendingActivation
{
public:
    BlendingActivation(std::shared_ptr<activations::Activation> primary_activation,
                       std::shared_ptr<activations::Activation> secondary_activation,
                       int num_channels);

    void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);

private:
    std::shared_ptr<activations::Activation> primary_activation;
    std::shared_ptr<activations::Activation> secondary_activation;
    int num_channels;
    Eigen::MatrixXf input_buffer;
    Eigen::MatrixXf primary_buffer;
    Eigen::MatrixXf secondary_buffer;
};
} // namespace neural::wavenet
