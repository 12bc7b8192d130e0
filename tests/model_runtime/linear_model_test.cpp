/*
 * Tests the Linear FIR model end to end. Model files are built with linear_file and go through the
 * real factory via the shared helpers. They are run block by block and compared with a
 * direct-convolution run, with their own taps, or with silence. Other cases cover name and config
 * parsing, weight-count checks, how the automatic mode picks between direct and partitioned-FFT
 * convolution and sizes its partitions, reset behaviour, and that process allocates nothing.
 */
#include "linear/linear.h"
#include "linear/linear_config.h"

#include "AllocationCounter.h"
#include "linear_lstm_convnet_support.h"

#include <gtest/gtest.h>

using namespace model_test;

namespace
{
// Weights are passed through unchanged, so a test can hand over a list of the wrong length on
// purpose; the channel counts default to mono.
nlohmann::json linear_file(int receptive_field, bool bias, const std::string& implementation,
                           const std::vector<float>& weights, int in_channels = 1,
                           int out_channels = 1)
{
    return model_file("Linear",
                      {{"receptive_field", receptive_field},
                       {"bias", bias},
                       {"in_channels", in_channels},
                       {"out_channels", out_channels},
                       {"implementation", implementation}},
                      weights);
}

// Decaying random taps, like a cabinet impulse response.
std::vector<float> decaying_taps(int count, unsigned seed)
{
    // Draws are uniform in [-1, 1], and the same seed always gives the same taps.
    std::vector<float> taps = random_weights(static_cast<size_t>(count), seed, 1.0f);
    // Tap k is scaled by exp(-4k/count): with 300 taps, tap 150 keeps exp(-2) ≈ 0.135 of its draw
    // and the last tap about 0.018.
    for (int k = 0; k < count; ++k)
        taps[k] *= std::exp(-4.0f * static_cast<float>(k) / static_cast<float>(count));
    return taps;
}

// Mono, no bias, automatic implementation (the FFT beyond 256 taps), blocks
// of at most 64 frames.
std::unique_ptr<neural::DSP> automatic_fir(const std::vector<float>& taps)
{
    // The receptive field equals the tap count and there is no bias, so the weight list is exactly
    // the right length.
    return build_model(linear_file(static_cast<int>(taps.size()), false, "auto", taps), 64);
}

neural::Linear& as_linear(neural::DSP& model)
{
    // A reference dynamic_cast throws std::bad_cast if the factory built some other DSP, which
    // fails the test instead of reading a wrong object.
    return dynamic_cast<neural::Linear&>(model);
}
} // namespace

TEST(LinearModel, MatchesPyTorchReferenceFixtures)
{
    check_reference_fixtures("linear", 4u);
}

TEST(LinearModel, ImplementationNamesAreCaseInsensitive)
{
    using neural::LinearImplementation;
    // Each spelling listed here must map to the given implementation: case is ignored, "LEGACY"
    // and "old" also select Direct, and '_' or '-' may separate "partitioned" from "FFT".
    const std::vector<std::pair<std::string, LinearImplementation>> names{
        {"auto", LinearImplementation::Auto},
        {"AUTO", LinearImplementation::Auto},
        {"direct", LinearImplementation::Direct},
        {"Direct", LinearImplementation::Direct},
        {"LEGACY", LinearImplementation::Direct},
        {"old", LinearImplementation::Direct},
        {"FFT", LinearImplementation::PartitionedFFT},
        {"Partitioned_FFT", LinearImplementation::PartitionedFFT},
        {"partitioned-FFT", LinearImplementation::PartitionedFFT},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(neural::linear_implementation_from_name(name), expected) << name;

    // A space separator, the empty name and near misses must all be rejected, and the message must
    // be exactly this prefix followed by the name as given.
    for (const std::string bad : {"Partitioned FFT", "", "ffts", "directly"})
    {
        try
        {
            neural::linear_implementation_from_name(bad);
            ADD_FAILURE() << "accepted " << bad;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(std::string(error.what()), "Unsupported Linear implementation: " + bad);
        }
    }
}

TEST(LinearModel, ConfigReadsKeysWithDefaultsAndRejectsBadOnes)
{
    // Only the two required keys are present, so the rest take their defaults: one input, one
    // output, Auto.
    const auto config = neural::linear_config_from_json({{"receptive_field", 12}, {"bias", true}});
    EXPECT_EQ(config.receptive_field, 12);
    EXPECT_TRUE(config.bias);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);
    EXPECT_EQ(config.implementation, neural::LinearImplementation::Auto);

    EXPECT_THROW_WITH(neural::linear_config_from_json({{"bias", true}}), "receptive_field");
    EXPECT_THROW_WITH(neural::linear_config_from_json({{"receptive_field", 3}}), "bias");
    // 1e12 is a JSON number too large for a receptive field, and it must be refused with a message
    // naming the key.
    EXPECT_THROW_WITH(neural::linear_config_from_json({{"receptive_field", 1e12}, {"bias", false}}),
                      "receptive_field");
    // Channel counts size per-channel histories before any weight is read.
    EXPECT_THROW_WITH(neural::linear_config_from_json(
                          {{"receptive_field", 3}, {"bias", false}, {"in_channels", 100000}}),
                      "in_channels");
    // Keys of the wrong JSON type surface as nlohmann type_error rather than as a message of the
    // loader's own, and so does a config that is an array.
    EXPECT_THROW(neural::linear_config_from_json({{"receptive_field", "3"}, {"bias", false}}),
                 nlohmann::json::type_error);
    EXPECT_THROW(neural::linear_config_from_json({{"receptive_field", 3}, {"bias", 1}}),
                 nlohmann::json::type_error);
    EXPECT_THROW(neural::linear_config_from_json(
                     {{"receptive_field", 3}, {"bias", false}, {"implementation", 2}}),
                 nlohmann::json::type_error);
    EXPECT_THROW(neural::linear_config_from_json(nlohmann::json::array()),
                 nlohmann::json::type_error);
}

