#include "convnet/convnet.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/build_scope.h"
#include "core/limits.h"

namespace neural
{
namespace convnet
{
namespace
{
std::string whole_number_text(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

int largest_dilation(const std::vector<int>& dilations)
{
    if (dilations.empty())
        throw std::runtime_error("ConvNet config needs at least one entry in \"dilations\"");
    for (const int d : dilations)
        if (d < 1 || d > ConvNet::kMaxDilation)
            throw std::runtime_error("ConvNet dilation " + std::to_string(d) + " is outside 1.." +
                                     std::to_string(ConvNet::kMaxDilation));
    long long total = 1;
    for (const int d : dilations)
        total += d;
    if (total > ConvNet::kMaxPrewarmSamples)
        throw std::runtime_error("ConvNet dilations add up to more than " +
                                 std::to_string(ConvNet::kMaxPrewarmSamples) + " frames");
    return *std::max_element(dilations.begin(), dilations.end());
}

// Compares the weight list with what the configuration reads, before any
// block is shaped: a short list must not be read past its end, and a huge
// "channels" must not size matrices that its weights could never fill.
// Sizes that the blocks will reject (groups not dividing a channel count)
// are left for the convolution to report in its own words.
void check_weight_count(int in_channels, int out_channels, int channels,
                        const std::vector<int>& dilations, bool batchnorm, int groups,
                        size_t available)
{
    if (in_channels < 1 || out_channels < 1)
        return; // the base class reports these in its own words
    if (channels < 1)
        throw std::runtime_error("ConvNet channels must be positive, got " +
                                 std::to_string(channels));
    if (groups < 1)
        throw std::runtime_error("ConvNet groups must be positive, got " + std::to_string(groups));
    if (in_channels % groups != 0 || channels % groups != 0)
        return;

    double needed = ConvNetHead::weight_count(channels, out_channels);
    for (size_t i = 0; i < dilations.size(); ++i)
        needed += ConvNetBlock::weight_count(i == 0 ? in_channels : channels, channels, groups,
                                             batchnorm);
    if (static_cast<double>(available) < needed)
        throw std::runtime_error("ConvNet weights list is too short: the configuration needs " +
                                 whole_number_text(needed) + " values, the file has " +
                                 std::to_string(available));
}

std::int64_t power_of_two_at_least(std::int64_t needed)
{
    std::int64_t size = 2;
    while (size < needed)
        size *= 2;
    return size;
}

// Floats the model allocates once prepared for blocks of
// kPlanningBlockFrames: input histories and the last block's output history
// (both grown to a power of two above 32 blocks), and per block its weights,
// output matrices and the convolution's input history. The counts are
// bounded before, so nothing here overflows.
std::int64_t planned_floats(int in_channels, int out_channels, int channels,
                            const std::vector<int>& dilations, int groups, int receptive_field)
{
    const std::int64_t frames = limits::kPlanningBlockFrames;
    const std::int64_t history = std::max<std::int64_t>(
        32LL * receptive_field, power_of_two_at_least(32 * frames + receptive_field));
    std::int64_t floats = (in_channels + std::int64_t{channels}) * history;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        const std::int64_t in = i == 0 ? in_channels : channels;
        floats += channels * (in / std::max(groups, 1) * 2 + 1) + 2 * channels * frames +
                  in * (frames + 2LL * dilations[i]);
    }
    return floats + out_channels * (frames + channels + 1LL);
}

// Counts that multiply into memory or time, checked against their limits
// before anything is sized from them.
void check_counts(int channels, const std::vector<int>& dilations,
                  const activations::ActivationConfig& activation_config)
{
    if (channels > limits::kMaxLayerChannels)
        throw std::runtime_error("ConvNet channels (" + std::to_string(channels) +
                                 ") above the supported maximum of " +
                                 std::to_string(limits::kMaxLayerChannels));
    if (dilations.size() > static_cast<std::size_t>(limits::kMaxStackLayers))
        throw std::runtime_error("ConvNet dilations list " + std::to_string(dilations.size()) +
                                 " blocks; at most " + std::to_string(limits::kMaxStackLayers) +
                                 " are supported");
    // Every block keeps its own copy of the activation's parameters.
    const std::size_t parameters = activations::parameter_count(activation_config);
    if (parameters > 0 &&
        dilations.size() > static_cast<std::size_t>(limits::kMaxActivationParameters) / parameters)
        throw std::runtime_error("ConvNet: the activation's parameters repeated over its blocks "
                                 "exceed " +
                                 std::to_string(limits::kMaxActivationParameters));
}

// Everything that can be checked from the configuration and the length of
// the weight list, before the base class sizes its histories: a damaged
// file must fail here rather than ask for a huge allocation first.
int checked_receptive_field(int in_channels, int out_channels, int channels,
                            const std::vector<int>& dilations, bool batchnorm,
                            const activations::ActivationConfig& activation_config, int groups,
                            size_t available)
{
    const int receptive_field = largest_dilation(dilations);
    check_weight_count(in_channels, out_channels, channels, dilations, batchnorm, groups,
                       available);
    check_counts(channels, dilations, activation_config);
    if (in_channels >= 1 && out_channels >= 1 && channels >= 1)
        charge_planned_memory(float_bytes(planned_floats(in_channels, out_channels, channels,
                                                         dilations, groups, receptive_field)),
                              "ConvNet");
    return receptive_field;
}
} // namespace

ConvNet::ConvNet(int in_channels_, int out_channels_, int channels,
                 const std::vector<int>& dilations, bool batchnorm,
                 const activations::ActivationConfig& activation_config,
                 const std::vector<float>& weights, double expected_sample_rate, int groups)
    : Buffer(in_channels_, out_channels_,
             checked_receptive_field(in_channels_, out_channels_, channels, dilations, batchnorm,
                                     activation_config, groups, weights.size()),
             expected_sample_rate)
{

    WeightCursor cursor(weights);
    blocks.resize(dilations.size());
    for (size_t i = 0; i < dilations.size(); ++i)
        blocks[i].set_weights(i == 0 ? in_channels : channels, channels, dilations[i], batchnorm,
                              activation_config, groups, cursor);
    block_vals.resize(1);
    head = ConvNetHead(channels, out_channels, cursor);
    cursor.expect_end("Didn't touch all the weights when initializing ConvNet");

    prewarm_sample_count = 1;
    for (const int d : dilations)
        prewarm_sample_count += d; // bounded by the check above

    chunk_input.resize(static_cast<size_t>(in_channels));
    chunk_output.resize(static_cast<size_t>(out_channels));
}

void ConvNet::set_max_buffer_size(int max_buffer_size_)
{
    DSP::set_max_buffer_size(max_buffer_size_);
    const int n = std::max(0, max_buffer_size_);
    for (auto& block : blocks)
        block.set_max_buffer_size(n);
    block_input = Eigen::MatrixXf::Zero(in_channels, n);
    head_output = Eigen::MatrixXf::Zero(out_channels, n);

    // Grow the histories and work matrices for the largest block now, off
    // the audio thread, instead of inside the first block of that size.
    if (n > 0)
    {
        const long long needed = 32LL * n + receptive_field;
        for (auto& history : input_buffers)
            if (static_cast<long long>(history.size()) < needed)
            {
                size_t size = 2;
                while (static_cast<long long>(size) < needed)
                    size *= 2;
                history.assign(size, 0.0f);
            }
        for (auto& block : output_buffers)
            block.reserve(static_cast<size_t>(n));
    }
    size_block_vals();
}

void ConvNet::size_block_vals()
{
    const Eigen::Index rows = blocks.back().get_out_channels();
    const Eigen::Index cols = static_cast<Eigen::Index>(input_buffers.front().size());
    if (block_vals.front().rows() != rows || block_vals.front().cols() != cols)
        block_vals.front() = Eigen::MatrixXf::Zero(rows, cols);
}

void ConvNet::update_buffers(double** input, int num_frames)
{
    Buffer::update_buffers(input, num_frames);
    size_block_vals();
}

void ConvNet::process(double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (max_buffer_size <= 0)
    {
        // Called before reset: there is no room to compute into, and the
        // audio thread must not allocate. Silence is the safe answer.
        for (int c = 0; c < out_channels; ++c)
            std::fill_n(output[c], num_frames, 0.0);
        return;
    }
    // Blocks longer than promised are split rather than overrunning the
    // convolutions' buffers.
    for (int offset = 0; offset < num_frames; offset += max_buffer_size)
        process_chunk(input, output, offset, std::min(max_buffer_size, num_frames - offset));
}

void ConvNet::process_chunk(double** input, double** output, int offset, int n)
{
    for (int c = 0; c < in_channels; ++c)
        chunk_input[c] = input[c] + offset;
    for (int c = 0; c < out_channels; ++c)
        chunk_output[c] = output[c] + offset;

    update_buffers(chunk_input.data(), n);
    for (int c = 0; c < in_channels; ++c)
        block_input.row(c).head(n) =
            Eigen::Map<const Eigen::RowVectorXf>(input_buffers[c].data() + input_offset, n);

    // Each block reads the previous block's output in place: the first n
    // columns are exactly the frames it needs.
    blocks.front().process(block_input, n);
    for (size_t i = 1; i < blocks.size(); ++i)
        blocks[i].process(blocks[i - 1].get_full_output(), n);

    Eigen::MatrixXf& vals = block_vals.front();
    vals.middleCols(input_offset, n) = blocks.back().get_output(n);
    head.process(vals, head_output, input_offset, input_offset + n);

    for (int c = 0; c < out_channels; ++c)
        for (int j = 0; j < n; ++j)
            chunk_output[c][j] = static_cast<double>(head_output(c, j));
    advance_input_offset(n);
}
} // namespace convnet
} // namespace neural
