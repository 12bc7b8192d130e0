/*
 * Tests how ConvNet models are loaded and run: config parsing and its defaults, exact weight
 * counts, rejection of bad structure, batch-norm folding, prewarm length, splitting of oversized
 * blocks, and allocation-free processing. The two local helpers build a JSON config and wrap it
 * with a flat weight list into a model file. That file goes through neural::create_dsp, so each
 * check runs through the public loading path. Reference fixtures named "convnet" supply known
 * input/expected pairs for the accuracy and block-size checks.
 */
#include "convnet/batchnorm.h"
#include "convnet/convnet.h"
#include "convnet/convnet_config.h"

#include "AllocationCounter.h"
#include "linear_lstm_convnet_support.h"

#include <gtest/gtest.h>

using namespace model_test;

namespace
{
// Only channels, dilations and batchnorm are required here; the rest default to ReLU, one group
// and mono in and out.
nlohmann::json convnet_config(int channels, std::vector<int> dilations, bool batchnorm,
                              nlohmann::json activation = "ReLU", int groups = 1,
                              int in_channels = 1, int out_channels = 1)
{
    return {{"channels", channels},        {"dilations", dilations}, {"batchnorm", batchnorm},
            {"activation", activation},    {"groups", groups},       {"in_channels", in_channels},
            {"out_channels", out_channels}};
}

// The architecture name "ConvNet" is what makes create_dsp pick the ConvNet loader for this config
// and weight list.
nlohmann::json convnet_file(const nlohmann::json& config, const std::vector<float>& weights)
{
    return model_file("ConvNet", config, weights);
}
} // namespace

TEST(ConvNetModel, MatchesPyTorchReferenceFixtures)
{
    check_reference_fixtures("convnet", 5u);
}

TEST(ConvNetModel, ConfigReadsKeysWithDefaultsAndRejectsMissingOnes)
{
    // groups, in_channels and out_channels are left out on purpose, so the asserts below pin their
    // defaults of 1.
    const auto config = neural::convnet_config_from_json(
        {{"channels", 3}, {"dilations", {1, 4}}, {"batchnorm", true}, {"activation", "SiLU"}});
    EXPECT_EQ(config.channels, 3);
    EXPECT_EQ(config.dilations, (std::vector<int>{1, 4}));
    EXPECT_TRUE(config.batchnorm);
    EXPECT_EQ(config.activation_config.type, neural::activations::ActivationType::SiLU);
    EXPECT_EQ(config.groups, 1);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);

    const nlohmann::json complete = convnet_config(2, {1, 2}, false);
    // Each required key is removed in turn, and the error text must name the key that is missing.
    for (const std::string key : {"channels", "dilations", "batchnorm", "activation"})
    {
        nlohmann::json incomplete = complete;
        incomplete.erase(key);
        EXPECT_THROW_WITH(neural::convnet_config_from_json(incomplete), key);
    }
    nlohmann::json wrong = complete;
    // A scalar where an array is expected surfaces as nlohmann's own type_error, not a custom
    // message.
    wrong["dilations"] = 2;
    EXPECT_THROW(neural::convnet_config_from_json(wrong), nlohmann::json::type_error);
    wrong = complete;
    // Activation names are matched case-sensitively, so lowercase "relu" is unknown.
    wrong["activation"] = "relu";
    EXPECT_THROW_WITH(neural::convnet_config_from_json(wrong), "Unknown activation type: relu");
}