TEST(LinearModel, RejectsWeightListsThatDoNotMatchTheConfiguration)
{
    const std::string size_error =
        "Params vector does not match expected size based on architecture parameters";
    // The expected count is the receptive field plus one when there is a bias, whatever the
    // channel counts (see 3 taps + bias = 4 weights for 1→2 channels below). Four taps without
    // bias need 4 weights, not 5.
    EXPECT_THROW_WITH(neural::create_dsp(linear_file(4, false, "auto", {1, 2, 3, 4, 5})),
                      size_error);
    EXPECT_THROW_WITH(neural::create_dsp(linear_file(4, true, "auto", {1, 2, 3, 4})), size_error);
    // A negative receptive field is refused even when the weight list is empty.
    EXPECT_THROW_WITH(neural::create_dsp(linear_file(-3, false, "auto", {})), "receptive_field");
    EXPECT_THROW_WITH(neural::create_dsp(linear_file(4, false, "auto", {1, 2, 3, 4}, 0, 1)),
                      "Channel counts must be positive");
    EXPECT_THROW_WITH(neural::create_dsp(linear_file(4, false, "sparse", {1, 2, 3, 4})),
                      "Unsupported Linear implementation: sparse");
}

TEST(LinearModel, ChoosesImplementationAndPartitionGeometry)
{
    struct Case
    {
        int receptive_field;
        std::string implementation;
        // 1 is direct convolution (no FFT engine) and 2 is the partitioned FFT.
        int active;
        int partition_size, direct_taps, partitions;
    };
    // Auto uses direct convolution up to 256 taps. Above that, partitions are 256 wide up to 2048
    // taps, 512 up to 8192, and 1024 beyond. The first partition's worth of taps runs directly,
    // and the rest is split into ceil((taps - direct) / size) partitions: 2049 gives (2049 - 512)
    // / 512 → 4, and 8193 gives (8193 - 1024) / 1024 → 8. A forced FFT with 100 taps does
    // everything directly with 0 partitions.
    const std::vector<Case> cases{
        {256, "auto", 1, 0, 0, 0},       {257, "auto", 2, 256, 256, 1},
        {2048, "auto", 2, 256, 256, 7},  {2049, "auto", 2, 512, 512, 4},
        {8192, "auto", 2, 512, 512, 15}, {8193, "auto", 2, 1024, 1024, 8},
        {100, "fft", 2, 256, 100, 0},    {4000, "direct", 1, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.receptive_field) + " " + c.implementation);
        auto model = build_model(linear_file(c.receptive_field, false, c.implementation,
                                             decaying_taps(c.receptive_field, 1)));
        const auto& linear = as_linear(*model);
        EXPECT_EQ(linear.get_active_implementation(), c.active);
        if (c.active == 1)
        {
            EXPECT_EQ(linear.get_fft_engine(), nullptr);
            continue;
        }
        // ASSERT stops this case before a null engine would be dereferenced below.
        ASSERT_NE(linear.get_fft_engine(), nullptr);
        EXPECT_EQ(linear.get_fft_engine()->get_partition_size(), c.partition_size);
        EXPECT_EQ(linear.get_fft_engine()->get_direct_taps(), c.direct_taps);
        EXPECT_EQ(linear.get_fft_engine()->get_partition_count(), c.partitions);
    }
}

