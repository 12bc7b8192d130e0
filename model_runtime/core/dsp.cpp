/*
 * Implements the base model runtime and a history-keeping subclass. DSP copies input channels to
 * output and records the sample rate, block size, loudness and levels; after reset it can run
 * itself on silence through the virtual process so that a subclass's state settles. Buffer keeps a
 * float history per input channel: subclasses call update_buffers, read from input_offset, then
 * advance_input_offset. When the next block no longer fits, rewind_buffers moves the look-back to
 * the front. A thread-local flag gives each new model its prewarm_on_reset at construction.
 */
#include "core/dsp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace neural
{
namespace
{
// Set only by the model factory while it constructs a model; one per thread
// so concurrent builds never see each other's choice.
thread_local bool default_prewarm_on_reset = true;

// Histories hold this many blocks beyond the receptive field, so rewinds stay rare.
constexpr int kHistoryBlocks = 32;
// Block size prewarm uses when reset has not set one yet, that is while max_buffer_size is still
// 0.
constexpr int kDefaultPrewarmBlock = 4096;

// Levels come from untrusted metadata; narrowing a double beyond the float
// range is undefined, so such values saturate to an infinity instead.
float saturating_float(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::size_t smallest_power_of_two_at_least(std::int64_t needed)
{
    // Starts at 2, so a need of 2 or less gives 2; otherwise it doubles, and a need of 16484 gives
    // 32768.
    std::size_t size = 2;
    while (static_cast<std::int64_t>(size) < needed)
        size *= 2;
    return size;
}
} // namespace

bool get_default_prewarm_on_reset()
{
    return default_prewarm_on_reset;
}

bool exchange_default_prewarm_on_reset(bool value)
{
    // The old value is read before the write so that the scoped guard can put it back.
    const bool previous = default_prewarm_on_reset;
    default_prewarm_on_reset = value;
    return previous;
}

void restore_default_prewarm_on_reset(bool saved)
{
    default_prewarm_on_reset = saved;
}

// ---------------------------------------------------------------------------

DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate(expected_sample_rate_), prewarm_on_reset(default_prewarm_on_reset),
      in_channels(in_channels_), out_channels(out_channels_)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm()
{
    // Goes through the virtual setter so that subclasses size their buffers before process runs.
    if (max_buffer_size == 0)
        set_max_buffer_size(kDefaultPrewarmBlock);

    const int frames_wanted = prewarm_samples();
    if (frames_wanted <= 0)
        return;

    // The step is at least 1, so the loop ends whatever the block size. Whole chunks round up:
    // 10000 wanted frames at a chunk of 4096 run three blocks, 12288 frames.
    const int chunk = std::max(1, max_buffer_size);
    // Silence throughout: the blocks are never refilled between calls.
    std::vector<std::vector<double>> inputs(static_cast<std::size_t>(in_channels),
                                            std::vector<double>(static_cast<std::size_t>(chunk)));
    std::vector<std::vector<double>> outputs(static_cast<std::size_t>(out_channels),
                                             std::vector<double>(static_cast<std::size_t>(chunk)));
    std::vector<double*> input_pointers;
    std::vector<double*> output_pointers;
    for (auto& block : inputs)
        input_pointers.push_back(block.data());
    for (auto& block : outputs)
        output_pointers.push_back(block.data());

    // Whole chunks only, so the model sees the block size it will run at.
    for (std::int64_t done = 0; done < frames_wanted; done += chunk)
        process(input_pointers.data(), output_pointers.data(), chunk);
}

void DSP::process(double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    const auto frames = static_cast<std::size_t>(num_frames);
    // With 2 in and 1 out, input channel 1 is dropped; with 1 in and 2 out, output 1 is zeroed.
    const int copied = std::min(in_channels, out_channels);
    // memmove allows overlapping buffers, and equal pointers (in-place processing) skip the copy.
    for (int c = 0; c < copied; ++c)
        if (output[c] != input[c])
            std::memmove(output[c], input[c], frames * sizeof(double));
    for (int c = copied; c < out_channels; ++c)
        std::fill_n(output[c], frames, 0.0);
}

void DSP::reset(double sample_rate, int max_buffer_size_)
{
    // The rate is stored before the virtual setter and prewarm run, so overrides already see it.
    current_sample_rate = sample_rate;
    current_sample_rate_known = true;
    set_max_buffer_size(max_buffer_size_);
    if (prewarm_on_reset)
        prewarm();
}

void DSP::set_prewarm_on_reset(bool prewarm_on_reset_)
{
    prewarm_on_reset = prewarm_on_reset_;
}

void DSP::set_max_buffer_size(int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
}

void DSP::set_loudness(double loudness_db)
{
    loudness = loudness_db;
    loudness_known = true;
}

double DSP::get_loudness() const
{
    if (!loudness_known)
        throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness;
}

void DSP::set_input_level(double level_dbu)
{
    input_level_dbu = saturating_float(level_dbu);
    input_level_known = true;
}

void DSP::set_output_level(double level_dbu)
{
    output_level_dbu = saturating_float(level_dbu);
    output_level_known = true;
}

// ---------------------------------------------------------------------------

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_,
               double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    set_receptive_field(receptive_field_);
}

void Buffer::set_receptive_field(int receptive_field_, int history_size)
{
    // Receptive fields come from untrusted model files.
    if (receptive_field_ < 0)
        throw std::runtime_error("Receptive field must not be negative");
    if (history_size < 0)
        throw std::runtime_error("Input history size must not be negative");

    receptive_field = receptive_field_;
    // Histories start at zero, so the look-back before the first block reads as silence.
    input_buffers.resize(static_cast<std::size_t>(in_channels));
    for (auto& history : input_buffers)
        history.assign(static_cast<std::size_t>(history_size), 0.0f);
    output_buffers.resize(static_cast<std::size_t>(out_channels));
    // The first block is written just after receptive_field zero frames; rewind_buffers restores
    // this same offset.
    input_offset = receptive_field;
}

void Buffer::set_receptive_field(int receptive_field_)
{
    // Computed in 64 bits, because 32 times a large field overflows int. For example, a field of
    // 100 gives 3200 floats per channel.
    const std::int64_t history_size = std::int64_t{kHistoryBlocks} * receptive_field_;
    if (history_size > INT_MAX)
        throw std::runtime_error("Receptive field is too large");
    // A negative field gives a negative product; clamping it to 0 lets the two-argument overload
    // report the field itself.
    set_receptive_field(receptive_field_,
                        static_cast<int>(std::max<std::int64_t>(history_size, 0)));
}

void Buffer::advance_input_offset(int num_frames)
{
    if (num_frames > 0)
        input_offset += num_frames;
}

void Buffer::update_buffers(double** input, int num_frames)
{
    // A negative frame count is treated as an empty block.
    const int frames = std::max(0, num_frames);
    // Room for 32 blocks plus the look-back: 512 frames with a receptive field of 100 need 16484
    // floats.
    const std::int64_t needed = std::int64_t{kHistoryBlocks} * frames + receptive_field;

    // A block larger than any before: grow to the next power of two. The
    // old history is dropped; a glitch on a block-size change is harmless,
    // and this never happens in steady state.
    for (auto& history : input_buffers)
    {
        if (static_cast<std::int64_t>(history.size()) < needed)
        {
            history.resize(smallest_power_of_two_at_least(needed));
            std::fill(history.begin(), history.end(), 0.0f);
        }
    }

    // Only channel 0 is checked, because every history has the same length. With input_offset 1000
    // and a field of 100, the rewind moves frames 900 to 999 down to 0 to 99.
    if (static_cast<std::int64_t>(input_offset) + frames >
        static_cast<std::int64_t>(input_buffers.front().size()))
        rewind_buffers();

    for (std::size_t c = 0; c < input_buffers.size(); ++c)
    {
        // The block is narrowed to float and written right after the look-back; input needs
        // in_channels pointers.
        float* destination = input_buffers[c].data() + input_offset;
        for (int t = 0; t < frames; ++t)
            destination[t] = static_cast<float>(input[c][t]);
    }

    // Each output block is resized to exactly this block's frame count and zeroed.
    for (auto& block : output_buffers)
        block.assign(static_cast<std::size_t>(frames), 0.0f);
}

void Buffer::rewind_buffers()
{
    // Ascending copy: correct although source and target may overlap.
    for (auto& history : input_buffers)
        for (int k = 0; k < receptive_field; ++k)
            history[static_cast<std::size_t>(k)] =
                history[static_cast<std::size_t>(input_offset - receptive_field + k)];
    // The next block lands immediately after the copied look-back.
    input_offset = receptive_field;
}
} // namespace neural
