#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dsp.h"

namespace neural
{
// One architecture's parsed "config" object. It creates the model from the
// model file's flat weight list.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    // weights are consumed (moved in); expected_sample_rate is the model
    // file's "sample_rate", -1 when absent, and becomes the model's
    // expected_sample_rate.
    virtual std::unique_ptr<DSP> create(std::vector<float> weights,
                                        double expected_sample_rate) = 0;
};

// Reads an architecture's "config" object. sample_rate is the model file's
// expected rate (-1 when absent).
using ConfigParser =
    std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sample_rate)>;
} // namespace neural
