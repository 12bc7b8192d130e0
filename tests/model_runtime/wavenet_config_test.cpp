/*
 * Tests how WaveNet configuration JSON becomes a WaveNetConfig: defaults and legacy forms,
 * per-layer array forms, the exact messages for rejected configs, the JSON library's own error ids
 * for wrong value kinds, the condition model's sample-rate check, and recognition of slimmable
 * configs. Every table case copies small_config() and applies one mutation, so each case differs
 * from a known valid config only by that mutation. Most tests call wavenet_config_from_json
 * through parse, while the error table and the slimmable test call parse_wavenet_config, the entry
 * that also handles the 'slimmable' key.
 */
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/activations.h"
#include "wavenet/slimmable_dispatch.h"
#include "wavenet/wavenet_config.h"
#include "wavenet_test_support.h"

namespace
{
using neural::GatingMode;
using neural::activations::ActivationType;
using nlohmann::json;

// A small valid config: one layer array of two layers in the legacy head form.
json small_config()
{
    // The legacy head form gives head_size and head_bias instead of a 'head' object; the layer
    // count comes from dilations, so [1, 2] makes two layers. Removing head_scale or head_bias
    // makes this config invalid, which the error tables rely on.
    return json::parse(R"({
        "layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "head_size": 1,
                     "head_bias": true, "kernel_size": 2, "dilations": [1, 2],
                     "activation": "ReLU"}],
        "head_scale": 0.5})");
}

// The rate is passed through as the WaveNet's expected sample rate; a condition model inside the
// config is checked against it.
neural::wavenet::WaveNetConfig parse(const json& config, double rate = 48000.0)
{
    return neural::wavenet_config_from_json(config, rate);
}

TEST(WaveNetConfig, ProfileConfigReadsAsTheBuiltInLayout)
{
    // The profile fixture's config section is parsed on its own, without building a model.
    const json file = wavenet_test::fixture_model("profile");
    const auto config = parse(file.at("config"));
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_FALSE(config.with_head);
    EXPECT_FALSE(config.head_config.has_value());
    EXPECT_EQ(config.condition_dsp, nullptr);
    ASSERT_EQ(config.layer_array_params.size(), 1u);
    const auto& p = config.layer_array_params[0];
    EXPECT_EQ(p.head_size, 1);
    EXPECT_EQ(p.head_dilation, 1);
    EXPECT_EQ(p.head_kernel_size, 16);
    EXPECT_TRUE(p.head_bias);
    EXPECT_EQ(p.channels, 3);
    EXPECT_EQ(p.bottleneck, 3);
    ASSERT_EQ(p.num_layers(), 23);
    // Spot checks into the per-layer arrays, whose entries differ from layer to layer in this
    // fixture.
    EXPECT_EQ(p.kernel_sizes[14], 15);
    EXPECT_EQ(p.dilations[15], 13);
    for (int i = 0; i < 23; ++i)
    {
        EXPECT_EQ(p.activation_configs[i].type, ActivationType::LeakyReLU);
        EXPECT_EQ(p.gating_modes[i], GatingMode::none);
        // With gating off, the secondary activation is left without a negative slope.
        EXPECT_FALSE(p.secondary_activation_configs[i].negative_slope.has_value());
    }
    // head1x1 is inactive but still carries out_channels 1 and groups 1, while layer1x1 is active
    // by default.
    EXPECT_FALSE(p.head1x1_params.active);
    EXPECT_EQ(p.head1x1_params.out_channels, 1);
    EXPECT_EQ(p.head1x1_params.groups, 1);
    EXPECT_TRUE(p.layer1x1_params.active);
    // All eight FiLM slots are inactive, yet each keeps shift true and groups 1 as its defaults.
    for (const auto* film : {&p.conv_pre_film_params, &p.conv_post_film_params,
                             &p.input_mixin_pre_film_params, &p.input_mixin_post_film_params,
                             &p.activation_pre_film_params, &p.activation_post_film_params,
                             &p.layer1x1_post_film_params, &p.head1x1_post_film_params})
    {
        EXPECT_FALSE(film->active);
        EXPECT_TRUE(film->shift);
        EXPECT_EQ(film->groups, 1);
    }
}

