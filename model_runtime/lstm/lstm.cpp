#include "lstm/lstm.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/build_scope.h"
#include "core/limits.h"

namespace neural
{
namespace lstm
{
namespace
{
std::string whole_number_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void check_sizes(int in_channels, int num_layers, int input_size, int hidden_size)
{
    if (num_layers < 0)
        throw std::runtime_error("LSTM num_layers must not be negative, got " +
                                 std::to_string(num_layers));
    if (hidden_size < 0)
        throw std::runtime_error("LSTM hidden_size must not be negative, got " +
                                 std::to_string(hidden_size));
    // Every layer runs once per sample even when it holds no weights (a
    // hidden size of 0), so the weight list alone does not bound the count.
    if (num_layers > limits::kMaxRecurrentLayers)
        throw std::runtime_error("LSTM num_layers (" + std::to_string(num_layers) +
                                 ") above the supported maximum of " +
                                 std::to_string(limits::kMaxRecurrentLayers));
    // process() writes in_channels samples into a frame of input_size
    // values: the two must agree or the first layer reads garbage.
    if (input_size != in_channels)
        throw std::runtime_error("LSTM input_size (" + std::to_string(input_size) +
                                 ") must equal in_channels (" + std::to_string(in_channels) + ")");
}
} // namespace

double LSTM::required_weight_count(int num_layers, int input_size, int hidden_size,
                                   int out_channels)
{
    const double first = num_layers > 0 ? LSTMLayer::weight_count(input_size, hidden_size) : 0.0;
    const double later =
        num_layers > 1 ? (num_layers - 1.0) * LSTMLayer::weight_count(hidden_size, hidden_size)
                       : 0.0;
    return first + later + static_cast<double>(out_channels) * (hidden_size + 1.0);
}

LSTM::LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
           const std::vector<float>& weights, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate)
{
    check_sizes(in_channels, num_layers, input_size, hidden_size);
    const double needed = required_weight_count(num_layers, input_size, hidden_size, out_channels);
    if (static_cast<double>(weights.size()) < needed)
        throw std::runtime_error("LSTM weights list is too short: the configuration needs " +
                                 whole_number_text(needed) + " values, the file has " +
                                 std::to_string(weights.size()));

    // A huge size with a short list is reported as the short list above.
    if (hidden_size > limits::kMaxLayerChannels)
        throw std::runtime_error("LSTM hidden_size (" + std::to_string(hidden_size) +
                                 ") above the supported maximum of " +
                                 std::to_string(limits::kMaxLayerChannels));
    // Weights, states and work vectors of every layer, and the projection.
    const double planned = needed + num_layers * (2.0 * input_size + 10.0 * hidden_size);
    charge_planned_memory(float_bytes(static_cast<std::int64_t>(planned)), "LSTM");

    frame_input = Eigen::VectorXf::Zero(input_size);
    frame_output = Eigen::VectorXf::Zero(out_channels);

    WeightCursor cursor(weights);
    layers.reserve(static_cast<size_t>(num_layers));
    for (int layer = 0; layer < num_layers; ++layer)
    {
        layers.emplace_back(layer == 0 ? input_size : hidden_size, hidden_size);
        layers.back().set_weights(cursor);
    }
    projection_weights.resize(out_channels, hidden_size);
    cursor.take_row_major(projection_weights);
    projection_bias.resize(out_channels);
    cursor.take(projection_bias.data(), static_cast<size_t>(out_channels));
    // Trailing values beyond the configuration are ignored on purpose.
}

int LSTM::prewarm_samples()
{
    // Half a second at the trained rate lets the states settle from their
    // stored initial values; at least one frame when the rate is unknown.
    // The rate comes from the model file: a damaged value must neither
    // overflow the int nor stall the building thread for minutes, so the
    // length stops at half a second of the highest audio rate in use.
    const double half_second = 0.5 * get_expected_sample_rate();
    if (!(half_second >= 1.0))
        return 1;
    return static_cast<int>(std::min(half_second, static_cast<double>(kMaxPrewarmSamples)));
}

void LSTM::process(double** input, double** output, int num_frames)
{
    const int channels_in = static_cast<int>(frame_input.size());
    const int channels_out = static_cast<int>(frame_output.size());
    for (int t = 0; t < num_frames; ++t)
    {
        // The whole input frame is read before any output sample of that
        // frame is written, so in-place processing is safe.
        for (int c = 0; c < channels_in; ++c)
            frame_input[c] = static_cast<float>(input[c][t]);
        run_frame();
        for (int c = 0; c < channels_out; ++c)
            output[c][t] = static_cast<double>(frame_output[c]);
    }
}

void LSTM::run_frame()
{
    if (layers.empty())
    {
        const Eigen::Index passed = std::min(frame_input.size(), frame_output.size());
        frame_output.setZero();
        frame_output.head(passed) = frame_input.head(passed);
        return;
    }
    layers.front().step(frame_input);
    for (size_t i = 1; i < layers.size(); ++i)
        layers[i].step(layers[i - 1].hidden_state());
    frame_output.noalias() = projection_weights * layers.back().hidden_state();
    frame_output += projection_bias;
}
} // namespace lstm
} // namespace neural
