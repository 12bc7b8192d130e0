/*
 * Tests the LSTM model through the real factory and the shared helpers. It checks the PyTorch
 * fixtures (also under each instruction set), that instruction sets agree and that block cuts give
 * the same bits, and that process allocates nothing. It also checks config parsing, weight-list
 * validation, pre-warm length, and that state carries over blocks and resets. Files come from
 * lstm_file, with weight counts taken from LSTM::required_weight_count, and a one-unit model with
 * hand-picked weights is traced frame by frame.
 */
#include "core/activations.h"
#include "lstm/lstm.h"
#include "lstm/lstm_config.h"

#include "AllocationCounter.h"
#include "InstructionSets.h"
#include "linear_lstm_convnet_support.h"

#include <gtest/gtest.h>

using namespace model_test;
using test_support::on_every_instruction_set;

namespace
{
// The loader requires input_size to equal in_channels, so callers pass the same number for both.
nlohmann::json lstm_file(int num_layers, int input_size, int hidden_size,
                         const std::vector<float>& weights, int in_channels = 1,
                         int out_channels = 1)
{
    return model_file("LSTM",
                      {{"num_layers", num_layers},
                       {"input_size", input_size},
                       {"hidden_size", hidden_size},
                       {"in_channels", in_channels},
                       {"out_channels", out_channels}},
                      weights);
}

// For hidden 16, input 1: gate weights 4·16 × (1 + 16) = 1088; then 64 gate biases plus 16 initial
// h and 16 initial c make 96; then 16 projection weights and one bias make 17. This matches the
// one-unit layout built further down.
constexpr size_t kOneLayerHidden16 = 1201; // 1088 + 96 + 17

size_t weight_count(int num_layers, int input_size, int hidden_size, int out_channels)
{
    return static_cast<size_t>(neural::lstm::LSTM::required_weight_count(
        num_layers, input_size, hidden_size, out_channels));
}

// Shapes that fill vector tiles exactly, leave a padded last tile, or span
// several tiles, one to three layers, mono and stereo.
struct Shape
{
    int layers, inputs, hidden, outputs;
};
// Each shape is {layers, inputs, hidden, outputs}: one to three layers, hidden sizes from 5 to 40,
// and one stereo case with two inputs and two outputs.
const Shape kShapes[] = {{1, 1, 16, 1}, {2, 1, 13, 1}, {1, 2, 32, 2}, {3, 1, 5, 1}, {1, 1, 40, 1}};
} // namespace

TEST(LSTMModel, MatchesPyTorchReferenceFixtures)
{
    // Exactly 9 fixtures must be found, so a folder that lost files fails.
    check_reference_fixtures("lstm", 9u);
}

TEST(LSTMModel, MatchesPyTorchReferenceFixturesOnEveryInstructionSet)
{
    // The same fixture check is repeated once per instruction set that on_every_instruction_set
    // switches to.
    on_every_instruction_set([](const std::string&) { check_reference_fixtures("lstm", 9u); });
}

// Each instruction set computes the same model to float rounding, in both
// tanh modes, and any cut of the signal into blocks gives the same bits.
TEST(LSTMModel, InstructionSetsAgreeAndBlockSizesDoNotMatter)
{
    for (const bool fast : {false, true})
    {
        SCOPED_TRACE(fast ? "fast tanh" : "exact");
        const FastTanhSwitch mode(fast);
        for (const Shape& shape : kShapes)
        {
            SCOPED_TRACE("hidden " + std::to_string(shape.hidden));
            // Seed 11 and scale 0.4 give the same weights for every instruction set, so outputs
            // can be compared across them.
            const auto weights = random_weights(
                weight_count(shape.layers, shape.inputs, shape.hidden, shape.outputs), 11, 0.4f);
            const auto file = lstm_file(shape.layers, shape.inputs, shape.hidden, weights,
                                        shape.inputs, shape.outputs);
            const Signal input = noise(shape.inputs, 700, 12, 1.0);
            Signal first_isa;
            // first_isa is captured by reference, so the first instruction set's output becomes
            // the baseline for the ones after it.
            on_every_instruction_set(
                [&](const std::string& isa)
                {
                    auto whole = build_model(file);
                    const Signal reference = run(*whole, input, shape.outputs, {256}, false);
                    auto cut = build_model(file);
                    // Within one instruction set, irregular in-place blocks must give exactly the
                    // same doubles as 256-frame blocks.
                    EXPECT_EQ(run(*cut, input, shape.outputs, irregular_blocks(), true), reference);
                    // Across instruction sets only float-rounding agreement is required, within a
                    // relative RMS error of 1e-5.
                    if (first_isa.empty())
                        first_isa = reference;
                    else
                        EXPECT_LT(relative_rms_error(reference, first_isa), 1e-5) << isa;
                });
        }
    }
}

