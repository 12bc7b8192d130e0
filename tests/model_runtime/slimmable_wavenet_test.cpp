// The slimmable WaveNet: channel choice and breakpoints, slicing against an
// independent PyTorch reference (tools/reference/slimmable.py), the checks
// and their messages, and the hand-over of a staged model to the next block.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "slimmable_test_support.h"
#include "slimmable_wavenet/slicing.h"
#include "wavenet/wavenet.h"

namespace
{
using namespace slimmable_test;
using neural::slimmable_wavenet::slice_layer_array_params;
using neural::slimmable_wavenet::slice_weights;
using wavenet_test::Signal;

// Each name has a model file and a ".sizes.json" reference under "slimmable/".
const char* const kFixtures[] = {"gated_film", "head1x1", "two_arrays", "second_only"};

// The refusal test compares against "no exception", which this helper must yield when the action
// throws nothing.
std::string runtime_error_of(const std::function<void()>& action)
{
    return wavenet_test::message_of<std::runtime_error>(action);
}

// The fixture's reduced model and its reference output, for every size the
// reference tool chose (each channel choice, and sizes just below each
// breakpoint).
TEST(SlimmableWavenet, EverySizeEqualsTheIndependentlySlicedReference)
{
    for (const char* name : kFixtures)
    {
        SCOPED_TRACE(name);
        const json full_file = wavenet_test::load_json(std::string("slimmable/") + name + ".json");
        const json sizes =
            wavenet_test::load_json(std::string("slimmable/") + name + ".sizes.json");
        auto slim = build_slimmable(full_file);
        ASSERT_NE(slim, nullptr);
        // Breakpoints are compared as exact doubles against the reference tool's list.
        EXPECT_EQ(slim->get_size_breakpoints(), sizes.at("breakpoints").get<std::vector<double>>());
        const Signal input = sizes.at("input").get<Signal>();

        for (const json& entry : sizes.at("sizes"))
        {
            const double size = entry.at("size").get<double>();
            SCOPED_TRACE("size " + std::to_string(size));
            const auto counts = entry.at("counts").get<std::vector<int>>();
            // ASSERT because the slicing and playback below would be meaningless with the wrong
            // counts.
            ASSERT_EQ(slim->channels_for_size(size), counts);

            // The sliced list is exactly the reference's, so it has exactly
            // the length the reduced WaveNet consumes and ends with the scale.
            const std::vector<float> sliced =
                slice_weights(slim->get_layer_array_params(), slim->get_full_weights(), counts);
            const auto reference_weights =
                entry.at("model").at("weights").get<std::vector<float>>();
            // Exact float equality holds because slicing only selects weights and does no
            // arithmetic.
            EXPECT_EQ(sliced, reference_weights);
            // The last weight is the head scale, which slicing keeps unchanged at the end.
            EXPECT_EQ(sliced.back(), slim->get_full_weights().back());
            // A plain WaveNet built from the sliced parameters must accept the sliced list, so its
            // length matches what the reduced layout consumes.
            EXPECT_NO_THROW(neural::wavenet::WaveNet(
                1, slice_layer_array_params(slim->get_layer_array_params(), counts), 1.0f, false,
                std::nullopt, sliced, nullptr, 48000.0));

            // The slimmable model at this size plays what a plain WaveNet
            // built from the reference's reduced file plays.
            auto plain = neural::create_dsp(entry.at("model"));
            // Setting the size before reset lets the staged model be adopted by the first block,
            // so both models start from a freshly reset state.
            slim->set_slimmable_size(size);
            slim->reset(48000.0, 64);
            plain->reset(48000.0, 64);
            const Signal slim_out = wavenet_test::run(*slim, input, 64, false);
            const Signal plain_out = wavenet_test::run(*plain, input, 64, false);
            EXPECT_EQ(slim->get_active_channels(), counts);
            // Zero difference is required because both paths run the same C++ arithmetic on the
            // same weights.
            EXPECT_EQ(max_difference(slim_out, plain_out), 0.0);
            // The PyTorch output can differ by rounding, so only a relative RMS bound is checked.
            EXPECT_LT(wavenet_test::relative_rms_error(slim_out, entry.at("output").get<Signal>()),
                      1e-5);
        }
    }
}

TEST(SlimmableWavenet, ChannelChoiceAndBreakpoints)
{
    // One array of 8 channels whose allowed counts are 2, 4 and 8.
    auto single = build_slimmable(model_file(config_of({[]
                                                        {
                                                            json a = layer_array(8);
                                                            a["slimmable"] = slim({2, 4, 8});
                                                            return a;
                                                        }()})));
    ASSERT_NE(single, nullptr);
    // Three allowed counts split 0..1 into thirds: 0.3 is below 1/3 and gets 2, 0.5 lies between
    // 1/3 and 2/3 and gets 4, 0.7 gets 8; a NaN size gets the smallest count.
    const struct
    {
        double size;
        int count;
    } cases[] = {{0.0, 2}, {0.3, 2},
                 {0.5, 4}, {0.7, 8},
                 {1.0, 8}, {-0.5, 2}, // outside 0..1: held to the nearest end
                 {1.5, 8}, {std::numeric_limits<double>::quiet_NaN(), 2}};
    for (const auto& c : cases)
        EXPECT_EQ(single->channels_for_size(c.size), std::vector<int>{c.count}) << c.size;
    EXPECT_EQ(single->get_size_breakpoints(), (std::vector<double>{1.0 / 3.0, 2.0 / 3.0}));

    // Lists of 2 and 4 entries: 0.5 appears once. An array without a list
    // keeps its full count at every size.
    json first = layer_array(4, 1, 4);
    // The first array's head size 4 matches the second array's input size 4, and the second
    // array's head feeds the third.
    first["slimmable"] = slim({2, 4});
    json second = layer_array(4, 4, 4);
    second["slimmable"] = slim({1, 2, 3, 4});
    json third = layer_array(4, 4, 1);
    auto multi = build_slimmable(model_file(config_of({first, second, third})));
    ASSERT_NE(multi, nullptr);
    // Two entries give a breakpoint of 0.5, four entries give 0.25, 0.5 and 0.75; the merged list
    // keeps 0.5 once.
    EXPECT_EQ(multi->get_size_breakpoints(), (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(multi->channels_for_size(0.0), (std::vector<int>{2, 1, 4}));
    // At 0.6 the two-entry list is in its upper half (4), the four-entry list is in [0.5, 0.75)
    // and takes its third entry (3), and the third array stays at its full 4.
    EXPECT_EQ(multi->channels_for_size(0.6), (std::vector<int>{4, 3, 4}));

    // Without "kwargs" every count from 1 to the channels is allowed.
    json defaults = layer_array(3);
    // With no list, a 3-channel array allows 1, 2 and 3, split into thirds like an explicit list.
    defaults["slimmable"] = slim();
    auto listed = build_slimmable(model_file(config_of({defaults})));
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->channels_for_size(0.0), std::vector<int>{1});
    EXPECT_EQ(listed->channels_for_size(0.5), std::vector<int>{2});
    EXPECT_EQ(listed->channels_for_size(0.9), std::vector<int>{3});
}

TEST(SlimmableWavenet, ConfigurationAndConstructionMessages)
{
    // Builds a file of one array with the given channel count and allowed list.
    auto with_list = [](json allowed, int channels = 8)
    {
        json a = layer_array(channels);
        a["slimmable"] = slim(std::move(allowed));
        return model_file(config_of({a}));
    };
    json all_null = model_file(config_of({layer_array(4)}));
    // A null "slimmable" counts as no list, which leaves no array able to shrink.
    all_null["config"]["layers"][0]["slimmable"] = nullptr;
    json post_head = with_list({2, 8});
    // A post-stack "head" block is refused at construction.
    post_head["config"]["head"] = {
        {"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "ReLU"}};
    json odd_method = with_list({2, 8});
    odd_method["config"]["layers"][0]["slimmable"]["method"] = "prune";
    json odd_method_wavenet = odd_method;
    // Under the "WaveNet" architecture an unknown slimmable method still gets the SlimmableWavenet
    // message.
    odd_method_wavenet["architecture"] = "WaveNet";
    json empty_method = with_list({2, 8});
    empty_method["config"]["layers"][0]["slimmable"]["method"] = "";
    json no_method = with_list({2, 8});
    // An absent method produces the same message as an empty one.
    no_method["config"]["layers"][0]["slimmable"].erase("method");

    // Repeated and descending lists share one message, so the list must rise strictly.
    const std::string sorted = "SlimmableWavenet: allowed_channels must be sorted ascending";
    const struct
    {
        const char* name;
        json file;
        std::string message;
    } cases[] = {
        {"repeated entry", with_list({4, 4, 8}), sorted},
        {"descending", with_list({8, 4}), sorted},
        {"last not full", with_list({2, 4}),
         "SlimmableWavenet: last allowed_channels entry must equal the full channel count for "
         "that array"},
        {"zero channels", with_list({0, 8}),
         "SlimmableWavenet: allowed_channels entries must be >= 1"},
        {"no list", all_null,
         "SlimmableWavenet: at least one layer array must have allowed_channels"},
        {"post-stack head", post_head, "SlimmableWavenet: post-stack head is not supported"},
        {"unknown method", odd_method, "SlimmableWavenet: unsupported slimmable method 'prune'"},
        {"unknown method, WaveNet", odd_method_wavenet,
         "SlimmableWavenet: unsupported slimmable method 'prune'"},
        {"empty method", empty_method, "SlimmableWavenet: unsupported slimmable method ''"},
        {"absent method", no_method, "SlimmableWavenet: unsupported slimmable method ''"},
    };
    // create_dsp looks architectures up in the registry, so the built-in set must be registered
    // first.
    neural::ensure_builtin_architectures_registered();
    for (const auto& c : cases)
        EXPECT_EQ(runtime_error_of([&] { neural::create_dsp(c.file); }), c.message) << c.name;

    // The same empty method under "WaveNet" is a plain WaveNet.
    empty_method["architecture"] = "WaveNet";
    // Unlike under "SlimmableWavenet", an empty method under "WaveNet" builds a plain WaveNet.
    auto plain = neural::create_dsp(empty_method);
    EXPECT_NE(dynamic_cast<neural::wavenet::WaveNet*>(plain.get()), nullptr);

    // A boolean entry fails in the JSON library's conversion, so a json::type_error is caught here
    // rather than a std::runtime_error.
    json not_number = with_list({2, true, 8});
    try
    {
        neural::create_dsp(not_number);
        ADD_FAILURE() << "an allowed count that is not a number was accepted";
    }
    catch (const json::type_error& error)
    {
        EXPECT_EQ(error.id, 302);
    }

    // A default list for a hostile channel count is refused before it is
    // made (the weights are never reached).
    json huge = {{"version", "0.7.0"},
                 {"architecture", "SlimmableWavenet"},
                 {"config", config_of({layer_array(2000000000)})},
                 {"weights", json::array()}};
    // The default list for this count would have two billion entries; the count is checked before
    // the list is built and before the empty weights are read.
    huge["config"]["layers"][0]["slimmable"] = slim();
    EXPECT_EQ(runtime_error_of([&] { neural::create_dsp(huge); }),
              "SlimmableWavenet: channels (2000000000) too large to slim");

    // One allowed list per layer array.
    const auto params = neural::wavenet_config_from_json(config_of({layer_array(2)}), 48000.0);
    EXPECT_EQ(runtime_error_of(
                  [&]
                  {
                      // Two allowed lists for one layer array are refused by the constructor
                      // itself.
                      SlimmableWavenet(params.layer_array_params, {{1, 2}, {1, 2}}, 1, 0.5f, false,
                                       nullptr, std::vector<float>(1, 0.5f), 48000.0);
                  }),
              "SlimmableWavenet: per_array_allowed_channels size must match number of layer "
              "arrays");
}

TEST(SlimmableWavenet, ConfigMayBeWrappedInModel)
{
    json a = layer_array(4);
    a["slimmable"] = slim({2, 4});
    json file = model_file(config_of({a}));
    // The config is moved under a "model" key; the loader must unwrap it.
    file["config"] = {{"model", file["config"]}};
    auto slim_model = build_slimmable(file);
    ASSERT_NE(slim_model, nullptr);
    // A freshly built model runs at the full count.
    EXPECT_EQ(slim_model->get_active_channels(), std::vector<int>{4});
}

// Layouts the slicing cannot cut construct at full size and refuse to shrink;
// the running model is then untouched.
TEST(SlimmableWavenet, ShrinkingRefusesLayoutsItCannotCut)
{
    // Builds one array with allowed counts {2, 4}, matching input, condition and model input
    // channels, and one key replaced.
    auto variant = [](const char* key, json value, int in_channels = 1)
    {
        json a = layer_array(4);
        a["slimmable"] = slim({2, 4});
        a["input_size"] = in_channels;
        a["condition_size"] = in_channels;
        a[key] = std::move(value);
        json config = config_of({a});
        config["in_channels"] = in_channels;
        return model_file(config);
    };
    // The second array has no list, but its input size follows the first array's count, so it
    // still changes when the first shrinks.
    json unchanged_config = config_of({layer_array(4, 1, 4), layer_array(4, 4)});
    unchanged_config["layers"][0]["slimmable"] = slim({2, 4});
    unchanged_config["layers"][1]["groups_input"] = 2;
    const json unchanged_array = model_file(unchanged_config);

    const struct
    {
        const char* name;
        json file;
        std::string message;
    } cases[] = {
        {"head kernel 16",
         variant("head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}),
         "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > "
         "1 is not implemented)"},
        {"groups_input", variant("groups_input", 2),
         "SlimmableWavenet: groups_input > 1 not supported"},
        {"groups_input of an unchanged array", unchanged_array,
         "SlimmableWavenet: groups_input > 1 not supported"},
        {"groups_input_mixin", variant("groups_input_mixin", 2, 2),
         "SlimmableWavenet: groups_input_mixin > 1 not supported"},
        {"layer1x1 groups", variant("layer1x1", {{"active", true}, {"groups", 2}}),
         "SlimmableWavenet: layer1x1 groups > 1 not supported"},
        {"head1x1 ungrouped",
         variant("head1x1", {{"active", true}, {"out_channels", 1}, {"groups", 1}}), ""},
        {"grouped FiLM that shrinks", variant("conv_post_film", {{"groups", 2}}, 2),
         "SlimmableWavenet: conv_post_film groups > 1 not supported when the layer array shrinks"},
        {"grouped FiLM copied whole", variant("input_mixin_pre_film", {{"groups", 2}}, 2), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = build_slimmable(c.file);
        // Every layout must build at full size; only shrinking may fail.
        ASSERT_NE(model, nullptr) << c.name << ": the full size must construct";
        neural::DSP* full = model->get_active_model();
        // An empty expected message means shrinking must succeed.
        EXPECT_EQ(runtime_error_of([&] { model->set_slimmable_size(0.0); }),
                  c.message.empty() ? "no exception" : c.message)
            << c.name;
        if (!c.message.empty())
        {
            // After a refusal the active model, the full counts and the empty pending slot must
            // all be unchanged.
            EXPECT_EQ(model->get_active_model(), full) << c.name;
            EXPECT_EQ(model->get_active_channels(), model->channels_for_size(1.0)) << c.name;
            EXPECT_EQ(model->get_pending_model(), nullptr) << c.name;
        }
    }

    // A head1x1 of two groups (kept apart: its two outputs need their own
    // table-free setup).
    json grouped_head1x1 =
        variant("head1x1", {{"active", true}, {"out_channels", 2}, {"groups", 2}});
    // This layout also builds at full size and is refused only when shrinking.
    auto model = build_slimmable(grouped_head1x1);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(runtime_error_of([&] { model->set_slimmable_size(0.0); }),
              "SlimmableWavenet: head1x1 groups > 1 not supported");
}

TEST(SlimmableWavenet, SlicedParameters)
{
    json wide = layer_array(8);
    // With layer1x1 active, a bottleneck of 4 out of 8 channels scales with the count.
    wide["bottleneck"] = 4;
    json no_layer1x1 = layer_array(8);
    no_layer1x1["layer1x1"] = {{"active", false}, {"groups", 1}};
    const auto with_1x1 = neural::wavenet_config_from_json(config_of({wide}), 48000.0);
    const auto without = neural::wavenet_config_from_json(config_of({no_layer1x1}), 48000.0);
    const struct
    {
        int count;
        int with_layer1x1;
        int without_layer1x1;
    } bottlenecks[] = {{8, 4, 8}, {4, 2, 4}, {2, 1, 2}, {1, 1, 1}};
    for (const auto& b : bottlenecks)
    {
        EXPECT_EQ(slice_layer_array_params(with_1x1.layer_array_params, {b.count})[0].bottleneck,
                  b.with_layer1x1)
            << b.count;
        EXPECT_EQ(slice_layer_array_params(without.layer_array_params, {b.count})[0].bottleneck,
                  b.without_layer1x1)
            << b.count;
    }

    // Two arrays of 16 and 8 channels cut to 8 and 4: the first head follows
    // the second count, the second input the first count.
    const auto two = neural::wavenet_config_from_json(
        config_of({layer_array(16, 1, 8), layer_array(8, 16, 1)}), 48000.0);
    // An array's head size follows the next array's count and its input size follows the previous
    // array's count: 8 channels into a head of 4, and 4 channels with input 8.
    const auto sliced = slice_layer_array_params(two.layer_array_params, {8, 4});
    EXPECT_EQ(sliced[0].channels, 8);
    EXPECT_EQ(sliced[0].head_size, 4);
    EXPECT_EQ(sliced[0].input_size, 1);
    EXPECT_EQ(sliced[1].channels, 4);
    EXPECT_EQ(sliced[1].input_size, 8);
    EXPECT_EQ(sliced[1].head_size, 1);
}

// Each test starts from the two_arrays fixture at full size, with its reference sizes and input
// loaded.
class SlimmableHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const json full_file = wavenet_test::load_json("slimmable/two_arrays.json");
        sizes = wavenet_test::load_json("slimmable/two_arrays.sizes.json");
        model = build_slimmable(full_file);
        ASSERT_NE(model, nullptr);
        input = sizes.at("input").get<Signal>();
    }

    // The reference tool's reduced model file for the first size entry with
    // these counts.
    json reduced_file(const std::vector<int>& counts) const
    {
        // Returns the first reference model with exactly these counts and throws if none exists,
        // so a renamed fixture fails loudly.
        for (const json& entry : sizes.at("sizes"))
            if (entry.at("counts").get<std::vector<int>>() == counts)
                return entry.at("model");
        throw std::runtime_error("no fixture entry for these counts");
    }

    json sizes;
    std::unique_ptr<SlimmableWavenet> model;
    Signal input;
};

TEST_F(SlimmableHandOver, FirstBlockAfterAStagedChangeRunsTheNewModel)
{
    // Blocks of 32 samples, matching the buffer size passed to reset.
    model->reset(48000.0, 32);
    wavenet_test::run(*model, input, 32, false); // full size, running

    model->set_slimmable_size(0.0);
    // Holding a shared_ptr keeps the staged model's address valid for comparison after the
    // hand-over.
    const std::shared_ptr<neural::DSP> staged = model->get_pending_model();
    ASSERT_NE(staged, nullptr);
    // A staged model already has a sample rate, so the first block after the hand-over needs no
    // preparation.
    EXPECT_TRUE(staged->has_current_sample_rate()) << "staged models are prepared when built";

    auto plain = neural::create_dsp(reduced_file({2, 2}));
    plain->reset(48000.0, 32);
    // Only one block of input is used, so the comparison covers just the first block after the
    // change.
    const Signal first_block = {std::vector<double>(input[0].begin(), input[0].begin() + 32)};
    const Signal slim_out = wavenet_test::run(*model, first_block, 32, false);
    const Signal plain_out = wavenet_test::run(*plain, first_block, 32, false);
    // After that one block the staged model is active and the pending slot is empty.
    EXPECT_EQ(model->get_active_model(), staged.get());
    EXPECT_EQ(model->get_pending_model(), nullptr);
    EXPECT_EQ(max_difference(slim_out, plain_out), 0.0);
}

TEST_F(SlimmableHandOver, ReturningToTheActiveSizeDropsTheStagedModel)
{
    neural::DSP* full = model->get_active_model();
    model->set_slimmable_size(0.0);
    EXPECT_NE(model->get_pending_model(), nullptr);
    // Returning to the counts of the active model clears the pending slot instead of staging
    // another model.
    model->set_slimmable_size(1.0);
    EXPECT_EQ(model->get_pending_model(), nullptr);
    wavenet_test::run(*model, input, 32, false);
    EXPECT_EQ(model->get_active_model(), full);
    // The fixture's full counts are 6 and 4.
    EXPECT_EQ(model->get_active_channels(), (std::vector<int>{6, 4}));

    // A size that maps to the staged counts builds nothing new.
    model->set_slimmable_size(0.0);
    const auto staged = model->get_pending_model();
    // Size 0.1 maps to the same counts as 0.0, so the pending model is kept rather than rebuilt.
    model->set_slimmable_size(0.1);
    EXPECT_EQ(model->get_pending_model(), staged);

    // Once the audio side has taken the small model, going back to full
    // builds a new full model (the old one is gone).
    model->reset(48000.0, 32);
    wavenet_test::run(*model, input, 32, false);
    EXPECT_EQ(model->get_active_channels(), (std::vector<int>{2, 2}));
    model->set_slimmable_size(1.0);
    // Going back to full size stages a new model instead of reusing the one that was freed.
    ASSERT_NE(model->get_pending_model(), nullptr);
    wavenet_test::run(*model, input, 32, false);
    EXPECT_EQ(model->get_active_channels(), (std::vector<int>{6, 4}));
}

// The pedal slot's order: shrink, switch pre-warming off, reset, pre-warm.
TEST_F(SlimmableHandOver, ResetAndPrewarmFlagReachTheStagedModel)
{
    model->set_slimmable_size(0.0);
    model->set_prewarm_on_reset(false);
    // The reset reaches both the active and the staged model, carrying the rate, the block size
    // and the pre-warm flag.
    model->reset(44100.0, 128);
    const auto staged = model->get_pending_model();
    ASSERT_NE(staged, nullptr);
    for (neural::DSP* m : {model->get_active_model(), staged.get()})
    {
        EXPECT_FALSE(m->get_prewarm_on_reset());
        EXPECT_EQ(m->get_current_sample_rate(), 44100.0);
        EXPECT_EQ(m->get_max_buffer_size(), 128);
    }
    // The wrapper passes rate and size on to the models it holds and keeps none of its own.
    EXPECT_FALSE(model->has_current_sample_rate()) << "the wrapper keeps no rate of its own";
    model->prewarm();

    // Models built after a reset get its rate and size.
    model->set_slimmable_size(0.6);
    // A model staged after the reset receives the reset's block size and rate.
    EXPECT_EQ(model->get_pending_model()->get_max_buffer_size(), 128);
    EXPECT_EQ(model->get_pending_model()->get_expected_sample_rate(), 44100.0);
}

TEST_F(SlimmableHandOver, BlocksAfterTheHandOverAllocateNothing)
{
    // Allocation counting is unavailable in sanitizer builds.
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    model->reset(48000.0, 32);
    model->set_slimmable_size(0.0);
    // The first block adopts the small model and frees the full one; any allocation this causes
    // happens before counting starts.
    wavenet_test::run(*model, input, 32, false); // adopts, and frees the full model
    std::vector<double> buffer(input[0].begin(), input[0].begin() + 32);
    double* channel = buffer.data();
    testing_support::ScopedAllocationCounter counter;
    // Blocks after the hand-over must not allocate, for the whole time the counter is in scope.
    for (int block = 0; block < 8; ++block)
        model->process(&channel, &channel, 32);
    EXPECT_EQ(counter.allocations(), 0u);
}
} // namespace
