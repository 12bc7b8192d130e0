#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "loader/model_config.h"
#include "wavenet/wavenet_params.h"

namespace neural
{
namespace wavenet
{
// The parsed "config" object of a WaveNet model file; `create` builds the
// model from it (once: it hands its condition model over).
struct WaveNetConfig : public ModelConfig
{
    WaveNetConfig() = default;
    WaveNetConfig(WaveNetConfig&&) = default;
    WaveNetConfig& operator=(WaveNetConfig&&) = default;
    ~WaveNetConfig() override = default;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<PostStackHeadConfig> head_config;
    std::unique_ptr<DSP> condition_dsp;
    bool created = false;
};
} // namespace wavenet

// The configuration parser registered under "WaveNet". A config that asks for
// slimming goes to the slimmable WaveNet instead.
std::unique_ptr<ModelConfig> parse_wavenet_config(const nlohmann::json& config,
                                                  double expected_sample_rate);

// Reads a WaveNet "config" object with every default, legacy form and check.
wavenet::WaveNetConfig wavenet_config_from_json(const nlohmann::json& config,
                                                double expected_sample_rate);

GatingMode parse_gating_mode(const std::string& name);

// A FiLM hook of a layer-array object: absent or false is inactive, an object
// gives its settings (each with a default).
FiLMParams parse_film_params(const nlohmann::json& layer_array, const std::string& key);
} // namespace neural
