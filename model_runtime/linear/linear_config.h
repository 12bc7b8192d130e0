#pragma once

#include "linear/linear_implementation.h"
#include "loader/model_config.h"

#include <memory>
#include <nlohmann/json.hpp>

namespace neural
{
namespace linear
{
// The parsed "config" object of a "Linear" model file.
struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};
} // namespace linear

// Reads "receptive_field" and "bias" (required), "in_channels",
// "out_channels" (default 1) and "implementation" (default "auto").
linear::LinearConfig linear_config_from_json(const nlohmann::json& config);

// The parser registered under "Linear"; the sample rate is not used here.
std::unique_ptr<ModelConfig> parse_linear_config(const nlohmann::json& config, double sample_rate);
} // namespace neural