TEST(WaveNetConfig, DefaultsAndLegacyForms)
{
    json config = small_config();
    // A single kernel_size of 3 with three dilations expands to kernel_sizes {3, 3, 3}.
    config["layers"][0]["dilations"] = {1, 2, 4};
    config["layers"][0]["kernel_size"] = 3;
    // The legacy boolean 'gated' sets every layer to gated and fixes the secondary activation to
    // Sigmoid, so the 'ReLU' below is ignored.
    config["layers"][0]["gated"] = true;
    config["layers"][0]["secondary_activation"] = "ReLU"; // not read in the legacy form
    auto parsed = parse(config);
    const auto& p = parsed.layer_array_params[0];
    EXPECT_EQ(p.kernel_sizes, (std::vector<int>{3, 3, 3}));
    // With no bottleneck key it follows the layer width: 2 here, the same as channels.
    EXPECT_EQ(p.bottleneck, 2);
    EXPECT_EQ(p.head_kernel_size, 1);
    EXPECT_EQ(p.groups_input, 1);
    EXPECT_TRUE(p.layer1x1_params.active);
    // Here head1x1.out_channels is 2, matching the width of 2, while the profile fixture reported
    // 1.
    EXPECT_EQ(p.head1x1_params.out_channels, 2);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(p.gating_modes[i], GatingMode::gated);
        EXPECT_EQ(p.secondary_activation_configs[i].type, ActivationType::Sigmoid);
    }

    config = small_config();
    // The array forms give one gating mode and one secondary activation per layer, so layer 1
    // becomes gated with ReLU as its secondary activation.
    config["layers"][0]["gating_mode"] = {"none", "gated"};
    config["layers"][0]["secondary_activation"] = {"Tanh", "ReLU"};
    // An empty object turns the FiLM on with default shift true and groups 1, while false keeps it
    // off.
    config["layers"][0]["conv_post_film"] = json::object();
    config["layers"][0]["conv_pre_film"] = false;
    // A null in_channels is filled from the last layer's head_size, which is 1, as checked below.
    config["head"] = {{"in_channels", nullptr},
                      {"channels", 2},
                      {"out_channels", 1},
                      {"kernel_sizes", {3, 1}},
                      {"activation", "SiLU"}};
    parsed = parse(config);
    const auto& q = parsed.layer_array_params[0];
    EXPECT_EQ(q.gating_modes[1], GatingMode::gated);
    EXPECT_EQ(q.secondary_activation_configs[1].type, ActivationType::ReLU);
    EXPECT_FALSE(q.conv_pre_film_params.active);
    EXPECT_TRUE(q.conv_post_film_params.active);
    EXPECT_TRUE(q.conv_post_film_params.shift);
    EXPECT_EQ(q.conv_post_film_params.groups, 1);
    ASSERT_TRUE(parsed.with_head);
    EXPECT_EQ(parsed.head_config->in_channels, 1);
    EXPECT_EQ(parsed.head_config->kernel_sizes, (std::vector<int>{3, 1}));
}

// name labels a failing case, mutate edits the config copy in place, and message must equal what()
// exactly.
struct ConfigErrorCase
{
    const char* name;
    std::function<void(json&)> mutate;
    std::string message;
};

