#pragma once

#include "core/activations.h"
#include "loader/model_config.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace neural
{
namespace convnet
{
// The parsed "config" object of a "ConvNet" model file.
struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation_config;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};
} // namespace convnet

// Reads "channels", "dilations", "batchnorm", "activation" (required) and
// "groups", "in_channels", "out_channels" (default 1), in that order.
convnet::ConvNetConfig convnet_config_from_json(const nlohmann::json& config);

// The parser registered under "ConvNet"; the sample rate reaches the model
// through create() instead.
std::unique_ptr<ModelConfig> parse_convnet_config(const nlohmann::json& config,
                                                  double expected_sample_rate);
} // namespace neural
