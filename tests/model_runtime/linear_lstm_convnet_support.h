#pragma once

// Helpers shared by the Linear, LSTM and ConvNet model tests: loading the
// PyTorch reference fixtures (tools/reference/other_models.py), running a
// model over a signal in blocks of changing size, and comparing signals.

#include "core/activations.h"
#include "core/dsp.h"
#include "loader/model_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace model_test
{
using Signal = std::vector<std::vector<double>>; // [channel][frame]

// The fast-tanh switch is process-wide; each test sets what it needs and
// puts the previous value back.
class FastTanhSwitch
{
public:
    explicit FastTanhSwitch(bool on) : saved(neural::activations::fast_tanh_enabled)
    {
        neural::activations::fast_tanh_enabled = on;
    }
    ~FastTanhSwitch() { neural::activations::fast_tanh_enabled = saved; }

    FastTanhSwitch(const FastTanhSwitch&) = delete;
    FastTanhSwitch& operator=(const FastTanhSwitch&) = delete;

private:
    const bool saved;
};

inline nlohmann::json load_json(const std::filesystem::path& path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot open " + path.string());
    return nlohmann::json::parse(file);
}

// The reference fixtures of one family: NAME.json is a model file, its
// signals are in NAME.io.json next to it.
struct Fixture
{
    std::string name;
    nlohmann::json model;
    nlohmann::json io;
};

inline std::vector<Fixture> load_fixtures(const std::string& family)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(QB_FIXTURE_DIR) / family))
    {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".json" && name.find(".io.json") == std::string::npos)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    std::vector<Fixture> fixtures;
    for (const auto& path : files)
    {
        auto io_path = path;
        io_path.replace_extension(".io.json");
        fixtures.push_back({path.stem().string(), load_json(path), load_json(io_path)});
    }
    return fixtures;
}

// Built through the real factory, without pre-warming, then reset: the
// references assume a model that starts from its initial state.
inline std::unique_ptr<neural::DSP> build_model(const nlohmann::json& model_file,
                                                int max_block = 256)
{
    auto model = neural::create_dsp(model_file, false);
    model->set_prewarm_on_reset(false);
    model->reset(48000.0, max_block);
    return model;
}

// Block sizes that cross every boundary the models care about (single
// frames, odd sizes, the largest block) in an irregular order.
inline const std::vector<int>& irregular_blocks()
{
    static const std::vector<int> sizes{1, 7, 64, 256, 13, 200, 3, 100, 255, 2};
    return sizes;
}

// Runs the whole input through the model, block by block (sizes cycling
// through `blocks`). In place, each processed output channel is the input
// channel's own buffer, as a host would pass it.
inline Signal run(neural::DSP& model, const Signal& input, int out_channels,
                  const std::vector<int>& blocks, bool in_place)
{
    const size_t frames = input.front().size();
    Signal work = input;
    Signal separate(static_cast<size_t>(out_channels), std::vector<double>(frames, 0.0));
    std::vector<double*> in_ptrs(input.size()), out_ptrs(static_cast<size_t>(out_channels));

    size_t position = 0;
    for (size_t b = 0; position < frames; ++b)
    {
        const int n = static_cast<int>(
            std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), frames - position));
        for (size_t c = 0; c < input.size(); ++c)
            in_ptrs[c] = work[c].data() + position;
        for (size_t c = 0; c < out_ptrs.size(); ++c)
            out_ptrs[c] =
                (in_place && c < work.size() ? work[c].data() : separate[c].data()) + position;
        model.process(in_ptrs.data(), out_ptrs.data(), n);
        position += static_cast<size_t>(n);
    }

    Signal result(static_cast<size_t>(out_channels));
    for (size_t c = 0; c < result.size(); ++c)
        result[c] = in_place && c < work.size() ? work[c] : separate[c];
    return result;
}

// sqrt(sum (actual - expected)^2 / sum expected^2) over all channels.
inline double relative_rms_error(const Signal& actual, const Signal& expected)
{
    double error = 0.0, energy = 0.0;
    for (size_t c = 0; c < expected.size(); ++c)
        for (size_t t = 0; t < expected[c].size(); ++t)
        {
            const double d = actual.at(c).at(t) - expected[c][t];
            error += d * d;
            energy += expected[c][t] * expected[c][t];
        }
    return std::sqrt(error / std::max(energy, 1e-300));
}