// Every case starts from small_config(); the message is matched exactly.
TEST(WaveNetConfig, RejectsInvalidConfigsWithTheirMessages)
{
    // Returns a reference into the copy, so each mutation edits the first layer array itself.
    auto layer = [](json& c) -> json& { return c["layers"][0]; };
    // The 'dilations empty' case fails in LayerArrayParams as empty kernel_sizes, because the
    // single kernel_size is expanded once per dilation.
    const std::vector<ConfigErrorCase> cases{
        {"empty layers", [](json& c) { c["layers"] = json::array(); },
         "WaveNet config requires at least one layer array"},
        {"null layers", [](json& c) { c["layers"] = nullptr; },
         "WaveNet config requires at least one layer array"},
        {"no layers", [](json& c) { c.erase("layers"); },
         "WaveNet config requires at least one layer array"},
        {"no head_scale", [](json& c) { c.erase("head_scale"); },
         "WaveNet config is missing 'head_scale'"},
        {"both kernel keys",
         [&](json& c) {
             // small_config() already has kernel_size, so adding kernel_sizes gives both keys.
             layer(c)["kernel_sizes"] = {2, 2};
         },
         "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        {"no kernel key", [&](json& c) { layer(c).erase("kernel_size"); },
         "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
        {"kernel_sizes not array",
         [&](json& c)
         {
             layer(c).erase("kernel_size");
             layer(c)["kernel_sizes"] = 3;
         },
         "Layer array 0: kernel_sizes must be an array"},
        {"kernel_sizes count",
         [&](json& c)
         {
             // Two kernel sizes against three dilations trips the count check, which names both
             // sizes.
             layer(c).erase("kernel_size");
             layer(c)["kernel_sizes"] = {3, 3};
             layer(c)["dilations"] = {1, 2, 4};
         },
         "Layer array 0: kernel_sizes array size (2) must match dilations size (3)"},
        {"activation count", [&](json& c) { layer(c)["activation"] = {"ReLU"}; },
         "Layer array 0: activation array size (1) must match dilations size (2)"},
        {"gating name", [&](json& c) { layer(c)["gating_mode"] = "Gated"; },
         "Invalid gating_mode: Gated"},
        {"gating name in array",
         [&](json& c) {
             // An invalid name inside an array is reported with the same message as a scalar one.
             layer(c)["gating_mode"] = {"none", "Gated"};
         },
         "Invalid gating_mode: Gated"},
        {"gating count", [&](json& c) { layer(c)["gating_mode"] = {"none"}; },
         "Layer array 0: gating_mode array size (1) must match dilations size (2)"},
        {"secondary too short",
         [&](json& c)
         {
             // A too-short secondary_activation array gets an 'at least' message, while a longer
             // one (next case) gets the exact-size message.
             layer(c)["gating_mode"] = {"none", "gated"};
             layer(c)["secondary_activation"] = {"Tanh"};
         },
         "Layer array 0: secondary_activation array size must be at least 2"},
        {"secondary count",
         [&](json& c)
         {
             layer(c)["gating_mode"] = {"gated", "gated"};
             layer(c)["secondary_activation"] = {"Tanh", "ReLU", "ReLU"};
         },
         "Layer array 0: secondary_activation array size (3) must match dilations size (2)"},
        {"layer1x1 post film",
         [&](json& c)
         {
             // layer1x1 is switched off while its post FiLM is given as an empty object, which
             // means active.
             layer(c)["layer1x1"] = {{"active", false}, {"groups", 1}};
             layer(c)["layer1x1_post_film"] = json::object();
         },
         "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
        {"head kernel 0",
         [&](json& c) {
             // The object head form needs a kernel_size of at least 1, so 0 is refused.
             layer(c)["head"] = {{"out_channels", 1}, {"kernel_size", 0}, {"bias", true}};
         },
         "Layer array 0: head.kernel_size must be >= 1"},
        {"head not object", [&](json& c) { layer(c)["head"] = 5; },
         "Layer array 0: 'head' must be a JSON object"},
        {"no head at all", [&](json& c) { layer(c).erase("head_size"); },
         "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or "
         "legacy 'head_size' and 'head_bias'"},
        {"layer1x1 without groups",
         [&](json& c) {
             // The object form of layer1x1 must name its groups explicitly, even when active.
             layer(c)["layer1x1"] = {{"active", true}};
         },
         "Layer array 0: 'layer1x1' is missing 'groups'"},
        {"head1x1 without out_channels",
         [&](json& c) {
             layer(c)["head1x1"] = {{"active", true}, {"groups", 1}};
         },
         "Layer array 0: 'head1x1' is missing 'out_channels'"},
        {"dilations empty", [&](json& c) { layer(c)["dilations"] = json::array(); },
         "LayerArrayParams: kernel_sizes must not be empty"},
        {"top head in_channels",
         [](json& c)
         {
             // The post-stack head's in_channels of 4 must equal the last layer's head_size, which
             // is 1 in small_config().
             c["head"] = {{"in_channels", 4},
                          {"channels", 2},
                          {"out_channels", 1},
                          {"kernel_sizes", {1}},
                          {"activation", "ReLU"}};
         },
         "WaveNet config: head.in_channels (4) must equal last layer's head_size (1)"},
        {"top head no kernels",
         [](json& c)
         {
             c["head"] = {{"channels", 2},
                          {"out_channels", 1},
                          {"kernel_sizes", json::array()},
                          {"activation", "ReLU"}};
         },
         "WaveNet config: head.kernel_sizes must be non-empty"},
        {"unknown slimming method",
         [&](json& c) {
             // Any method other than the empty string goes through slimmable dispatch, where
             // 'prune' is not supported.
             layer(c)["slimmable"] = {{"method", "prune"}};
         },
         "SlimmableWavenet: unsupported slimmable method 'prune'"},
    };
    // message_of captures what() of any std::exception, and the case name labels a failure.
    for (const auto& c : cases)
    {
        json config = small_config();
        c.mutate(config);
        EXPECT_EQ(wavenet_test::message_of<std::exception>(
                      [&] { neural::parse_wavenet_config(config, 48000.0); }),
                  c.message)
            << c.name;
    }
}

// The JSON library's own errors pass through with their ids.
TEST(WaveNetConfig, WrongJsonKindsGiveTheLibraryErrors)
{
    // id is the error id the library's exception carries.
    struct Case
    {
        const char* name;
        std::function<void(json&)> mutate;
        int id;
    };
    auto layer = [](json& c) -> json& { return c["layers"][0]; };
    // The library's own ids are well known, for example 302 for a value of the wrong type in get,
    // 403 for at() on a missing key, and 305 and 306 for operator[] and value() on a non-object.
    // So a FiLM of true or null, or a layer entry that is a number, fails inside the library.
    const std::vector<Case> cases{
        {"config not object", [](json& c) { c = json::array(); }, 305},
        {"layers a number", [](json& c) { c["layers"] = 3; }, 305},
        {"layer entry a number", [](json& c) { c["layers"][0] = 3; }, 306},
        {"channels missing", [&](json& c) { layer(c).erase("channels"); }, 302},
        {"channels a string", [&](json& c) { layer(c)["channels"] = "2"; }, 302},
        {"legacy head_bias a number", [&](json& c) { layer(c)["head_bias"] = 1; }, 302},
        {"legacy head_bias missing", [&](json& c) { layer(c).erase("head_bias"); }, 403},
        {"head without bias",
         [&](json& c) {
             layer(c)["head"] = {{"out_channels", 1}, {"kernel_size", 1}};
         },
         403},
        {"film true", [&](json& c) { layer(c)["conv_pre_film"] = true; }, 306},
        {"film null", [&](json& c) { layer(c)["conv_pre_film"] = nullptr; }, 306},
        {"layer1x1 a number", [&](json& c) { layer(c)["layer1x1"] = 5; }, 305},
        {"dilations missing", [&](json& c) { layer(c).erase("dilations"); }, 302},
        {"gating_mode a number", [&](json& c) { layer(c)["gating_mode"] = 1; }, 302},
        {"top head not object", [](json& c) { c["head"] = 5; }, 304},
        {"top head without channels",
         [](json& c) {
             c["head"] = {{"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "ReLU"}};
         },
         403},
        {"channels beyond int", [&](json& c) { layer(c)["channels"] = 1e12; }, 406},
        {"channels beyond int (integer)", [&](json& c) { layer(c)["channels"] = 4294967298LL; },
         406},
    };
    for (const auto& c : cases)
    {
        json config = small_config();
        c.mutate(config);
        // If no json::exception is thrown, id stays 0, so a config that parses, or that throws
        // with another id, fails with the id shown.
        int id = 0;
        try
        {
            parse(config);
        }
        catch (const json::exception& e)
        {
            id = e.id;
        }
        EXPECT_EQ(id, c.id) << c.name;
    }
}

TEST(WaveNetConfig, ConditionModelMustShareTheSampleRate)
{
    // The gated fixture is nested as a model file under condition_dsp and built while the outer
    // config is parsed.
    json inner = wavenet_test::fixture_model("gated");
    json config = small_config();
    config["condition_dsp"] = inner;

    // A nested sample_rate of 44100 against the outer 48000 is refused with this message.
    inner["sample_rate"] = 44100;
    config["condition_dsp"] = inner;
    EXPECT_EQ(wavenet_test::message_of<std::runtime_error>([&] { parse(config, 48000.0); }),
              "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample "
              "rate (48000!\n");

    // Without its own sample_rate, the condition model takes the outer rate passed to parse, here
    // -1.0, as its expected rate.
    inner.erase("sample_rate");
    config["condition_dsp"] = inner;
    const auto parsed = parse(config, -1.0);
    ASSERT_NE(parsed.condition_dsp, nullptr);
    EXPECT_EQ(parsed.condition_dsp->get_expected_sample_rate(), -1.0);
}

TEST(WaveNetConfig, SlimmableConfigsAreRecognisedButNotBuiltYet)
{
    json config = small_config();
    // With no 'slimmable' key the config is plain, and an empty method also counts as plain, so it
    // parses normally.
    EXPECT_FALSE(neural::is_slimmable_wavenet_config(config));
    config["layers"][0]["slimmable"] = {{"method", ""}};
    EXPECT_FALSE(neural::is_slimmable_wavenet_config(config)); // empty method: plain WaveNet
    EXPECT_NO_THROW(neural::parse_wavenet_config(config, 48000.0));
    // A known method is recognised, but parsing it still throws runtime_error because no slimmable
    // model is built.
    config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    EXPECT_TRUE(neural::is_slimmable_wavenet_config(config));
    EXPECT_THROW(neural::parse_wavenet_config(config, 48000.0), std::runtime_error);
}
} // namespace