// From the very first block after reset, in both tanh modes and on every
// instruction set.
TEST(LSTMModel, ProcessDoesNotAllocate)
{
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    on_every_instruction_set(
        [](const std::string&)
        {
            for (const Shape& shape : kShapes)
            {
                const auto weights = random_weights(
                    weight_count(shape.layers, shape.inputs, shape.hidden, shape.outputs), 13,
                    0.4f);
                auto model = build_model(lstm_file(shape.layers, shape.inputs, shape.hidden,
                                                   weights, shape.inputs, shape.outputs),
                                         512);
                // One buffer per channel, as many as the larger of the input and output counts, so
                // the same pointers serve as input and output.
                Signal buffers = noise(std::max(shape.inputs, shape.outputs), 512, 14);
                std::vector<double*> channels;
                for (auto& channel : buffers)
                    channels.push_back(channel.data());
                // Counting starts right after build and reset, so the first block is included.
                testing_support::ScopedAllocationCounter counter;
                for (int block = 0; block < 6; ++block)
                {
                    // The tanh mode flips every block (and is restored at the end of each
                    // iteration), so switching modes mid-stream must not allocate either.
                    const FastTanhSwitch mode(block % 2 == 0);
                    // Block sizes run 37, 512, 512, 37, 512, 512.
                    model->process(channels.data(), channels.data(), block % 3 ? 512 : 37);
                }
                EXPECT_EQ(counter.allocations(), 0u) << "hidden " << shape.hidden;
            }
        });
}

TEST(LSTMModel, ConfigReadsKeysWithDefaultsAndRejectsMissingOnes)
{
    // Channel counts are left out and must default to 1.
    const auto config =
        neural::lstm_config_from_json({{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 8}});
    EXPECT_EQ(config.num_layers, 2);
    EXPECT_EQ(config.input_size, 1);
    EXPECT_EQ(config.hidden_size, 8);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);

    const nlohmann::json complete{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 4}};
    // Each required key is removed in turn, and the message must name the missing key.
    for (const std::string key : {"num_layers", "input_size", "hidden_size"})
    {
        nlohmann::json incomplete = complete;
        incomplete.erase(key);
        EXPECT_THROW_WITH(neural::lstm_config_from_json(incomplete), key);
    }
    nlohmann::json wrong_kind = complete;
    wrong_kind["hidden_size"] = "4";
    EXPECT_THROW(neural::lstm_config_from_json(wrong_kind), nlohmann::json::type_error);
}

TEST(LSTMModel, RejectsInconsistentSizesAndShortWeightLists)
{
    // Exactly the required count is accepted; every case below reuses this list against other
    // configurations.
    const auto weights = random_weights(kOneLayerHidden16, 1, 0.25f);
    EXPECT_NO_THROW(neural::create_dsp(lstm_file(1, 1, 16, weights)));

    auto short_list = weights;
    short_list.pop_back();
    EXPECT_THROW_WITH(neural::create_dsp(lstm_file(1, 1, 16, short_list)), "too short");
    EXPECT_THROW_WITH(neural::create_dsp(lstm_file(2, 1, 16, weights)), "too short");
    // Even a hidden size of 2^30 must be reported as a list that is too short.
    EXPECT_THROW_WITH(neural::create_dsp(lstm_file(1, 1, 1 << 30, weights)), "too short");
    // The mismatch check must give this exact text, naming both numbers.
    EXPECT_THROW_WITH(neural::create_dsp(lstm_file(1, 2, 16, weights)),
                      "input_size (2) must equal in_channels (1)");
    EXPECT_THROW_WITH(neural::create_dsp(lstm_file(-1, 1, 16, weights)), "num_layers");
    EXPECT_THROW_WITH(neural::create_dsp(lstm_file(1, 1, -16, weights)), "hidden_size");
    EXPECT_THROW_WITH(neural::create_dsp(lstm_file(1, 1, 16, weights, 1, 0)),
                      "Channel counts must be positive");
}

TEST(LSTMModel, TrailingWeightsAreIgnored)
{
    // Exact tanh mode is set for the whole test.
    const FastTanhSwitch exact(false);
    auto weights = random_weights(kOneLayerHidden16, 2, 0.25f);
    auto exact_model = build_model(lstm_file(1, 1, 16, weights));
    // Extra values after the required count must leave the output bit for bit unchanged.
    weights.push_back(3.0f);
    weights.push_back(-7.0f);
    auto padded_model = build_model(lstm_file(1, 1, 16, weights));
    const Signal input = noise(1, 500, 3);
    EXPECT_EQ(run(*exact_model, input, 1, {64}, false), run(*padded_model, input, 1, {64}, false));
}

