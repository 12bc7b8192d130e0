#pragma once

// A small real architecture for the factory tests, registered by the tests
// themselves under "TestGain": one gain weight per channel, and optionally a
// nested model file built through the same factory (as a WaveNet builds its
// condition model).
//
// config: {"channels": int, "inner": model file (optional),
//          "fail_after_construction": bool (optional)}

#include <memory>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "core/weight_cursor.h"
#include "loader/model_config.h"
#include "loader/model_file.h"
#include "loader/registry.h"

namespace test_architecture
{
// prewarm_on_reset of every GainModel constructed on this thread, in order.
inline std::vector<bool>& constructed_prewarm_flags()
{
    thread_local std::vector<bool> flags;
    return flags;
}

class GainModel : public neural::DSP
{
public:
    GainModel(int channels, double expected_sample_rate)
        : neural::DSP(channels, channels, expected_sample_rate)
    {
        constructed_prewarm_flags().push_back(prewarm_on_reset);
    }

    void process(double** input, double** output, int num_frames) override
    {
        for (int c = 0; c < in_channels; ++c)
            for (int t = 0; t < num_frames; ++t)
                output[c][t] = gains[static_cast<std::size_t>(c)] * input[c][t];
    }

    std::vector<float> gains;
    std::unique_ptr<neural::DSP> inner;
};

class GainConfig : public neural::ModelConfig
{
public:
    int channels = 1;
    nlohmann::json inner;
    bool fail_after_construction = false;

    std::unique_ptr<neural::DSP> create(std::vector<float> weights,
                                        double expected_sample_rate) override
    {
        auto model = std::make_unique<GainModel>(channels, expected_sample_rate);
        if (!inner.is_null())
            model->inner = neural::create_dsp(inner);
        if (fail_after_construction)
            throw std::runtime_error("TestGain failed after construction");

        neural::WeightCursor cursor(weights);
        model->gains = cursor.take(static_cast<std::size_t>(channels));
        cursor.expect_end("TestGain got more weights than channels");
        return model;
    }
};

inline std::unique_ptr<neural::ModelConfig> parse_gain_config(const nlohmann::json& config,
                                                              double /*sample_rate*/)
{
    auto parsed = std::make_unique<GainConfig>();
    parsed->channels = config.at("channels").get<int>();
    parsed->inner = config.value("inner", nlohmann::json());
    parsed->fail_after_construction = config.value("fail_after_construction", false);
    return parsed;
}

inline void register_gain_architecture()
{
    neural::register_parser_if_absent("TestGain", parse_gain_config);
}

// A valid one-channel model file of this architecture.
inline nlohmann::json gain_model_file(float gain = 0.5f)
{
    return {{"version", "0.7.0"},
            {"architecture", "TestGain"},
            {"config", {{"channels", 1}}},
            {"weights", {gain}},
            {"sample_rate", 48000}};
}
} // namespace test_architecture
