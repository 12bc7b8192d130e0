#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/model_config.h"

namespace neural
{
namespace container
{
// The "config" object of a "SlimmableContainer" model file, kept as given:
// the submodels are complete model files that create() builds through the
// model factory.
struct ContainerConfig : public ModelConfig
{
    ContainerConfig(nlohmann::json config_json, double expected_sample_rate)
        : config_json(std::move(config_json)), expected_sample_rate(expected_sample_rate)
    {
    }

    // The weight list is unused: every submodel carries its own weights.
    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config_json;
    double expected_sample_rate = -1.0;
};
} // namespace container

// The configuration parser of "SlimmableContainer"; it validates nothing
// (create does).
std::unique_ptr<ModelConfig> parse_container_config(const nlohmann::json& config,
                                                    double expected_sample_rate);
} // namespace neural
