#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/model_config.h"
#include "wavenet/slimmable_dispatch.h" // is_slimmable_wavenet_config, parse_slimmable_wavenet_config
#include "wavenet/wavenet_params.h"

namespace neural::slimmable_wavenet
{
// The "config" object of a slimmable WaveNet, kept exactly as the file gives
// it; create() reads it (the WaveNet part with every WaveNet check, then each
// layer array's "slimmable" object).
struct SlimmableWavenetConfig : public ModelConfig
{
    SlimmableWavenetConfig(nlohmann::json config_json, double expected_sample_rate)
        : config_json(std::move(config_json)), expected_sample_rate(expected_sample_rate)
    {
    }

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config_json;
    double expected_sample_rate = -1.0;
};

// The allowed channel counts of one layer-array object: empty without a
// "slimmable" object; the "allowed_channels" of its "kwargs" in file order;
// otherwise every count from 1 to `channels`. Throws std::runtime_error for
// a method other than "slice_channels_uniform".
std::vector<int> allowed_channels_of(const nlohmann::json& layer_array, int channels);
} // namespace neural::slimmable_wavenet
