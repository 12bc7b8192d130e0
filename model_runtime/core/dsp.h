#pragma once

#include <vector>

namespace neural
{
// Base class of every neural model and of the resampling adapter.
//
// Contract: construct (through the factory), optionally set_prewarm_on_reset,
// then reset(rate, largest block) before the first process, optionally
// prewarm, then any number of process calls of at most max_buffer_size
// frames. Samples are doubles, one pointer per channel; an output channel
// may be the same buffer as its input channel.
//
// A model is used by one thread at a time: it is built, reset and
// pre-warmed on a building thread and only then handed to the audio thread.
class DSP
{
public:
    // Throws std::runtime_error "Channel counts must be positive" when either
    // channel count is 0 or less. prewarm_on_reset is copied from the calling
    // thread's default (see exchange_default_prewarm_on_reset below).
    DSP(int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

    // Runs the model on silence, in blocks of max_buffer_size frames, until
    // prewarm_samples frames have passed, so its internal state has settled.
    // Allocates; never call it on the audio thread.
    virtual void prewarm();
    // One block. The base copies min(in, out) channels and zero-fills the
    // remaining outputs; num_frames <= 0 writes nothing.
    virtual void process(double** input, double** output, int num_frames);
    // Frames that prewarm runs; 0 means the model needs no pre-warming.
    virtual int prewarm_samples() { return 0; }
    // Stores the rate, sets the largest block (virtually, so subclasses
    // resize) and pre-warms when prewarm_on_reset is set.
    virtual void reset(double sample_rate, int max_buffer_size);
    virtual void set_prewarm_on_reset(bool prewarm_on_reset);
    virtual void set_max_buffer_size(int max_buffer_size);

    bool get_prewarm_on_reset() const { return prewarm_on_reset; }
    double get_expected_sample_rate() const { return expected_sample_rate; }

    void set_loudness(double loudness_db);
    bool has_loudness() const { return loudness_known; }
    // Throws std::runtime_error when the model file gave no loudness.
    double get_loudness() const;

    void set_input_level(double level_dbu);
    bool has_input_level() const { return input_level_known; }
    double get_input_level() const { return input_level_dbu; }

    void set_output_level(double level_dbu);
    bool has_output_level() const { return output_level_known; }
    double get_output_level() const { return output_level_dbu; }

    int get_in_channels() const { return in_channels; }
    int get_out_channels() const { return out_channels; }
    int get_max_buffer_size() const { return max_buffer_size; }
    bool has_current_sample_rate() const { return current_sample_rate_known; }
    double get_current_sample_rate() const { return current_sample_rate; }

protected:
    bool loudness_known = false;
    double loudness = 0.0;
    double expected_sample_rate = -1.0;
    bool current_sample_rate_known = false;
    double current_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset = true;
    int in_channels = 0;
    int out_channels = 0;
    bool input_level_known = false;
    float input_level_dbu = 0.0f;
    bool output_level_known = false;
    float output_level_dbu = 0.0f;
};

// A DSP that keeps a single-precision input history per channel, for models
// that read a fixed number of past frames (receptive field).
//
// A subclass's process calls update_buffers(input, n) first, computes frame
// t of the block from input_buffers[c][input_offset + t] and its past (lower
// indices) into output_buffers, copies them out, then calls
// advance_input_offset(n).
//
// Between blocks the receptive_field frames before input_offset hold the most
// recent input (or zeros). Histories hold at least 32 blocks beyond the
// receptive field, so rewinding copies at most once every 32 blocks.
class Buffer : public DSP
{
public:
    // History size starts at 32 x receptive_field, all zeros. Throws
    // std::runtime_error for a negative or oversized receptive field.
    Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    // Makes room for one block and appends it to the histories; allocates
    // only when a block is larger than any seen before (the grown histories
    // are zeroed). Clears the output blocks to num_frames zeros.
    virtual void update_buffers(double** input, int num_frames);
    // Moves the last receptive_field frames of each history to its start.
    virtual void rewind_buffers();

    void set_receptive_field(int receptive_field, int history_size);
    void set_receptive_field(int receptive_field);
    void reset_input_offset() { input_offset = receptive_field; }
    // Negative counts are ignored: the offset never moves backwards.
    void advance_input_offset(int num_frames);

    int get_receptive_field() const { return receptive_field; }
    int get_input_offset() const { return input_offset; }

protected:
    int receptive_field = 0;
    int input_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;
};

// Second base (after DSP) of models that can run at a smaller size chosen at
// run time. Users holding a DSP pointer reach it by dynamic_cast.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    // 0.0 is the smallest size, 1.0 the full size.
    virtual void set_slimmable_size(double size) = 0;
    // Sorted sizes at which the model's choice changes.
    virtual std::vector<double> get_size_breakpoints() const = 0;
};

// The calling thread's default for prewarm_on_reset of newly constructed
// models (initially true). Only the model factory changes it, and only while
// it constructs a model: a model built on one thread never sees the default
// of another.
bool get_default_prewarm_on_reset();
// Sets the default and returns the previous one.
bool exchange_default_prewarm_on_reset(bool value);
void restore_default_prewarm_on_reset(bool saved);

// Sets the calling thread's default for its lifetime and puts the previous
// value back on every exit, exceptions included.
class ScopedDefaultPrewarmOnReset
{
public:
    explicit ScopedDefaultPrewarmOnReset(bool value)
        : saved(exchange_default_prewarm_on_reset(value))
    {
    }
    ~ScopedDefaultPrewarmOnReset() { restore_default_prewarm_on_reset(saved); }
    ScopedDefaultPrewarmOnReset(const ScopedDefaultPrewarmOnReset&) = delete;
    ScopedDefaultPrewarmOnReset& operator=(const ScopedDefaultPrewarmOnReset&) = delete;

    bool previous() const { return saved; }

private:
    const bool saved;
};
} // namespace neural
