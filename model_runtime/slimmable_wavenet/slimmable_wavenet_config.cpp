#include "slimmable_wavenet/slimmable_wavenet_config.h"

#include <stdexcept>
#include <string>

#include "core/config_keys.h"
#include "slimmable_wavenet/slimmable_wavenet.h"
#include "wavenet/wavenet_config.h"

namespace neural
{
namespace slimmable_wavenet
{
namespace
{
using nlohmann::json;

// Only numbers count: the JSON library would otherwise read true as 1.
int allowed_count(const json& value)
{
    if (!value.is_number())
        throw json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name(), &value);
    return json_to_int(value, "allowed_channels"); // no undefined narrowing of 1e300
}
} // namespace

std::vector<int> allowed_channels_of(const json& layer_array, int channels)
{
    if (!layer_array.is_object())
        return {};
    const auto slimmable = layer_array.find("slimmable");
    if (slimmable == layer_array.end() || !slimmable->is_object())
        return {};

    const std::string method = slimmable->value("method", std::string());
    if (method != "slice_channels_uniform")
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");

    const auto kwargs = slimmable->find("kwargs");
    if (kwargs != slimmable->end() && kwargs->is_object() && kwargs->contains("allowed_channels"))
    {
        std::vector<int> counts;
        const json& list = kwargs->at("allowed_channels");
        if (!list.is_array())
            return list.get<std::vector<int>>(); // the library's type error
        for (const json& value : list)
            counts.push_back(allowed_count(value));
        return counts;
    }

    // Far above any real model (the WaveNet itself refuses such widths), but
    // a hostile file must not make this list exhaust memory first.
    constexpr int kMaxListedChannels = 1 << 16;
    if (channels > kMaxListedChannels)
        throw std::runtime_error("SlimmableWavenet: channels (" + std::to_string(channels) +
                                 ") too large to slim");
    std::vector<int> counts;
    for (int count = 1; count <= channels; ++count)
        counts.push_back(count);
    return counts;
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights,
                                                    double expected_sample_rate_in)
{
    const json& cfg = config_json.is_object() && config_json.contains("model")
                          ? config_json.at("model")
                          : config_json;
    // Every WaveNet check and message applies to the full-size model. The
    // condition model built here serves the full-size model; every other
    // size gets one of its own.
    wavenet::WaveNetConfig parsed = wavenet_config_from_json(cfg, expected_sample_rate_in);

    std::vector<std::vector<int>> allowed;
    const json& layers = cfg.at("layers");
    for (std::size_t i = 0; i < layers.size(); ++i)
        allowed.push_back(allowed_channels_of(layers[i], parsed.layer_array_params[i].channels));

    json condition_dsp_config;
    if (cfg.contains("condition_dsp") && !cfg.at("condition_dsp").is_null())
        condition_dsp_config = cfg.at("condition_dsp");

    return std::make_unique<SlimmableWavenet>(
        std::move(parsed.layer_array_params), std::move(allowed), parsed.in_channels,
        parsed.head_scale, parsed.with_head, std::move(condition_dsp_config), std::move(weights),
        expected_sample_rate_in, std::move(parsed.condition_dsp));
}
} // namespace slimmable_wavenet

std::unique_ptr<ModelConfig> parse_slimmable_wavenet_config(const nlohmann::json& config,
                                                            double expected_sample_rate)
{
    return std::make_unique<slimmable_wavenet::SlimmableWavenetConfig>(config,
                                                                       expected_sample_rate);
}
} // namespace neural