// The FFT path must give the direct convolution's output, sample for
// sample, from the very first frame (no latency), whatever the block
// pattern, for filter lengths on both sides of each partition-size step.
TEST(LinearModel, FftAndDirectAgreeWithinFloatRounding)
{
    // The lengths sit on each side of the 256, 2048 and 8192 steps of the partition size.
    for (const int taps : {100, 256, 257, 2048, 2049, 8192, 8193})
    {
        SCOPED_TRACE(taps);
        const std::vector<float> weights = decaying_taps(taps, static_cast<unsigned>(taps));
        // More than two filter lengths of noise, so every partition works with a full input
        // history.
        const Signal input = noise(1, 2 * taps + 3000, 7);
        auto direct = build_model(linear_file(taps, false, "direct", weights), 512);
        auto fft = build_model(linear_file(taps, false, "fft", weights), 512);
        const std::vector<int> blocks{512, 1, 33, 480, 7, 256};
        const Signal expected = run(*direct, input, 1, blocks, false);
        // The FFT model gets a different block pattern and runs in place, so agreement also covers
        // block cuts and shared buffers.
        const Signal actual = run(*fft, input, 1, {5, 512, 100, 64, 1}, true);
        EXPECT_LT(relative_rms_error(actual, expected), 1e-6);
        EXPECT_LT(max_abs_difference(actual, expected), 1e-5);
    }
}

TEST(LinearModel, ImpulseThroughFftReproducesTheTapsWithoutDelay)
{
    // 300 taps is above 256, so the automatic choice is the FFT with 256 direct taps and one
    // 256-wide partition.
    const int taps = 300;
    const std::vector<float> weights = decaying_taps(taps, 3);
    auto model = automatic_fir(weights);
    const Signal response = run(*model, impulse(400), 1, {64}, false);
    // The response matches each tap from frame 0 on, which shows there is no added latency.
    for (int k = 0; k < taps; ++k)
        ASSERT_NEAR(response[0][k], weights[k], 1e-6) << "tap " << k;
    for (int k = taps; k < 400; ++k)
        ASSERT_NEAR(response[0][k], 0.0, 1e-6) << "frame " << k;
}

TEST(LinearModel, ExtraOutputChannelsAreSilent)
{
    // 3 taps plus the bias.
    const std::vector<float> weights{0.5f, -0.25f, 0.125f, 0.3f};
    for (const std::string implementation : {"direct", "fft"})
    {
        // One input and two outputs. In place, run writes output 1 to its own zero-filled buffer,
        // because there is no input buffer for it.
        auto model = build_model(linear_file(3, true, implementation, weights, 1, 2));
        const Signal output = run(*model, noise(1, 300, 5), 2, irregular_blocks(), true);
        // Channel 0 must carry real signal: somewhere it differs from silence by more than 0.1.
        EXPECT_GT(max_abs_difference(Signal{output[0]}, silence(1, 300)), 0.1);
        for (const double sample : output[1])
            ASSERT_EQ(sample, 0.0);
    }
}

// A reset rebuilds the FFT engine: contributions still pending in the tail
// are dropped, while the head keeps reading the input history.
TEST(LinearModel, ResetClearsThePendingTailButKeepsTheHistory)
{
    const int taps = 300;
    const std::vector<float> weights = decaying_taps(taps, 9);
    auto model = automatic_fir(weights);

    // The impulse sits at frame 0 of a 10-frame block; after reset the silent run starts at
    // absolute frame 10.
    run(*model, impulse(10), 1, {10}, false);
    model->reset(48000.0, 64);
    const Signal rest = run(*model, silence(1, 400), 1, {64}, false);

    // Frame j of the silent run is absolute frame 10 + j, so it must equal tap 10 + j while that
    // tap lies in the 256 direct taps.
    for (int k = 10; k < 256; ++k) // head taps: still there
        ASSERT_NEAR(rest[0][k - 10], weights[k], 1e-6) << "tap " << k;
    for (int k = 256; k < taps; ++k) // tail taps: dropped with the engine
        ASSERT_EQ(rest[0][k - 10], 0.0) << "tap " << k;
}

TEST(LinearModel, ProcessDoesNotAllocate)
{
    // The counter can be off in some builds, so the test is skipped instead of reporting a false
    // count.
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    for (const std::string implementation : {"direct", "fft"})
    {
        SCOPED_TRACE(implementation);
        // 2049 taps plus bias needs 2050 weights. Under Auto this would take 512-wide partitions;
        // here both forced paths run in stereo, in place, with blocks up to 512.
        auto model =
            build_model(linear_file(2049, true, implementation, decaying_taps(2050, 4), 2, 2), 512);
        Signal buffers = noise(2, 512, 8);
        double* channels[] = {buffers[0].data(), buffers[1].data()};
        // The counter starts after building, so only process calls are counted.
        testing_support::ScopedAllocationCounter counter;
        for (int block = 0; block < 40; ++block)
            model->process(channels, channels, block % 2 ? 512 : 37);
        EXPECT_EQ(counter.allocations(), 0u);
    }
}
