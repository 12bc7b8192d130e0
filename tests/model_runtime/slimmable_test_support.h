#pragma once

// Helpers of the slimmable WaveNet and container tests: small model files
// with the exact weight count a WaveNet config needs, and building a model
// as its concrete type.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/model_file.h"
#include "loader/registry.h"
#include "slimmable_wavenet/slimmable_wavenet.h"
#include "wavenet/wavenet_config.h"
#include "wavenet/wavenet_layer_array.h"
#include "wavenet_test_support.h"

namespace slimmable_test
{
using neural::slimmable_wavenet::SlimmableWavenet;
using nlohmann::json;

// One layer array in the legacy head form: two layers of kernel 2, ReLU.
inline json layer_array(int channels, int input_size = 1, int head_size = 1)
{
    return {{"input_size", input_size}, {"condition_size", 1}, {"channels", channels},
            {"head_size", head_size},   {"head_bias", true},   {"kernel_size", 2},
            {"dilations", {1, 2}},      {"activation", "ReLU"}};
}

inline json slim(json allowed = nullptr, std::string method = "slice_channels_uniform")
{
    json value = {{"method", method}};
    if (!allowed.is_null())
        value["kwargs"] = {{"allowed_channels", allowed}};
    return value;
}

// The number of weights the full WaveNet of this config consumes.
inline std::size_t weight_count(const json& config)
{
    const json& cfg = config.contains("model") ? config.at("model") : config;
    const auto parsed = neural::wavenet_config_from_json(cfg, 48000.0);
    std::size_t count = 1; // head scale
    for (const auto& params : parsed.layer_array_params)
        count += neural::wavenet::WaveNetLayerArray(params).weight_count();
    return count;
}

// A complete model file with deterministic small weights of the right count.
inline json model_file(json config, const std::string& architecture = "SlimmableWavenet")
{
    const std::size_t count = weight_count(config);
    json weights = json::array();
    for (std::size_t i = 0; i < count; ++i)
        weights.push_back(0.05 * static_cast<double>((i * 7919) % 23) - 0.5);
    weights.back() = 0.5; // head scale
    return {{"version", "0.7.0"},
            {"architecture", architecture},
            {"config", std::move(config)},
            {"weights", std::move(weights)},
            {"sample_rate", 48000}};
}

inline json config_of(json layers)
{
    return {{"layers", std::move(layers)}, {"head_scale", 0.5}};
}

inline std::unique_ptr<SlimmableWavenet> build_slimmable(const json& file)
{
    neural::ensure_builtin_architectures_registered();
    std::unique_ptr<neural::DSP> model = neural::create_dsp(file);
    auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
    if (slim == nullptr)
        return nullptr;
    model.release();
    return std::unique_ptr<SlimmableWavenet>(slim);
}

// Largest absolute difference of two signals of the same shape.
inline double max_difference(const wavenet_test::Signal& a, const wavenet_test::Signal& b)
{
    double largest = 0.0;
    for (std::size_t c = 0; c < b.size(); ++c)
        for (std::size_t t = 0; t < b[c].size(); ++t)
            largest = std::max(largest, std::abs(a.at(c).at(t) - b[c][t]));
    return largest;
}
} // namespace slimmable_test
