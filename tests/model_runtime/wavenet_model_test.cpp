/*
 * Tests WaveNet models loaded from fixture files through the DSP factory: weight-count checks,
 * agreement with reference outputs, output that does not depend on block size, processing without
 * allocation, the fused kernel against the general layers on each instruction set, the head scale
 * taken from the last weight, constructor shape checks, single-use configs, warm-up lengths, and
 * edge inputs. Each model is reset with a sample rate and a maximum block size before
 * wavenet_test::run feeds it a signal in blocks, optionally in place.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AllocationCounter.h"
#include "InstructionSets.h"
#include "loader/model_file.h"
#include "wavenet/fused_layer_stack.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"
#include "wavenet_test_support.h"

namespace
{
using neural::wavenet::WaveNet;
using nlohmann::json;
using wavenet_test::Signal;

// Every fixture named here has reference input and output signals, used by
// MatchesTheReferenceImplementation.
const std::vector<std::string> kFixtures{
    "profile", "gated",           "blended",       "legacy_gated",
    "film",    "two_arrays_head", "condition_dsp", "two_plain_arrays"};

// Loading through the factory runs the file-level checks, such as the weight-count messages tested
// below.
std::unique_ptr<neural::DSP> load(const json& file)
{
    return neural::create_dsp(file);
}

// A reference dynamic_cast throws std::bad_cast if the model is not a WaveNet.
WaveNet& as_wavenet(neural::DSP& model)
{
    return dynamic_cast<WaveNet&>(model);
}

TEST(WaveNetModel, ProfileArchitectureLoadsWithItsWarmUpAndWeightCount)
{
    json file = wavenet_test::fixture_model("profile");
    // The profile file holds exactly the 1871 weights the model assigns, and the last of them is
    // the head scale.
    ASSERT_EQ(file["weights"].size(), 1871u);
    auto model = load(file);
    EXPECT_EQ(model->get_in_channels(), 1);
    EXPECT_EQ(model->get_out_channels(), 1);
    EXPECT_EQ(model->prewarm_samples(), 6347);
    EXPECT_EQ(as_wavenet(*model).get_head_scale(), file["weights"].back().get<float>());
    // By default the profile's layer array takes the fused kernel.
    EXPECT_TRUE(as_wavenet(*model).get_layer_arrays()[0].uses_fused_kernel());

    // One extra weight is reported as assigned against provided, while a short list (below) gets a
    // different message that gives only the provided count.
    json longer = file;
    longer["weights"].push_back(0.25);
    EXPECT_EQ(wavenet_test::message_of<std::runtime_error>([&] { load(longer); }),
              "Weight mismatch: assigned 1871 weights, but 1872 were provided.");
    json shorter = file;
    shorter["weights"].erase(shorter["weights"].size() - 1);
    EXPECT_EQ(wavenet_test::message_of<std::runtime_error>([&] { load(shorter); }),
              "Weight mismatch: provided 1870 weights, but the model expects more.");
    shorter["weights"] = json::array();
    EXPECT_EQ(wavenet_test::message_of<std::runtime_error>([&] { load(shorter); }),
              "Weight mismatch: provided 0 weights, but the model expects more.");
}

// The fixtures were written by an independent PyTorch implementation
// (tools/reference) for a model pre-warmed on silence.
TEST(WaveNetModel, MatchesTheReferenceImplementation)
{
    for (const auto& name : kFixtures)
    {
        auto model = load(wavenet_test::fixture_model(name));
        const auto signals = wavenet_test::fixture_signals(name);
        // The maximum block of 4096 lets run process the fixture input in blocks of 4096.
        model->reset(48000.0, 4096);
        const Signal output = wavenet_test::run(*model, signals.input, 4096, false);
        EXPECT_LT(wavenet_test::relative_rms_error(output, signals.expected), 1e-5) << name;
    }
}

// Any block size, in place or not, gives what one long block gives.
TEST(WaveNetModel, OutputDoesNotDependOnTheBlockSize)
{
    // Output from one 9000-frame block is the baseline for every block size, both in place and out
    // of place.
    for (const auto& name :
         {"profile", "film", "two_arrays_head", "condition_dsp", "blended", "two_plain_arrays"})
    {
        auto model = load(wavenet_test::fixture_model(name));
        const Signal input = wavenet_test::test_signal(model->get_in_channels(), 9000);
        model->reset(48000.0, 9000);
        const Signal whole = wavenet_test::run(*model, input, 9000, false);
        for (int block : {1, 7, 64, 256, 4096})
            for (bool in_place : {false, true})
            {
                // Each run starts from a fresh reset so that no state carries over from the
                // previous run, and the maximum block size matches the block used.
                model->reset(48000.0, block);
                const Signal blocks = wavenet_test::run(*model, input, block, in_place);
                EXPECT_LT(wavenet_test::relative_rms_error(blocks, whole), 1e-6)
                    << name << " block " << block << (in_place ? " in place" : "");
            }
        // Blocks longer than prepared for are run in prepared-size pieces.
        model->reset(48000.0, 100);
        // Prepared for 100 frames but given blocks of 1000 in place, the output must still match
        // the baseline.
        EXPECT_LT(
            wavenet_test::relative_rms_error(wavenet_test::run(*model, input, 1000, true), whole),
            1e-6)
            << name << " oversized blocks";
    }
}

TEST(WaveNetModel, ProcessAllocatesNothing)
{
    // Where counting is unavailable the test is skipped rather than passed.
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    for (const auto& name : kFixtures)
    {
        auto model = load(wavenet_test::fixture_model(name));
        model->reset(48000.0, 256);
        // Input and output share the same pointers, so the buffer needs as many channels as the
        // larger of the input and output counts.
        Signal buffers = wavenet_test::test_signal(
            std::max(model->get_in_channels(), model->get_out_channels()), 256);
        std::vector<double*> pointers;
        for (auto& channel : buffers)
            pointers.push_back(channel.data());
        // Only allocations made while the counter is in scope are counted: those in process, after
        // reset has prepared the model.
        testing_support::ScopedAllocationCounter counter;
        // All of these sizes are within the 256 frames prepared, including single-frame and
        // partial blocks.
        for (int n : {256, 1, 100, 256})
            model->process(pointers.data(), pointers.data(), n);
        EXPECT_EQ(counter.allocations(), 0u) << name;
    }
}

namespace
{
// A model's fused stacks run the instruction set chosen when it is built.
void check_fused_kernel_against_general_path(const std::string& isa)
{
    for (const auto& name : {"profile", "two_plain_arrays", "legacy_gated"})
    {
        auto model = load(wavenet_test::fixture_model(name));
        auto& arrays = as_wavenet(*model).get_layer_arrays();
        const Signal input = wavenet_test::test_signal(1, 3000);
        // The general path is run first with the fused kernel off, then the same model is
        // re-enabled and reset so that no state from the first run leaks into the second.
        for (auto& array : arrays)
            array.set_fused_kernel_enabled(false);
        model->reset(48000.0, 512);
        const Signal general = wavenet_test::run(*model, input, 300, false);
        for (auto& array : arrays)
            array.set_fused_kernel_enabled(true);
        if (std::string(name) == "legacy_gated")
        {
            // legacy_gated only checks that the fused kernel is not taken, then moves on without
            // comparing outputs.
            EXPECT_FALSE(arrays[0].uses_fused_kernel()); // gated layers have no fused form
            continue;
        }
        for (auto& array : arrays)
        {
            ASSERT_TRUE(array.uses_fused_kernel()) << name;
            // The kernel's instruction set must be the one under test, since the model is loaded
            // inside the callback.
            EXPECT_STREQ(neural::instruction_set_name(array.get_fused_kernel()->instruction_set()),
                         isa.c_str());
        }
        model->reset(48000.0, 512);
        const Signal fused = wavenet_test::run(*model, input, 300, false);
        EXPECT_LT(wavenet_test::relative_rms_error(fused, general), 1e-6) << name;
    }
}
} // namespace

// The fused kernel for the profiles' shape computes what the general layers
// compute, on every instruction set this machine has.
TEST(WaveNetModel, FusedKernelMatchesTheGeneralPath)
{
    // on_every_instruction_set calls the check once for each instruction set available, passing
    // its name.
    test_support::on_every_instruction_set([](const std::string& isa)
                                           { check_fused_kernel_against_general_path(isa); });
}

// A model without condition model or post-stack head outputs head_scale times
// the last head output; doubling the scale weight doubles the output.
TEST(WaveNetModel, HeadScaleComesFromTheLastWeight)
{
    json file = wavenet_test::fixture_model("gated");
    auto model = load(file);
    // Only the last weight is doubled, so every output sample of the second model should be twice
    // the first model's.
    file["weights"].back() = 2.0 * file["weights"].back().get<double>();
    file["config"]["head_scale"] = 123.0; // always replaced by the weight
    auto doubled = load(file);
    const Signal input = wavenet_test::test_signal(1, 500);
    model->reset(48000.0, 128);
    doubled->reset(48000.0, 128);
    Signal expected = wavenet_test::run(*model, input, 128, false);
    for (auto& x : expected[0])
        x *= 2.0;
    EXPECT_LT(
        wavenet_test::relative_rms_error(wavenet_test::run(*doubled, input, 128, false), expected),
        1e-6);
}

// Builds a one-layer array with ReLU activations, bias on, layer1x1 with groups 1, and every FiLM
// off; the integer arguments set the shapes under test.
neural::wavenet::LayerArrayParams layer_array(int input_size, int condition_size, int channels,
                                              int bottleneck, int head_size,
                                              neural::GatingMode mode = neural::GatingMode::none,
                                              bool layer1x1 = true,
                                              neural::Head1x1Params head1x1 = {false, 1, 1})
{
    neural::activations::ActivationConfig relu{};
    relu.type = neural::activations::ActivationType::ReLU;
    const neural::FiLMParams off{};
    return neural::wavenet::LayerArrayParams(
        input_size, condition_size, head_size, 1, 1, channels, bottleneck, {2}, {1}, {relu}, {mode},
        true, 1, 1, {layer1x1, 1}, head1x1, {relu}, off, off, off, off, off, off, off, off);
}

// Builds a WaveNet directly with head scale 1 and 100000 weights, so each case here expects a
// shape message rather than a weight-count one, and returns the message of whatever it throws.
std::string construction_error(int in_channels,
                               const std::vector<neural::wavenet::LayerArrayParams>& arrays,
                               bool with_head = false,
                               std::optional<neural::wavenet::PostStackHeadConfig> head = {},
                               std::unique_ptr<neural::DSP> condition = nullptr)
{
    return wavenet_test::message_of<std::exception>(
        [&]
        {
            WaveNet(in_channels, arrays, 1.0f, with_head, head, std::vector<float>(100000, 0.1f),
                    std::move(condition), 48000.0);
        });
}

TEST(WaveNetModel, ConstructionChecksShapes)
{
    using neural::GatingMode;
    EXPECT_EQ(construction_error(1, {}), "WaveNet requires at least one layer array");
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 1)}, true),
              "WaveNet: with_head is true but head configuration is missing");
    neural::wavenet::PostStackHeadConfig head;
    head.in_channels = 1;
    head.channels = 2;
    head.out_channels = 1;
    head.kernel_sizes = {1};
    head.activation_config.type = neural::activations::ActivationType::ReLU;
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 1)}, false, head),
              "WaveNet: head configuration provided but with_head is false");
    head.in_channels = 3;
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 1)}, true, head),
              "WaveNet head in_channels (3) must match last layer array head_size (1)");
    head.in_channels = 1;
    head.kernel_sizes = {2, 0};
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 1)}, true, head),
              "WaveNet Head: kernel_sizes entries must be >= 1");

    // Array 0 has head_size 4, but array 1 has 8 channels.
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 4), layer_array(2, 1, 8, 4, 1)}),
              "channels of layer 1 (8) doesn't match head_size of preceding layer (4!\n");
    // With layer1x1 off, bottleneck 8 cannot differ from channels 16.
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 16, 8, 1, GatingMode::none, false)}),
              "When layer1x1.active is false, bottleneck (8) must equal channels (16)");
    // A gated layer with bottleneck 0 fails in GatingActivation.
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 0, 1, GatingMode::gated)}),
              "GatingActivation: number of input channels must be positive");

    // This condition model outputs 2 channels, but condition_size is 1.
    auto condition = load(wavenet_test::fixture_model("two_arrays_head")); // 1 in, 2 out
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 1)}, false, {}, std::move(condition)),
              "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n");
    condition = load(wavenet_test::fixture_model("film")); // 2 in
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 1)}, false, {}, std::move(condition)),
              "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n");

    // Shapes that would otherwise be read out of bounds while processing.
    EXPECT_EQ(construction_error(1, {layer_array(2, 1, 2, 2, 1)}),
              "WaveNet layer array 0: input_size (2) must be 1, the model's input channels");
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 2), layer_array(3, 1, 2, 2, 1)}),
              "WaveNet layer array 1: input_size (3) must be 2, the channels of the preceding "
              "layer array");
    EXPECT_EQ(construction_error(1, {layer_array(1, 2, 2, 2, 1)}),
              "WaveNet layer array 0: condition_size (2) must be 1, the rows of the condition "
              "signal");
    // With head1x1 off, array 1's head input is its bottleneck of 3, which must equal array 0's
    // head_size of 2.
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 2, 2, 2), layer_array(2, 1, 2, 3, 1)}),
              "WaveNet layer array 1: its head input (3 rows: head1x1.out_channels, or "
              "bottleneck without head1x1) must match the head_size of the preceding layer "
              "array (2)");
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 0, 0, 1)}),
              "WaveNet layer array 0: channels (0) must be between 1 and 16384");
    // Refused before anything is allocated.
    EXPECT_EQ(construction_error(1, {layer_array(1, 1, 8000, 8000, 1)}),
              "WaveNet layer array 0: the layer array plans 2966 MiB of memory, above the budget "
              "of 512 MiB for one model file");
}

TEST(WaveNetModel, ConfigurationCreatesOnce)
{
    const json file = wavenet_test::fixture_model("condition_dsp");
    // The config is parsed once from the fixture's config section, and its create is then called
    // twice with the same weights.
    auto config = neural::parse_wavenet_config(file["config"], 48000.0);
    const auto weights = file["weights"].get<std::vector<float>>();
    auto model = config->create(weights, 48000.0);
    EXPECT_TRUE(as_wavenet(*model).has_condition_dsp());
    // A second create on the same parsed config throws runtime_error.
    EXPECT_THROW(config->create(weights, 48000.0), std::runtime_error);
}

TEST(WaveNetModel, WarmUpCountsConditionModelAndPostStackHead)
{
    // Condition model: 1 + kernel 3 at dilations 1 and 3 + head kernel 2 = 10;
    // outer layers: kernel 2 at dilations 1 and 2, head kernel 2: 4 more.
    EXPECT_EQ(load(wavenet_test::fixture_model("condition_dsp"))->prewarm_samples(), 14);
    // 1 + (1 + 2 + 4 + 1) + (4 + 2) + post-stack head kernels [3, 1]: 2 more.
    EXPECT_EQ(load(wavenet_test::fixture_model("two_arrays_head"))->prewarm_samples(), 17);
}
} // namespace

namespace
{
// Outside the calling contract, but answered safely: a block before the
// first reset is silence, an empty block writes nothing.
TEST(WaveNetModel, UnpreparedOrEmptyBlocksAreHarmless)
{
    // No reset is called before these blocks.
    auto model = load(wavenet_test::fixture_model("gated"));
    std::vector<double> buffer(32, 0.5);
    double* pointer = buffer.data();
    // A zero-frame block leaves the buffer untouched.
    model->process(&pointer, &pointer, 0);
    EXPECT_EQ(buffer[0], 0.5);
    // Before any reset, 32 frames processed in place come out as silence.
    model->process(&pointer, &pointer, 32);
    EXPECT_EQ(buffer, std::vector<double>(32, 0.0));
}
} // namespace

namespace
{
// A dilation of 0 puts every tap on the current frame; a negative one would
// read the future and is refused.
TEST(WaveNetModel, DilationZeroRunsAndNegativeIsRefused)
{
    json file = wavenet_test::fixture_model("legacy_gated");
    // Dilation 0 builds and runs, and the last output sample is finite.
    file["config"]["layers"][0]["dilations"] = {0, 2};
    auto model = load(file);
    model->reset(48000.0, 64);
    const Signal output = wavenet_test::run(*model, wavenet_test::test_signal(1, 200), 64, true);
    EXPECT_TRUE(std::isfinite(output[0][199]));
    // A negative dilation is refused while loading, with the allowed range in the message.
    file["config"]["layers"][0]["dilations"] = {-1, 2};
    EXPECT_EQ(wavenet_test::message_of<std::runtime_error>([&] { load(file); }),
              "WaveNet layer array 0: dilation (-1) must be between 0 and 1048576");
}
} // namespace