// channels 2, dilations [1, 2], mono: block 0 reads 4 + 2, block 1 reads
// 8 + 2, the head 2 + 1 (19); with batch norm each bias becomes 4 x 2 + 1
// normalisation values (33).
TEST(ConvNetModel, WeightCountMustMatchTheConfigurationExactly)
{
    for (const bool batchnorm : {false, true})
    {
        SCOPED_TRACE(batchnorm ? "batchnorm" : "bias");
        const size_t count = batchnorm ? 33 : 19;
        const nlohmann::json config = convnet_config(2, {1, 2}, batchnorm);
        auto weights = random_weights(count, 1, 0.5f);
        // With batch norm, each block reads its conv weights, then means, then variances. Block 0
        // has conv 0–3, means 4–5 and variances 6–7; block 1 starts at 13, with conv 13–20, means
        // 21–22 and variances 23–24.
        if (batchnorm) // running variances must be positive
            for (size_t i : {6u, 7u, 23u, 24u})
                weights[i] = 1.0f;
        EXPECT_NO_THROW(neural::create_dsp(convnet_file(config, weights)));

        // One weight too many leaves the cursor short of the end, which the loader reports after
        // building.
        auto longer = weights;
        longer.push_back(0.0f);
        EXPECT_THROW_WITH(neural::create_dsp(convnet_file(config, longer)),
                          "Didn't touch all the weights when initializing ConvNet");
        auto shorter = weights;
        shorter.pop_back();
        EXPECT_THROW_WITH(neural::create_dsp(convnet_file(config, shorter)), "too short");
    }
    // Huge channel counts are refused before anything is sized from them.
    EXPECT_THROW_WITH(neural::create_dsp(convnet_file(
                          convnet_config(2, {1}, false, "ReLU", 1, 1000, 1), {1, 2, 3})),
                      "too short");
    // 2^20 channels with only three weights must fail on the length check rather than sizing
    // buffers first.
    EXPECT_THROW_WITH(
        neural::create_dsp(convnet_file(convnet_config(1 << 20, {1}, false), {1, 2, 3})),
        "too short");
}

TEST(ConvNetModel, RejectsBadStructure)
{
    const auto weights = random_weights(19, 2, 0.5f);
    EXPECT_THROW_WITH(neural::create_dsp(convnet_file(convnet_config(2, {}, false), weights)),
                      "dilations");
    EXPECT_THROW_WITH(neural::create_dsp(convnet_file(convnet_config(2, {1, 0}, false), weights)),
                      "dilation 0");
    // A single dilation of 2^24 is rejected on its own.
    EXPECT_THROW_WITH(
        neural::create_dsp(convnet_file(convnet_config(2, {1, 1 << 24}, false), weights)),
        "dilation");
    // Forty dilations of 65536 sum to 2,621,440, which is refused by the total check.
    EXPECT_THROW_WITH(neural::create_dsp(convnet_file(
                          convnet_config(2, std::vector<int>(40, 1 << 16), false), weights)),
                      "add up to");
    // Grouped convolution needs in_channels divisible by groups, and 1 is not divisible by 2.
    EXPECT_THROW_WITH(
        neural::create_dsp(convnet_file(convnet_config(2, {1, 2}, false, "ReLU", 2), weights)),
        "in_channels (1) must be divisible by numGroups (2)");
    EXPECT_THROW_WITH(neural::create_dsp(convnet_file(convnet_config(0, {1}, false), weights)),
                      "channels");
    EXPECT_THROW_WITH(
        neural::create_dsp(convnet_file(convnet_config(2, {1}, false, "ReLU", 0), weights)),
        "groups");
    // An out_channels of 0 fails with the same message the base DSP constructor uses.
    EXPECT_THROW_WITH(neural::create_dsp(
                          convnet_file(convnet_config(2, {1, 2}, false, "ReLU", 1, 1, 0), weights)),
                      "Channel counts must be positive");
}