TEST(LSTMModel, WithoutLayersTheInputPassesThroughInSinglePrecision)
{
    // hidden 4, one output: the projection's 5 weights are read but unused.
    auto model = build_model(lstm_file(0, 1, 4, {9, 9, 9, 9, 9}));
    // 0.1 and 1/3 have no exact float form, so equality with the float-rounded value shows the
    // pass-through goes through single precision.
    const Signal input{{0.1, -0.3, 1.0 / 3.0, 0.0}};
    const Signal output = run(*model, input, 1, {4}, false);
    for (size_t t = 0; t < input[0].size(); ++t)
        EXPECT_EQ(output[0][t], static_cast<double>(static_cast<float>(input[0][t])));
}

TEST(LSTMModel, PrewarmsHalfASecondAtTheTrainedRate)
{
    const auto weights = random_weights(kOneLayerHidden16, 4, 0.25f);
    // A damaged rate must not make the building thread pre-warm for minutes.
    const std::vector<std::pair<double, int>> cases{
        {48000.0, 24000}, {44100.0, 22050}, {1e30, neural::lstm::LSTM::kMaxPrewarmSamples}};
    // Half a second at the file's rate: 48000 gives 24000 samples and 44100 gives 22050, while
    // 1e30 is capped at kMaxPrewarmSamples. The config is taken from lstm_file and the rate is
    // given separately.
    for (const auto& [rate, samples] : cases)
        EXPECT_EQ(neural::create_dsp(
                      model_file("LSTM", lstm_file(1, 1, 16, weights)["config"], weights, rate))
                      ->prewarm_samples(),
                  samples);

    // With no sample_rate key, pre-warming is a single sample.
    nlohmann::json without_rate = lstm_file(1, 1, 16, weights);
    without_rate.erase("sample_rate");
    EXPECT_EQ(neural::create_dsp(without_rate)->prewarm_samples(), 1);
}

// State carries from block to block and survives reset: only a rebuild
// returns to the initial state stored with the weights.
TEST(LSTMModel, StateCarriesAcrossBlocksAndResets)
{
    const FastTanhSwitch fast(true);
    const auto weights = random_weights(kOneLayerHidden16, 5, 0.3f);
    const Signal input = noise(1, 128, 6);

    // The reference is one uninterrupted 128-frame block.
    auto whole = build_model(lstm_file(1, 1, 16, weights));
    const Signal reference = run(*whole, input, 1, {128}, false);

    auto halves = build_model(lstm_file(1, 1, 16, weights), 128);
    Signal first{std::vector<double>(input[0].begin(), input[0].begin() + 64)};
    Signal second{std::vector<double>(input[0].begin() + 64, input[0].end())};
    Signal out_first = run(*halves, first, 1, {64}, false);
    // The reset changes both the rate and the block size mid-stream. The joined output must still
    // equal the reference exactly, so hidden and cell state survive the reset.
    halves->reset(44100.0, 32);
    Signal out_second = run(*halves, second, 1, {32}, false);
    out_first[0].insert(out_first[0].end(), out_second[0].begin(), out_second[0].end());
    EXPECT_EQ(out_first, reference);
}

// With every gate pre-activation 0 the cell keeps half its value
// (sigmoid(0) = 0.5, tanh(0) = 0), with exact and with fast functions.
TEST(LSTMModel, ZeroGatesHalveTheCellStateInBothTanhModes)
{
    // One hidden unit: gate weights (4 x 2) and bias all 0, h0 = 0, c0 = 0.8,
    // projection weight 1, bias 0. Output = sigmoid(0) * tanh(c) = 0.5 tanh(c).
    std::vector<float> weights(8 + 4, 0.0f);
    weights.push_back(0.0f); // h0
    weights.push_back(0.8f); // c0
    weights.push_back(1.0f); // projection
    weights.push_back(0.0f); // projection bias

    for (const bool fast_mode : {false, true})
    {
        SCOPED_TRACE(fast_mode ? "fast" : "exact");
        const FastTanhSwitch mode(fast_mode);
        // The model is rebuilt for each mode so that each run starts from c0 = 0.8.
        auto model = build_model(lstm_file(1, 1, 1, weights));
        // With zero input, weights and biases, every gate sees 0: the forget gate is 0.5, and the
        // input gate multiplies a candidate of tanh(0) = 0.
        const Signal output = run(*model, Signal{{0.0, 0.0, 0.0}}, 1, {3}, false);
        float cell = 0.8f;
        for (int t = 0; t < 3; ++t)
        {
            // The cell goes 0.4, 0.2, 0.1 over the three frames. Frame 0 should therefore be
            // 0.5·tanh(0.4) ≈ 0.190.
            cell *= 0.5f;
            const float tanh_cell =
                fast_mode ? neural::activations::fast_tanh(cell) : std::tanh(cell);
            // EXPECT_FLOAT_EQ allows 4 ulp, enough for exact or fast tanh computed in another
            // order.
            EXPECT_FLOAT_EQ(static_cast<float>(output[0][t]), 0.5f * tanh_cell) << "frame " << t;
        }
    }
}
