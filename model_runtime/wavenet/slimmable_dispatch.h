#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "loader/model_config.h"

namespace neural
{
// True when a layer array of the config carries a "slimmable" object with the
// method "slice_channels_uniform"; an unknown non-empty method is an error.
bool is_slimmable_wavenet_config(const nlohmann::json& config);

// The configuration parser of "SlimmableWavenet".
std::unique_ptr<ModelConfig> parse_slimmable_wavenet_config(const nlohmann::json& config,
                                                            double expected_sample_rate);
} // namespace neural
