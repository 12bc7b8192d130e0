#pragma once

#include "loader/model_config.h"

#include <memory>
#include <nlohmann/json.hpp>

namespace neural
{
namespace lstm
{
// The parsed "config" object of an "LSTM" model file.
struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};
} // namespace lstm

// Reads "num_layers", "input_size", "hidden_size" (required) and
// "in_channels", "out_channels" (default 1), in that order.
lstm::LSTMConfig lstm_config_from_json(const nlohmann::json& config);

// The parser registered under "LSTM"; the sample rate reaches the model
// through create() instead.
std::unique_ptr<ModelConfig> parse_lstm_config(const nlohmann::json& config, double sample_rate);
} // namespace neural