TEST(ConvNetModel, BatchNormFoldsIntoScaleAndOffset)
{
    // mean 1, variance 3, weight 2, bias 0.5, epsilon 1: scale 2 / sqrt(4) = 1,
    // loc 0.5 - 1 x 1 = -0.5.
    const std::vector<float> values{1.0f, 3.0f, 2.0f, 0.5f, 1.0f};
    // For one channel the cursor is read in the order mean, variance, weight, bias, epsilon;
    // at_end confirms all five were consumed.
    neural::WeightCursor cursor(values);
    const neural::convnet::BatchNorm norm(1, cursor);
    EXPECT_TRUE(cursor.at_end());
    EXPECT_FLOAT_EQ(norm.get_scale()[0], 1.0f);
    EXPECT_FLOAT_EQ(norm.get_loc()[0], -0.5f);

    Eigen::MatrixXf x(1, 3);
    x << 0.0f, 1.0f, 2.5f;
    // Only columns 1 and 2 are normalised: 1 x 1 − 0.5 = 0.5 and 2.5 x 1 − 0.5 = 2.0.
    norm.process(x, 1, 3);
    EXPECT_FLOAT_EQ(x(0, 0), 0.0f); // outside the range: untouched
    EXPECT_FLOAT_EQ(x(0, 1), 0.5f);
    EXPECT_FLOAT_EQ(x(0, 2), 2.0f);

    const std::vector<float> negative{0.0f, -2.0f, 1.0f, 0.0f, 1.0f};
    neural::WeightCursor bad(negative);
    // A negative running variance is refused when the layer is built.
    EXPECT_THROW_WITH(neural::convnet::BatchNorm(1, bad), "variance");
}

TEST(ConvNetModel, PrewarmsOverTheSumOfDilations)
{
    // Fourteen weights: with one channel each of the four blocks reads 2 + 1, which makes 12, and
    // the head reads 1 + 1.
    auto model = neural::create_dsp(
        convnet_file(convnet_config(1, {1, 2, 4, 8}, false), random_weights(14, 3, 0.5f)));
    // The dilations sum to 15 and the reported prewarm is 16, while the Buffer receptive field is
    // 8, the largest dilation here.
    EXPECT_EQ(model->prewarm_samples(), 16);
    EXPECT_EQ(dynamic_cast<neural::Buffer&>(*model).get_receptive_field(), 8);
}

// Blocks longer than the promised maximum are split, not overrun; before
// any reset the model answers with silence.
TEST(ConvNetModel, OutOfContractBlocksAreSafe)
{
    const Fixture fixture = load_fixtures("convnet").front();
    const Signal input = signal_from_json(fixture.io.at("input"));
    const int out_channels = static_cast<int>(fixture.io.at("expected").size());

    auto reference = build_model(fixture.model, 256);
    const Signal expected = run(*reference, input, out_channels, {256}, false);
    // This model is promised blocks of at most 50 frames but is fed 256 and 77. The output must
    // still match the 256-frame reference to 1e-6 relative RMS.
    auto small = build_model(fixture.model, 50);
    EXPECT_LT(relative_rms_error(run(*small, input, out_channels, {256, 77}, false), expected),
              1e-6);

    // Built with the false flag and never reset, this model must output exact zeros for the whole
    // input.
    auto unreset = neural::create_dsp(fixture.model, false);
    const Signal output = run(*unreset, input, out_channels, {64}, false);
    EXPECT_EQ(max_abs_difference(output, silence(out_channels, static_cast<int>(input[0].size()))),
              0.0);
}

TEST(ConvNetModel, ProcessDoesNotAllocate)
{
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    for (const auto& fixture : load_fixtures("convnet"))
    {
        SCOPED_TRACE(fixture.name);
        const int in_channels = static_cast<int>(fixture.io.at("input").size());
        const int out_channels = static_cast<int>(fixture.io.at("expected").size());
        auto model = build_model(fixture.model, 256);
        Signal in = noise(in_channels, 256, 4);
        Signal out = noise(out_channels, 256, 5);
        std::vector<double*> in_ptrs, out_ptrs;
        for (auto& channel : in)
            in_ptrs.push_back(channel.data());
        for (auto& channel : out)
            out_ptrs.push_back(channel.data());
        // The counter is created only after the model and signals exist, so it counts allocations
        // inside process alone.
        testing_support::ScopedAllocationCounter counter;
        for (int block = 0; block < 80; ++block)
            model->process(in_ptrs.data(), out_ptrs.data(), block % 3 ? 256 : 19);
        EXPECT_EQ(counter.allocations(), 0u);
    }
}
