/*
 * Turns the "config" object of a ConvNet model file into a ConvNetConfig and, given the flat
 * weight list, builds the ConvNet from it. The weight list is matched against the sizes only
 * inside the ConvNet constructor.
 */
#include "convnet/convnet_config.h"

#include "convnet/convnet.h"
#include "core/config_keys.h"

namespace neural
{
namespace convnet
{
std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm,
                                     activation_config, weights, expected_sample_rate, groups);
}
} // namespace convnet

convnet::ConvNetConfig convnet_config_from_json(const nlohmann::json& config)
{
    convnet::ConvNetConfig result;
    result.channels = config_int(config, "channels", "ConvNet");
    const nlohmann::json& dilations = config_required(config, "dilations", "ConvNet");
    // A non-array still goes through the library's conversion, so the library's own type error
    // reports it.
    if (!dilations.is_array())
        (void)dilations.get<std::vector<int>>(); // the library's type error
    // Each entry is converted on its own, with "dilations" named in any error.
    for (const auto& d : dilations)
        result.dilations.push_back(json_to_int(d, "dilations"));
    result.batchnorm = config_bool(config, "batchnorm", "ConvNet");
    result.activation_config =
        activations::parse_activation_config(config_required(config, "activation", "ConvNet"));
    result.groups = config_int_or(config, "groups", 1);
    result.in_channels = config_channels_or(config, "in_channels", 1);
    result.out_channels = config_channels_or(config, "out_channels", 1);
    return result;
}

std::unique_ptr<ModelConfig> parse_convnet_config(const nlohmann::json& config, double)
{
    return std::make_unique<convnet::ConvNetConfig>(convnet_config_from_json(config));
}
} // namespace neural
