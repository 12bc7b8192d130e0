#pragma once

// Helpers of the WaveNet tests: fixture loading and running a model over a
// signal in blocks.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "loader/model_file.h"

namespace wavenet_test
{
using Signal = std::vector<std::vector<double>>; // [channel][frame]

inline nlohmann::json load_json(const std::string& relative_path)
{
    const std::string path = std::string(QB_FIXTURE_DIR) + "/" + relative_path;
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot open fixture " + path);
    return nlohmann::json::parse(file);
}

// The model file of a WaveNet fixture ("profile", "film", ...).
inline nlohmann::json fixture_model(const std::string& name)
{
    return load_json("wavenet/" + name + ".json");
}

struct FixtureSignals
{
    Signal input;
    Signal expected;
};

inline FixtureSignals fixture_signals(const std::string& name)
{
    const auto io = load_json("wavenet/" + name + ".io.json");
    return {io.at("input").get<Signal>(), io.at("output").get<Signal>()};
}

inline Signal zeros(int channels, int frames)
{
    return Signal(static_cast<std::size_t>(channels), std::vector<double>(frames, 0.0));
}

// A deterministic noise-plus-tone test signal.
inline Signal test_signal(int channels, int frames)
{
    Signal signal = zeros(channels, frames);
    unsigned state = 12345u;
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
        {
            state = state * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(state >> 8) / 16777216.0) - 0.5;
            signal[c][t] = 0.4 * std::sin(0.031 * t * (c + 1)) + 0.3 * noise;
        }
    return signal;
}

// Runs the model over input in blocks of block_size frames (the last one
// shorter), either in place or into separate output buffers.
inline Signal run(neural::DSP& model, const Signal& input, int block_size, bool in_place)
{
    const int frames = static_cast<int>(input[0].size());
    Signal buffers = input;
    Signal output = zeros(model.get_out_channels(), frames);
    if (in_place)
        buffers.resize(std::max<std::size_t>(buffers.size(), output.size()),
                       std::vector<double>(frames, 0.0));
    std::vector<double*> in(buffers.size());
    std::vector<double*> out(output.size());
    for (int start = 0; start < frames; start += block_size)
    {
        const int n = std::min(block_size, frames - start);
        for (std::size_t c = 0; c < in.size(); ++c)
            in[c] = buffers[c].data() + start;
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c] = in_place ? buffers[c].data() + start : output[c].data() + start;
        model.process(in.data(), out.data(), n);
    }
    if (in_place)
    {
        buffers.resize(output.size());
        return buffers;
    }
    return output;
}

// sqrt(sum (a - b)^2 / sum b^2) over every channel.
inline double relative_rms_error(const Signal& actual, const Signal& expected)
{
    double error = 0.0;
    double energy = 0.0;
    for (std::size_t c = 0; c < expected.size(); ++c)
        for (std::size_t t = 0; t < expected[c].size(); ++t)
        {
            const double d = actual.at(c).at(t) - expected[c][t];
            error += d * d;
            energy += expected[c][t] * expected[c][t];
        }
    return std::sqrt(error / std::max(energy, 1e-300));
}

// Expects the exception type and its exact message.
template <typename Exception, typename Action> std::string message_of(Action&& action)
{
    try
    {
        action();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unexpected exception type";
    }
    return "no exception";
}
} // namespace wavenet_test
