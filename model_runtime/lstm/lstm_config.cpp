/*
 * Turns the "config" object of an LSTM model file into an LSTMConfig and then into a running LSTM.
 * The sizes are only copied here; the LSTM constructor checks them against each other and against
 * the weight list.
 */
#include "lstm/lstm_config.h"

#include "core/config_keys.h"
#include "lstm/lstm.h"

namespace neural
{
namespace lstm
{
std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    // The constructor takes the list by const reference and only reads it.
    return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size,
                                  weights, expected_sample_rate);
}
} // namespace lstm

lstm::LSTMConfig lstm_config_from_json(const nlohmann::json& config)
{
    lstm::LSTMConfig result;
    result.num_layers = config_int(config, "num_layers", "LSTM");
    result.input_size = config_int(config, "input_size", "LSTM");
    result.hidden_size = config_int(config, "hidden_size", "LSTM");
    result.in_channels = config_channels_or(config, "in_channels", 1);
    result.out_channels = config_channels_or(config, "out_channels", 1);
    return result;
}

std::unique_ptr<ModelConfig> parse_lstm_config(const nlohmann::json& config, double)
{
    return std::make_unique<lstm::LSTMConfig>(lstm_config_from_json(config));
}
} // namespace neural
