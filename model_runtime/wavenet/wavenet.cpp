/*
 * Builds a WaveNet and runs it block by block. Construction checks every channel count, shape and
 * size against the limits and charges the planned memory of each part before that part is built.
 * It then loads the weights and computes the receptive field. During processing, a block is cut
 * into prepared-size pieces and converted to float. The condition is either the input itself or
 * the condition DSP's output. The layer arrays then run in order, each taking the previous array's
 * layer and head outputs. The last head output, scaled by head_scale, is written out either
 * directly or through the post-stack head. set_max_buffer_size must precede process.
 */
#include "wavenet/wavenet.h"

#include "core/build_scope.h"
#include "core/limits.h"
#include "core/weight_cursor.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace neural::wavenet
{
namespace
{
// Bounds on what one model file may ask for (see core/limits.h).
constexpr std::int64_t kMaxRows = limits::kMaxLayerChannels;
constexpr std::int64_t kMaxKernelSize = limits::kMaxKernelSize;
constexpr std::int64_t kMaxLookback = limits::kMaxReceptiveField;
constexpr std::int64_t kMaxLayersPerArray = limits::kMaxStackLayers;
// The planned-memory budget expressed as a count of floats; check_post_stack_head stops summing
// once it passes this value.
constexpr std::int64_t kMaxFloats =
    limits::kPlannedMemoryBudgetBytes / static_cast<std::int64_t>(sizeof(float));
constexpr std::int64_t kMaxLayerArrays = limits::kMaxLayerArrays;
// The block length that the footprint estimates assume for the per-frame matrices.
constexpr std::int64_t kTypicalMaxFrames = limits::kPlanningBlockFrames;

std::string array_prefix(std::size_t i)
{
    return "WaveNet layer array " + std::to_string(i) + ": ";
}

// The channels a model reports are those its callers size their buffers and
// pointer arrays from, so they obey the bound of every model's channels and
// not only the wider one of internal layers.
int checked_model_channels(const std::string& field, int channels, const char* role)
{
    // Only the upper bound is tested here, and the value is returned unchanged so that it can be
    // used inside the base-class initializer.
    if (channels > limits::kMaxModelChannels)
        throw std::runtime_error(field + " (" + std::to_string(channels) + "), the model's " +
                                 role + " channels, is above the supported maximum of " +
                                 std::to_string(limits::kMaxModelChannels));
    return channels;
}

int output_channels(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<PostStackHeadConfig>& head_config)
{
    if (arrays.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    // With a post-stack head, the model outputs that head's out_channels; otherwise it outputs the
    // last array's head_size. with_head without a config falls through to head_size, and the
    // constructor rejects that pair afterwards.
    if (with_head && head_config)
        return checked_model_channels("WaveNet Head: out_channels", head_config->out_channels,
                                      "output");
    return checked_model_channels(array_prefix(arrays.size() - 1) + "head_size",
                                  arrays.back().head_size, "output");
}

void require_range(std::size_t i, const char* what, std::int64_t value, std::int64_t lo,
                   std::int64_t hi)
{
    // Both bounds are inclusive.
    if (value < lo || value > hi)
        throw std::runtime_error(array_prefix(i) + what + " (" + std::to_string(value) +
                                 ") must be between " + std::to_string(lo) + " and " +
                                 std::to_string(hi));
}

// Rough float count of what a layer array allocates (weights, histories and
// the per-frame matrices for blocks of up to kTypicalMaxFrames), checked
// before anything is allocated.
std::int64_t checked_footprint(std::size_t i, const LayerArrayParams& p)
{
    for (auto [what, value] : {std::pair<const char*, int>{"input_size", p.input_size},
                               {"condition_size", p.condition_size},
                               {"channels", p.channels},
                               {"head_size", p.head_size},
                               {"groups_input", p.groups_input},
                               {"groups_input_mixin", p.groups_input_mixin},
                               {"layer1x1.groups", p.layer1x1_params.groups}})
        require_range(i, what, value, 1, kMaxRows);
    // A bottleneck of 0 is left to the layers, which refuse it where it
    // cannot work (gating) and otherwise compute with empty matrices.
    require_range(i, "bottleneck", p.bottleneck, 0, kMaxRows);
    std::int64_t h1 = 0;
    // h1 is the head1x1 output width and stays 0 when head1x1 is inactive, so it adds nothing to
    // the widest row count or the per-frame rows.
    if (p.head1x1_params.active)
    {
        require_range(i, "head1x1.out_channels", p.head1x1_params.out_channels, 1, kMaxRows);
        require_range(i, "head1x1.groups", p.head1x1_params.groups, 1, kMaxRows);
        h1 = p.head1x1_params.out_channels;
    }
    int active_films = 0;
    // Each of the eight FiLM slots that is active adds film_floats to every layer's estimate.
    for (const FiLMParams* film : {&p.conv_pre_film_params, &p.conv_post_film_params,
                                   &p.input_mixin_pre_film_params, &p.input_mixin_post_film_params,
                                   &p.activation_pre_film_params, &p.activation_post_film_params,
                                   &p.layer1x1_post_film_params, &p.head1x1_post_film_params})
    {
        if (film->active)
        {
            require_range(i, "FiLM groups", film->groups, 1, kMaxRows);
            ++active_films;
        }
    }
    require_range(i, "number of layers", p.num_layers(), 1, kMaxLayersPerArray);
    require_range(i, "head kernel_size", p.head_kernel_size, 1, kMaxKernelSize);
    // A dilation of 0 is accepted and simply gives a lookback of 0.
    require_range(i, "head_dilation", p.head_dilation, 0, kMaxLookback);
    // The product is formed in int64 so that it cannot overflow int before it is compared; for
    // example, kernel 3 with dilation 512 gives a lookback of 1024.
    require_range(i, "head lookback", std::int64_t{p.head_kernel_size - 1} * p.head_dilation, 0,
                  kMaxLookback);

    const std::int64_t c = p.channels;
    const std::int64_t s = p.condition_size;
    const std::int64_t b2 = 2 * std::int64_t{p.bottleneck};
    const std::int64_t widest = std::max({c, b2, s, h1});
    const std::int64_t film_floats = active_films * 2 * widest * (s + kTypicalMaxFrames);
    const std::int64_t frame_rows = 3 * c + 3 * b2 + 2 * h1;
    // The rows entering the head come from head1x1 when it is active and from the bottleneck
    // otherwise.
    const std::int64_t head_in = std::max<std::int64_t>(h1, p.bottleneck);
    // First come the per-array terms (channel rows over the input and a block, the head weights,
    // and the head history plus two blocks of head rows), and then the loop adds each layer's
    // terms.
    std::int64_t floats =
        c * (p.input_size + kTypicalMaxFrames) + p.head_size * head_in * p.head_kernel_size +
        head_in *
            (2 * std::int64_t{p.head_kernel_size - 1} * p.head_dilation + 2 * kTypicalMaxFrames);
    for (int l = 0; l < p.num_layers(); ++l)
    {
        require_range(i, "kernel_size", p.kernel_sizes[l], 1, kMaxKernelSize);
        require_range(i, "dilation", p.dilations[l], 0, kMaxLookback);
        // For example, kernel 3 with dilation 4 reads 2 * 4 = 8 past frames.
        const std::int64_t lookback = std::int64_t{p.kernel_sizes[l] - 1} * p.dilations[l];
        require_range(i, "layer lookback", lookback, 0, kMaxLookback);
        // Every term is bounded by the checks above, so even the longest
        // stack sums far below the int64 range; the memory budget, which
        // the caller charges this count to, decides what is too large.
        floats += b2 * c * p.kernel_sizes[l] + b2 * s + c * b2 + h1 * b2 + 2 * c * lookback +
                  frame_rows * kTypicalMaxFrames + film_floats;
    }
    return floats;
}

std::int64_t check_post_stack_head(const PostStackHeadConfig& head)
{
    // Kernel sizes below 1 are not refused here; the PostStackHead constructor rejects them.
    for (int rows : {head.channels, head.out_channels})
        if (rows < 1 || rows > kMaxRows)
            throw std::runtime_error("WaveNet Head: channel counts must be between 1 and " +
                                     std::to_string(kMaxRows));
    std::int64_t floats = 0;
    const std::int64_t widest = std::max({head.in_channels, head.channels, head.out_channels});
    for (int k : head.kernel_sizes)
    {
        if (k > kMaxKernelSize)
            throw std::runtime_error("WaveNet Head: kernel size too large");
        // std::max(k, 1) counts at least one tap even for a kernel size that will be refused
        // later.
        floats += widest * widest * std::max(k, 1) + 3 * widest * (k + kTypicalMaxFrames);
        // The list of kernel sizes has no length limit, so counting on
        // could overflow; past the budget the count is large enough for
        // the budget to refuse it.
        if (floats > kMaxFloats)
            return floats;
    }
    return floats;
}

// Frames of past input the model reads, its condition models included,
// summed without overflow: every term is bounded by the checks before.
int checked_receptive_field(std::int64_t condition_field,
                            const std::vector<WaveNetLayerArray>& arrays, const PostStackHead* head)
{
    // The condition model contributes its prewarm samples, or 1 without one, which counts the
    // current frame.
    std::int64_t field = condition_field;
    for (const auto& array : arrays)
        field += array.get_receptive_field();
    // The head's own field already includes the current frame, so only its k - 1 frames of history
    // are added; for example, kernels {3} add 2.
    if (head != nullptr)
        field += head->get_receptive_field() - 1;
    if (field > limits::kMaxReceptiveField)
        throw std::runtime_error("WaveNet: the receptive field (" + std::to_string(field) +
                                 " frames, condition models included) is above the limit of " +
                                 std::to_string(limits::kMaxReceptiveField) + " frames");
    return static_cast<int>(field);
}
} // namespace

WaveNet::WaveNet(int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale_,
                 bool with_head, std::optional<PostStackHeadConfig> head_config,
                 std::vector<float> weights, std::unique_ptr<DSP> condition_dsp_,
                 double expected_sample_rate_)
    : DSP(in_channels_, output_channels(params, with_head, head_config), expected_sample_rate_),
      condition_dsp(std::move(condition_dsp_)), head_scale(head_scale_)
{
    // Built outside a model file (a slimmable WaveNet rebuilding one of its
    // sizes), the parts of this model are still charged together.
    std::optional<BuildScope> own_budget;
    // With no enclosing scope, this model opens its own scope, so that all of its parts are
    // charged against one budget.
    if (BuildScope::depth() == 0)
        own_budget.emplace("WaveNet");
    checked_model_channels("WaveNet: in_channels", in_channels, "input");
    // The condition DSP reads the same input as the model, so their input widths must agree.
    if (condition_dsp && condition_dsp->get_in_channels() != in_channels)
        throw std::runtime_error("input channels of WaveNet (" + std::to_string(in_channels) +
                                 ") don't match input channels of condition DSP (" +
                                 std::to_string(condition_dsp->get_in_channels()) + "!\n");
    if (with_head)
    {
        if (!head_config)
            throw std::runtime_error(
                "WaveNet: with_head is true but head configuration is missing");
        // The post-stack head reads the last array's head output, so its input width must equal
        // that array's head_size.
        if (head_config->in_channels != params.back().head_size)
            throw std::runtime_error("WaveNet head in_channels (" +
                                     std::to_string(head_config->in_channels) +
                                     ") must match last layer array head_size (" +
                                     std::to_string(params.back().head_size) + ")");
        // The head's estimate is charged before the head is constructed, so a model that is too
        // large is refused before anything is allocated.
        charge_planned_memory(float_bytes(check_post_stack_head(*head_config)),
                              "WaveNet post-stack head");
        post_stack_head = std::make_unique<PostStackHead>(*head_config);
    }
    else if (head_config)
    {
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");
    }

    // Without a condition DSP, the condition is the raw input, so it has in_channels rows.
    const int condition_rows = condition_dsp ? condition_dsp->get_out_channels() : in_channels;
    if (static_cast<std::int64_t>(params.size()) > kMaxLayerArrays)
        throw std::runtime_error("WaveNet: more than " + std::to_string(kMaxLayerArrays) +
                                 " layer arrays");
    layer_arrays.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        const auto& p = params[i];
        if (condition_dsp && condition_dsp->get_out_channels() != p.condition_size)
            throw std::runtime_error("condition_size of layer " + std::to_string(i) + " (" +
                                     std::to_string(p.condition_size) +
                                     ") doesn't match output channels of condition DSP (" +
                                     std::to_string(condition_dsp->get_out_channels()) + "!\n");
        // The footprint is checked and charged before emplace_back allocates the array.
        const std::int64_t array_floats = checked_footprint(i, p);
        charge_planned_memory(float_bytes(array_floats), array_prefix(i) + "the layer array");
        layer_arrays.emplace_back(p);
        if (i > 0 && p.channels != params[i - 1].head_size)
            throw std::runtime_error("channels of layer " + std::to_string(i) + " (" +
                                     std::to_string(p.channels) +
                                     ") doesn't match head_size of preceding layer (" +
                                     std::to_string(params[i - 1].head_size) + "!\n");
        // Shapes the steps above leave open; a mismatch would read outside
        // a matrix while processing.
        const int expected_input = i == 0 ? in_channels : params[i - 1].channels;
        // The first array reads the model input; each later array reads the previous array's layer
        // output, which has that array's channels rows.
        if (p.input_size != expected_input)
            throw std::runtime_error(array_prefix(i) + "input_size (" +
                                     std::to_string(p.input_size) + ") must be " +
                                     std::to_string(expected_input) +
                                     (i == 0 ? ", the model's input channels"
                                             : ", the channels of the preceding layer array"));
        if (p.condition_size != condition_rows)
            throw std::runtime_error(array_prefix(i) + "condition_size (" +
                                     std::to_string(p.condition_size) + ") must be " +
                                     std::to_string(condition_rows) +
                                     ", the rows of the condition signal");
        // Array i adds the previous array's head output into its own head, so the widths must
        // agree.
        if (i > 0 && p.head_input_channels() != params[i - 1].head_size)
            throw std::runtime_error(
                array_prefix(i) + "its head input (" + std::to_string(p.head_input_channels()) +
                " rows: head1x1.out_channels, or bottleneck without head1x1) must match the "
                "head_size of the preceding layer array (" +
                std::to_string(params[i - 1].head_size) + ")");
    }

    // Weights are assigned only once every block exists, because the expected count is summed from
    // the blocks' weight counts.
    set_weights(weights);

    // Computed last, because it needs the built arrays and head; it throws if the total passes the
    // limit.
    receptive_field = checked_receptive_field(condition_dsp ? condition_dsp->prewarm_samples() : 1,
                                              layer_arrays, post_stack_head.get());
}

WaveNet::~WaveNet() = default;

void WaveNet::set_weights(const std::vector<float>& weights)
{
    // The expected count is one value for the head scale plus each block's own count.
    std::size_t expected = 1; // the head scale
    for (const auto& array : layer_arrays)
        expected += array.weight_count();
    if (post_stack_head)
        expected += post_stack_head->weight_count();
    // Checked before anything is read, so a short list is never read past
    // its end.
    if (weights.size() < expected)
        throw std::runtime_error("Weight mismatch: provided " + std::to_string(weights.size()) +
                                 " weights, but the model expects more.");
    if (weights.size() > expected)
        throw std::runtime_error("Weight mismatch: assigned " + std::to_string(expected) +
                                 " weights, but " + std::to_string(weights.size()) +
                                 " were provided.");
    // The reading order is the layer arrays, then the post-stack head, and finally the head scale
    // as the very last value.
    WeightCursor cursor(weights);
    for (auto& array : layer_arrays)
        array.set_weights(cursor);
    if (post_stack_head)
        post_stack_head->set_weights(cursor);
    head_scale = cursor.next();
    // After the size checks above, this fires only if a block reads a different number of values
    // than its weight_count reported.
    if (!cursor.at_end())
        throw std::logic_error("WaveNet: weight count does not match its blocks");
}

void WaveNet::set_prewarm_on_reset(bool value)
{
    // The setting is forwarded so that the condition DSP prewarms on reset together with this
    // model.
    DSP::set_prewarm_on_reset(value);
    if (condition_dsp)
        condition_dsp->set_prewarm_on_reset(value);
}

void WaveNet::set_max_buffer_size(int m)
{
    DSP::set_max_buffer_size(m);
    // A negative size is treated as 0, which gives empty matrices.
    const int frames = std::max(m, 0);
    input_matrix.resize(condition_input_channels(), frames);
    if (condition_dsp)
    {
        condition_dsp->set_max_buffer_size(frames);
        const int rows = condition_dsp->get_out_channels();
        condition_matrix.resize(rows, frames);
        condition_input_buffers.resize(condition_input_channels());
        condition_output_buffers.resize(rows);
        // The pointer lists are rebuilt after every resize, since resizing a buffer may move its
        // storage and leave old pointers dangling.
        condition_input_pointers.clear();
        condition_output_pointers.clear();
        for (auto& buffer : condition_input_buffers)
        {
            buffer.resize(frames, 0.0);
            condition_input_pointers.push_back(buffer.data());
        }
        for (auto& buffer : condition_output_buffers)
        {
            buffer.resize(frames, 0.0);
            condition_output_pointers.push_back(buffer.data());
        }
    }
    else
    {
        condition_matrix.resize(condition_input_channels(), frames);
    }
    for (auto& array : layer_arrays)
        array.set_max_buffer_size(frames);
    if (post_stack_head)
    {
        post_stack_head->set_max_buffer_size(frames);
        // The head's input matrix holds the scaled head output of one piece.
        post_stack_head_input.resize(post_stack_head->get_in_channels(), frames);
    }
}

void WaveNet::process(double** input, double** output, int num_frames)
{
    // A block of zero or negative length leaves the output untouched.
    if (num_frames <= 0)
        return;
    if (max_buffer_size <= 0)
    {
        // Not prepared: outside the calling contract, answered with silence
        // rather than an allocation on the audio thread.
        for (int c = 0; c < out_channels; ++c)
            std::fill(output[c], output[c] + num_frames, 0.0);
        return;
    }
    // Blocks longer than prepared for run in prepared-size pieces; each piece
    // reads all its input before it writes output, so in-place stays safe.
    for (int offset = 0; offset < num_frames; offset += max_buffer_size)
        process_chunk(input, output, offset, std::min(max_buffer_size, num_frames - offset));
}

void WaveNet::process_chunk(double** input, double** output, int offset, int n)
{
    // load_input reads the caller's rows from this offset, while everything after it works on
    // columns from 0.
    chunk_offset = offset;
    load_input(input, n);
    compute_condition(n);

    // The first array has no head input to add, so it uses the overload without one.
    layer_arrays.front().process(input_matrix, condition_matrix, n);
    for (std::size_t i = 1; i < layer_arrays.size(); ++i)
        layer_arrays[i].process(layer_arrays[i - 1].get_layer_output(), condition_matrix,
                                layer_arrays[i - 1].get_head_output(), n);
    // Every array has run by this point, so the last head output is final for this piece.
    const Eigen::MatrixXf& head = layer_arrays.back().get_head_output();

    if (!post_stack_head)
    {
        for (int c = 0; c < out_channels; ++c)
            for (int j = 0; j < n; ++j)
                output[c][offset + j] = static_cast<double>(head_scale * head(c, j));
        return;
    }
    // Here head_scale is applied before the post-stack head, and the head's output is written out
    // unscaled.
    post_stack_head_input.leftCols(n) = head_scale * head.leftCols(n);
    post_stack_head->process(post_stack_head_input, n);
    const Eigen::MatrixXf& result = post_stack_head->get_output();
    for (int c = 0; c < out_channels; ++c)
        for (int j = 0; j < n; ++j)
            output[c][offset + j] = static_cast<double>(result(c, j));
}

void WaveNet::load_input(double** input, int n)
{
    for (int c = 0; c < in_channels; ++c)
        for (int j = 0; j < n; ++j)
            input_matrix(c, j) = static_cast<float>(input[c][chunk_offset + j]);
}

void WaveNet::compute_condition(int n)
{
    if (!condition_dsp)
    {
        // Without a condition DSP, the condition is a copy of the input piece.
        condition_matrix.leftCols(n) = input_matrix.leftCols(n);
        return;
    }
    // The condition buffers hold only the current piece, so they are filled from column 0 and not
    // from chunk_offset.
    for (int c = 0; c < condition_input_channels(); ++c)
        for (int j = 0; j < n; ++j)
            condition_input_buffers[c][j] = static_cast<double>(input_matrix(c, j));
    condition_dsp->process(condition_input_pointers.data(), condition_output_pointers.data(), n);
    for (int c = 0; c < condition_dsp->get_out_channels(); ++c)
        for (int j = 0; j < n; ++j)
            condition_matrix(c, j) = static_cast<float>(condition_output_buffers[c][j]);
}
} // namespace neural::wavenet
