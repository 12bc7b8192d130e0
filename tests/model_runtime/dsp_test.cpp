/*
 * Tests the neural::DSP base class and the neural::Buffer history through two small subclasses.
 * RecordingDSP logs every set_max_buffer_size value and each process frame count, and whether any
 * input sample was non-zero, so reset and prewarm can be checked call by call. DelayBuffer outputs
 * its input delayed by the receptive field, read straight from the Buffer history, which exposes
 * history size, growth, offsets and rewinds. Other tests cover channel-count validation, the
 * per-thread prewarm-on-reset default, the base pass-through process, loudness and level metadata,
 * and allocation-free steady-state processing.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "core/dsp.h"

namespace
{
// Records what the base class asks of a model during reset and prewarm.
class RecordingDSP : public neural::DSP
{
public:
    // 48000 becomes the expected sample rate; the prewarm length is whatever the test supplies.
    RecordingDSP(int in, int out, int samples_to_prewarm = 0)
        : neural::DSP(in, out, 48000.0), samples_to_prewarm(samples_to_prewarm)
    {
    }

    int prewarm_samples() override { return samples_to_prewarm; }

    // The size is recorded and then forwarded, so the base still stores it for
    // get_max_buffer_size.
    void set_max_buffer_size(int size) override
    {
        max_buffer_sizes_set.push_back(size);
        neural::DSP::set_max_buffer_size(size);
    }

    // Silence is checked over in_channels before the base copy runs. Once a non-zero sample is
    // seen, the flag stays false.
    void process(double** input, double** output, int num_frames) override
    {
        frames_per_call.push_back(num_frames);
        for (int c = 0; c < in_channels; ++c)
            for (int t = 0; t < num_frames; ++t)
                all_input_silent = all_input_silent && input[c][t] == 0.0;
        neural::DSP::process(input, output, num_frames);
    }

    int samples_to_prewarm;
    std::vector<int> max_buffer_sizes_set;
    std::vector<int> frames_per_call;
    bool all_input_silent = true;
};

// A one-tap-per-frame delay over the history: output t = input t - delay.
// Exposes the histories so the tests can see growth and rewinds.
class DelayBuffer : public neural::Buffer
{
public:
    DelayBuffer(int receptive_field) : neural::Buffer(1, 1, receptive_field, 48000.0) {}

    void process(double** input, double** output, int num_frames) override
    {
        // update_buffers must run first, because it writes this block at input_offset and may grow
        // or rewind the history the reads below use.
        update_buffers(input, num_frames);
        for (int t = 0; t < num_frames; ++t)
            output_buffers[0][t] = input_buffers[0][input_offset + t - receptive_field];
        for (int t = 0; t < num_frames; ++t)
            output[0][t] = output_buffers[0][t];
        // The offset advances only after all reads, so the next block lands just after this one.
        advance_input_offset(num_frames);
    }

    // Rewinds are counted and then left to the base, which moves the history.
    void rewind_buffers() override
    {
        ++rewinds;
        neural::Buffer::rewind_buffers();
    }

    const std::vector<float>& history() const { return input_buffers[0]; }
    int rewinds = 0;
};

void expect_channel_error(int in, int out)
{
    try
    {
        // Construction itself must throw; reaching the FAIL line means a bad channel count was
        // accepted.
        neural::DSP model(in, out, 48000.0);
        FAIL() << "built a model with " << in << " in and " << out << " out channels";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Channel counts must be positive");
    }
}
} // namespace

TEST(DSP, RejectsChannelCountsBelowOne)
{
    const int counts[][2] = {{0, 1}, {1, 0}, {1, -1}, {-3, 2}, {0, 0}};
    for (const auto& c : counts)
        expect_channel_error(c[0], c[1]);
    EXPECT_THROW(DelayBuffer(-1), std::runtime_error); // a negative receptive field too
}

TEST(DSP, StartsUnknownAndFollowsTheThreadDefault)
{
    // Before any reset the current rate reads −1 and the max buffer size reads 0.
    neural::DSP model(1, 2, 44100.0);
    EXPECT_EQ(model.get_expected_sample_rate(), 44100.0);
    EXPECT_FALSE(model.has_current_sample_rate());
    EXPECT_EQ(model.get_current_sample_rate(), -1.0);
    EXPECT_EQ(model.get_max_buffer_size(), 0);
    EXPECT_TRUE(model.get_prewarm_on_reset());
    EXPECT_FALSE(model.has_loudness());
    EXPECT_FALSE(model.has_input_level());
    EXPECT_FALSE(model.has_output_level());

    // The scoped override affects models built after it on this thread, and the old default
    // returns when it goes out of scope.
    const neural::ScopedDefaultPrewarmOnReset no_prewarm(false);
    EXPECT_FALSE(neural::DSP(1, 1, 48000.0).get_prewarm_on_reset());
}

TEST(DSP, ThreadDefaultIsPerThreadAndExchangeReturnsThePrevious)
{
    EXPECT_TRUE(neural::get_default_prewarm_on_reset());
    const bool previous = neural::exchange_default_prewarm_on_reset(false);
    EXPECT_TRUE(previous);

    bool other_thread_default = false;
    // A fresh thread still sees true, so the exchange above only changed this thread's default.
    std::thread([&] { other_thread_default = neural::DSP(1, 1, 1.0).get_prewarm_on_reset(); })
        .join();
    EXPECT_TRUE(other_thread_default);
    EXPECT_FALSE(neural::DSP(1, 1, 1.0).get_prewarm_on_reset());

    // The previous value is put back so later tests on this thread start from the default.
    neural::restore_default_prewarm_on_reset(previous);
    EXPECT_TRUE(neural::get_default_prewarm_on_reset());
}

TEST(DSP, ResetStoresRateAndBlockAndPrewarmsInWholeChunks)
{
    struct Case
    {
        int prewarm_samples;
        int max_buffer_size;
        bool prewarm_on_reset;
        std::vector<int> expected_calls;
    };
    // Prewarm is fed in whole chunks of the block size and rounds up. For example, 24000 / 4096 ≈
    // 5.9 gives six 4096-frame calls, 4097 gives two, and 10 gives one full chunk. Negative
    // prewarm or prewarm switched off gives no calls.
    const std::vector<Case> cases = {
        {0, 256, true, {}},
        {10, 4096, true, {4096}},
        {24000, 4096, true, {4096, 4096, 4096, 4096, 4096, 4096}},
        {4096, 4096, true, {4096}},
        {4097, 4096, true, {4096, 4096}},
        {24000, 4096, false, {}},
        {-5, 64, true, {}},
        {3, -7, true, {1, 1, 1}}, // nonsense block size: one frame at a time
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("prewarm_samples " + std::to_string(c.prewarm_samples) + ", block " +
                     std::to_string(c.max_buffer_size));
        RecordingDSP model(1, 1, c.prewarm_samples);
        model.set_prewarm_on_reset(c.prewarm_on_reset);
        model.reset(48000.0, c.max_buffer_size);
        EXPECT_TRUE(model.has_current_sample_rate());
        EXPECT_EQ(model.get_current_sample_rate(), 48000.0);
        // The stored block size is kept as given, even −7, although prewarm then steps one frame
        // at a time.
        EXPECT_EQ(model.get_max_buffer_size(), c.max_buffer_size);
        EXPECT_EQ(model.frames_per_call, c.expected_calls);
        // Prewarm input is always silence.
        EXPECT_TRUE(model.all_input_silent);
    }
}

TEST(DSP, PrewarmWithoutABlockSizeSetsTheDefaultBlockFirst)
{
    // With no reset yet, prewarm sets a 4096-frame block first, even when there is nothing to
    // prewarm.
    RecordingDSP silent(1, 1, 0);
    silent.prewarm();
    EXPECT_EQ(silent.max_buffer_sizes_set, std::vector<int>{4096});
    EXPECT_TRUE(silent.frames_per_call.empty());

    RecordingDSP settling(2, 1, 10);
    settling.prewarm();
    EXPECT_EQ(settling.max_buffer_sizes_set, std::vector<int>{4096});
    EXPECT_EQ(settling.frames_per_call, std::vector<int>{4096});
}

TEST(DSP, BaseProcessCopiesSharedChannelsAndSilencesTheRest)
{
    std::vector<double> in{1.0, -2.0, 3.0};
    std::vector<double> out0(3, 9.0), out1(3, 9.0);
    double* inputs[] = {in.data()};
    double* outputs[] = {out0.data(), out1.data()};

    // With one input and two outputs, the shared channel 0 is copied and the extra output is
    // zeroed.
    neural::DSP one_to_two(1, 2, 48000.0);
    one_to_two.process(inputs, outputs, 3);
    EXPECT_EQ(out0, in);
    EXPECT_EQ(out1, std::vector<double>(3, 0.0));

    // In place: output and input are the same buffers.
    std::vector<double> a{0.5, 0.25}, b{-1.0, 1.0};
    double* shared[] = {a.data(), b.data()};
    neural::DSP two_to_two(2, 2, 48000.0);
    two_to_two.process(shared, shared, 2);
    EXPECT_EQ(a, (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(b, (std::vector<double>{-1.0, 1.0}));

    // No frames: nothing is written.
    std::fill(out1.begin(), out1.end(), 7.0);
    // Zero or negative frame counts must leave the output untouched.
    one_to_two.process(inputs, outputs, 0);
    one_to_two.process(inputs, outputs, -4);
    EXPECT_EQ(out1, std::vector<double>(3, 7.0));
}

TEST(DSP, LoudnessAndLevels)
{
    neural::DSP model(1, 1, 48000.0);
    try
    {
        model.get_loudness();
        FAIL() << "loudness of a model without one";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(),
                     "Asked for loudness of a model that doesn't know how loud it is!");
    }

    model.set_loudness(-18.25);
    // Levels are stored as float, so −3.1 comes back as its float rounding, not the exact double.
    model.set_input_level(-3.1);
    model.set_output_level(1e300); // hostile metadata must not be undefined behaviour
    EXPECT_EQ(model.get_loudness(), -18.25);
    EXPECT_TRUE(model.has_input_level());
    EXPECT_EQ(model.get_input_level(), static_cast<double>(-3.1f));
    EXPECT_TRUE(model.has_output_level());
    // 1e300 overflows float and is read back as positive infinity.
    EXPECT_EQ(model.get_output_level(), std::numeric_limits<double>::infinity());
}

TEST(Buffer, HistoriesStartAtThirtyTwoReceptiveFieldsOfSilence)
{
    // The history starts at 32 x 100 = 3200 zeros, with the write offset at the receptive field.
    DelayBuffer model(100);
    EXPECT_EQ(model.history().size(), 3200u);
    EXPECT_EQ(model.get_input_offset(), 100);
    EXPECT_EQ(model.history(), std::vector<float>(3200, 0.0f));

    DelayBuffer empty(0);
    EXPECT_TRUE(empty.history().empty());
    std::vector<double> block(5, 1.0);
    double* io[] = {block.data()};
    empty.process(io, io, 5);
    // A zero receptive field starts with an empty history and grows on the first block: 32 x 5 =
    // 160 rounds up to 256.
    EXPECT_EQ(empty.history().size(), 256u); // smallest power of two >= 32 x 5
}

TEST(Buffer, GrowsToThePowerOfTwoAndForgetsTheOldHistory)
{
    DelayBuffer model(100);
    std::vector<double> small(64, 1.0);
    double* small_io[] = {small.data()};
    model.process(small_io, small_io, 64); // needs 32 x 64 + 100 = 2148: fits
    EXPECT_EQ(model.history().size(), 3200u);
    EXPECT_EQ(model.history()[100], 1.0f);

    std::vector<double> large(128, 2.0);
    double* large_io[] = {large.data()};
    // Growth reallocates a zeroed history rather than copying it, while the offset 100 + 64 = 164
    // is kept.
    model.update_buffers(large_io, 128); // needs 4196: grows to 8192, zeroed
    EXPECT_EQ(model.history().size(), 8192u);
    EXPECT_EQ(model.history()[100], 0.0f); // the earlier block is gone
    EXPECT_EQ(model.history()[164], 2.0f); // new block at the unchanged offset
    EXPECT_EQ(model.get_input_offset(), 164);
}

TEST(Buffer, RewindKeepsTheReceptiveFieldAndTheStreamContinues)
{
    const int receptive_field = 3;
    DelayBuffer model(receptive_field); // 96 floats of history
    // With receptive field 3 the history is 32 x 3 = 96 floats.
    const int block = 2;                // 32 x 2 + 3 = 67 fits in 96
    std::vector<double> produced;
    double next_sample = 1.0;
    for (int b = 0; b < 100; ++b)
    {
        std::vector<double> io(block);
        for (auto& s : io)
            s = next_sample++;
        double* p[] = {io.data()};
        model.process(p, p, block);
        produced.insert(produced.end(), io.begin(), io.end());

        if (b == 46) // offset 3 + 47 x 2 = 97 > 96 on this block: the first rewind
        {
            EXPECT_EQ(model.rewinds, 1);
            // The three frames before the block moved to the start, the block follows.
            const std::vector<float> start(model.history().begin(), model.history().begin() + 5);
            // After the rewind the frames 90, 91 and 92 sit at the start and the new block 93, 94
            // follows.
            EXPECT_EQ(start, (std::vector<float>{90, 91, 92, 93, 94}));
        }
    }
    // One hundred blocks of 2 frames cause exactly two rewinds.
    EXPECT_EQ(model.rewinds, 2);
    // Output is the input delayed by the receptive field, across both rewinds.
    for (std::size_t t = 0; t < produced.size(); ++t)
        ASSERT_EQ(produced[t],
                  t < receptive_field ? 0.0 : static_cast<double>(t + 1 - receptive_field))
            << "frame " << t;
}

TEST(DSP, ProcessAllocatesNothingInSteadyState)
{
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    // The base class process, which only copies channels, runs alongside a Buffer subclass.
    neural::DSP copy_model(1, 2, 48000.0);
    DelayBuffer buffer_model(64);
    std::vector<double> in(256, 0.5), out0(256), out1(256);
    double* inputs[] = {in.data()};
    double* outputs[] = {out0.data(), out1.data()};
    // 32 x 256 + 64 = 8256 exceeds the initial 2048, so this first call grows the history before
    // counting starts.
    buffer_model.process(inputs, outputs, 256); // the first, largest block may grow

    testing_support::ScopedAllocationCounter counter;
    for (int b = 0; b < 200; ++b) // several rewinds, mixed block sizes
    {
        // Every third block is 256 frames and the others 17, so both block sizes repeat inside the
        // counted loop.
        const int frames = b % 3 == 0 ? 256 : 17;
        copy_model.process(inputs, outputs, frames);
        buffer_model.process(inputs, outputs, frames);
    }
    // The rewind count confirms that rewinding ran while allocations were being counted.
    EXPECT_GT(buffer_model.rewinds, 0);
    EXPECT_EQ(counter.allocations(), 0u);
}
