/*
 * Reads a Linear model's config JSON into a LinearConfig and later builds the Linear filter from
 * it with the file's weight list. Weight count, receptive-field and memory checks happen in the
 * Linear constructor, not while parsing.
 */
#include "linear/linear_config.h"

#include "core/config_keys.h"
#include "linear/linear.h"

namespace neural
{
namespace linear
{
std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    // Linear copies the taps it needs out of weights, so the vector may go once create returns.
    return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights,
                                    expected_sample_rate, implementation);
}
} // namespace linear

linear::LinearConfig linear_config_from_json(const nlohmann::json& config)
{
    linear::LinearConfig result;
    result.receptive_field = config_int(config, "receptive_field", "Linear");
    result.bias = config_bool(config, "bias", "Linear");
    result.in_channels = config_channels_or(config, "in_channels", 1);
    result.out_channels = config_channels_or(config, "out_channels", 1);
    result.implementation =
        linear_implementation_from_name(config_string_or(config, "implementation", "auto"));
    return result;
}

std::unique_ptr<ModelConfig> parse_linear_config(const nlohmann::json& config, double)
{
    return std::make_unique<linear::LinearConfig>(linear_config_from_json(config));
}
} // namespace neural