inline double max_abs_difference(const Signal& a, const Signal& b)
{
    double worst = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t t = 0; t < a[c].size(); ++t)
            worst = std::max(worst, std::abs(a[c][t] - b.at(c).at(t)));
    return worst;
}

inline Signal signal_from_json(const nlohmann::json& channels)
{
    return channels.get<Signal>();
}

inline Signal silence(int channels, int frames)
{
    return Signal(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)));
}

// A unit impulse at frame 0, mono.
inline Signal impulse(int frames)
{
    Signal signal = silence(1, frames);
    signal[0][0] = 1.0;
    return signal;
}

inline Signal noise(int channels, int frames, unsigned seed, double amplitude = 0.5)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    Signal signal(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)));
    for (auto& channel : signal)
        for (auto& sample : channel)
            sample = uniform(generator);
    return signal;
}

inline std::vector<float> random_weights(size_t count, unsigned seed, float scale)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> weights(count);
    for (auto& w : weights)
        w = uniform(generator);
    return weights;
}

inline nlohmann::json model_file(const std::string& architecture, nlohmann::json config,
                                 const std::vector<float>& weights, double sample_rate = 48000.0)
{
    return {{"version", "0.7.0"},
            {"architecture", architecture},
            {"config", std::move(config)},
            {"weights", weights},
            {"sample_rate", sample_rate}};
}

// Expects `statement` to throw an exception derived from std::exception
// whose message contains `fragment`.
#define EXPECT_THROW_WITH(statement, fragment)                                                     \
    do                                                                                             \
    {                                                                                              \
        try                                                                                        \
        {                                                                                          \
            statement;                                                                             \
            ADD_FAILURE() << "no exception, expected one mentioning: " << (fragment);              \
        }                                                                                          \
        catch (const std::exception& error)                                                        \
        {                                                                                          \
            EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos)                 \
                << "message: " << error.what();                                                    \
        }                                                                                          \
    } while (false)

// Checks one reference fixture: irregular blocks with separate buffers and
// in place, and one block per call of the largest size. All three must
// match the reference within its tolerance and one another within float
// rounding. The fixture says whether its reference was made with the fast
// tanh; the model runs the same way.
inline void check_fixture(const Fixture& fixture)
{
    SCOPED_TRACE(fixture.name);
    const FastTanhSwitch fast_tanh(fixture.io.at("fast_tanh").get<bool>());
    const Signal input = signal_from_json(fixture.io.at("input"));
    const Signal expected = signal_from_json(fixture.io.at("expected"));
    const double tolerance = fixture.io.at("tolerance").get<double>();
    const int out_channels = static_cast<int>(expected.size());

    auto separate_model = build_model(fixture.model);
    const Signal separate = run(*separate_model, input, out_channels, irregular_blocks(), false);
    auto in_place_model = build_model(fixture.model);
    const Signal in_place = run(*in_place_model, input, out_channels, irregular_blocks(), true);
    auto whole_model = build_model(fixture.model);
    const Signal whole = run(*whole_model, input, out_channels, {256}, false);

    EXPECT_LT(relative_rms_error(separate, expected), tolerance);
    EXPECT_LT(relative_rms_error(in_place, expected), tolerance);
    EXPECT_LT(relative_rms_error(whole, expected), tolerance);
    EXPECT_LT(max_abs_difference(separate, in_place), 1e-12);
    EXPECT_LT(relative_rms_error(whole, separate), 1e-6);
}

// Checks every reference fixture of a family; `expected_count` guards
// against a fixture folder that lost files (an empty one would pass).
inline void check_reference_fixtures(const std::string& family, size_t expected_count)
{
    const auto fixtures = load_fixtures(family);
    ASSERT_EQ(fixtures.size(), expected_count);
    for (const auto& fixture : fixtures)
        check_fixture(fixture);
}
} // namespace model_test
