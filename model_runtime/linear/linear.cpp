#include "linear/linear.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/build_scope.h"
#include "core/limits.h"

namespace neural
{
namespace
{
// Runs before the base class sizes its histories (32 x receptive_field
// floats), so a damaged file cannot ask for a huge or negative allocation
// before its weight list has been checked against the configuration.
// Floats the model allocates once prepared for blocks of
// kPlanningBlockFrames: the input histories (grown to a power of two above
// 32 blocks), two copies of the taps, and the spectra of the partitioned
// convolution (the taps' and each processed channel's, complex).
std::int64_t planned_floats(int in_channels, int out_channels, int receptive_field)
{
    const std::int64_t frames = limits::kPlanningBlockFrames;
    std::int64_t history = 2;
    while (history < 32 * frames + receptive_field)
        history *= 2;
    history = std::max<std::int64_t>(history, 32LL * receptive_field);
    const std::int64_t spectra = 1 + std::int64_t{std::min(in_channels, out_channels)};
    return in_channels * history + 2LL * receptive_field +
           spectra * 4 * (receptive_field + 2048LL) + out_channels * frames;
}

int checked_receptive_field(int in_channels, int out_channels, int receptive_field, bool bias,
                            const std::vector<float>& weights)
{
    if (receptive_field < 0)
        throw std::runtime_error("Linear receptive_field must not be negative, got " +
                                 std::to_string(receptive_field));
    const size_t expected = static_cast<size_t>(receptive_field) + (bias ? 1 : 0);
    if (weights.size() != expected)
        throw std::runtime_error(
            "Params vector does not match expected size based on architecture parameters");
    if (receptive_field > limits::kMaxReceptiveField)
        throw std::runtime_error("Linear receptive_field (" + std::to_string(receptive_field) +
                                 ") is above the limit of " +
                                 std::to_string(limits::kMaxReceptiveField) + " frames");
    if (in_channels >= 1 && out_channels >= 1)
        charge_planned_memory(
            float_bytes(planned_floats(in_channels, out_channels, receptive_field)), "Linear");
    return receptive_field;
}

// The smallest power of two, starting from 2, that holds `needed` floats:
// the same growth rule the base applies when a block is larger than any
// before.
size_t history_size_for(long long needed)
{
    size_t size = 2;
    while (static_cast<long long>(size) < needed)
        size *= 2;
    return size;
}
} // namespace

Linear::Linear(int in_channels, int out_channels, int receptive_field, bool bias,
               const std::vector<float>& weights, double expected_sample_rate,
               LinearImplementation implementation)
    : Buffer(in_channels, out_channels,
             checked_receptive_field(in_channels, out_channels, receptive_field, bias, weights),
             expected_sample_rate),
      requested_implementation(implementation)
{
    file_order_taps.assign(weights.begin(), weights.begin() + receptive_field);
    reversed_taps.resize(receptive_field);
    for (int i = 0; i < receptive_field; ++i)
        reversed_taps[i] = file_order_taps[receptive_field - 1 - i];
    bias_value = bias ? weights[receptive_field] : 0.0f;
    choose_implementation();
}

void Linear::set_max_buffer_size(int max_buffer_size)
{
    DSP::set_max_buffer_size(max_buffer_size);

    // Grow the histories and output blocks now, on the preparing thread,
    // rather than inside the first large block on the audio thread (which
    // would also wipe the history mid-stream). A history that is already
    // large enough keeps its contents.
    const int n = std::max(1, max_buffer_size);
    const long long needed = 32LL * n + receptive_field;
    for (auto& history : input_buffers)
        if (static_cast<long long>(history.size()) < needed)
            history.assign(history_size_for(needed), 0.0f);
    for (auto& block : output_buffers)
        block.reserve(static_cast<size_t>(n));

    choose_implementation();
}

void Linear::choose_implementation()
{
    const bool use_fft =
        requested_implementation == LinearImplementation::PartitionedFFT ||
        (requested_implementation == LinearImplementation::Auto && receptive_field > 256);
    if (use_fft)
    {
        active_implementation = 2;
        setup_fft_engine();
    }
    else
    {
        active_implementation = 1;
        fft_engine.reset();
    }
}

void Linear::setup_fft_engine()
{
    fft_engine.reset();
    fft_engine = std::make_unique<LinearFFTEngine>(file_order_taps, processed_channels());
    const int head = fft_engine->get_direct_taps();
    direct_taps_reversed.resize(head);
    for (int i = 0; i < head; ++i)
        direct_taps_reversed[i] = file_order_taps[head - 1 - i];
}

int Linear::processed_channels() const
{
    return std::min(in_channels, out_channels);
}

float Linear::history_dot(const Eigen::VectorXf& taps_reversed, int channel, int frame) const
{
    const Eigen::Index length = taps_reversed.size();
    if (length == 0)
        return 0.0f;
    const float* newest = input_buffers[channel].data() + input_offset + frame;
    return taps_reversed.dot(Eigen::Map<const Eigen::VectorXf>(newest - length + 1, length));
}

void Linear::process(double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (active_implementation == 2)
        process_fft(input, output, num_frames);
    else
        process_direct(input, output, num_frames);
}

void Linear::process_direct(double** input, double** output, int num_frames)
{
    update_buffers(input, num_frames);
    for (int c = 0; c < processed_channels(); ++c)
        for (int j = 0; j < num_frames; ++j)
            output[c][j] = static_cast<double>(history_dot(reversed_taps, c, j) + bias_value);
    clear_unprocessed_outputs(output, num_frames);
    advance_input_offset(num_frames);
}

void Linear::process_fft(double** input, double** output, int num_frames)
{
    update_buffers(input, num_frames);
    // Channels are independent, so each runs through the whole block in
    // turn; the engine's frame counter moves once the block is done.
    for (int c = 0; c < processed_channels(); ++c)
    {
        const float* history = input_buffers[c].data() + input_offset;
        for (int j = 0; j < num_frames; ++j)
        {
            const float tail = fft_engine->take_tail(c, j);
            const float head = history_dot(direct_taps_reversed, c, j);
            output[c][j] = static_cast<double>(head + bias_value + tail);
            fft_engine->push_input(c, j, history[j]);
        }
    }
    clear_unprocessed_outputs(output, num_frames);
    fft_engine->advance(num_frames);
    advance_input_offset(num_frames);
}

void Linear::clear_unprocessed_outputs(double** output, int num_frames) const
{
    for (int c = processed_channels(); c < out_channels; ++c)
        std::fill_n(output[c], num_frames, 0.0);
}
} // namespace neural
