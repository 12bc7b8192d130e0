// Model files written by strangers: every one must end in a model or in an
// exception with a clear message, never a crash, undefined behaviour, or
// memory or time out of proportion to the file. The files under
// fixtures/hostile are the smallest that showed a fault (make_hostile_files.py
// writes them); the limits they meet are those of core/limits.h, each tested
// at its edge on every path that reaches it.

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "core/limits.h"
#include "loader/model_file.h"
#include "loader/registry.h"
#include "test_gain_architecture.h"
#include "wavenet/wavenet_config.h"
#include "wavenet_test_support.h"

namespace
{
using nlohmann::json;

json hostile_file(const std::string& name)
{
    return wavenet_test::load_json("hostile/" + name);
}

std::string error_of(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "(no exception)";
}

// One block through every channel, so that a model reporting fewer channels
// than it writes is caught by AddressSanitizer.
std::vector<std::vector<double>> run_block(neural::DSP& model, int frames)
{
    const int channels = std::max(model.get_in_channels(), model.get_out_channels());
    std::vector<std::vector<double>> buffers(channels, std::vector<double>(frames));
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < frames; ++t)
            buffers[c][t] = std::sin(0.1 * (t + 1) * (c + 1));
    std::vector<double*> pointers;
    for (auto& buffer : buffers)
        pointers.push_back(buffer.data());
    model.reset(48000.0, frames);
    model.process(pointers.data(), pointers.data(), frames);
    return buffers;
}

struct RefusedFile
{
    const char* file;
    const char* message; // a part of the exception's message
};

TEST(HostileModelFiles, AreRefusedWithAClearMessage)
{
    const RefusedFile cases[] = {
        {"container_mixed_channels.json",
         "ContainerModel: submodel 1 has 2 input and 2 output channels, but the first submodel "
         "has 1 and 1; all submodels must use the same channels"},
        {"container_mixed_output_channels.json",
         "ContainerModel: submodel 1 has 1 input and 2 output channels, but the first "
         "submodel has 1 and 1; all submodels must use the same channels"},
        {"container_condition_two_channels.json",
         "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2"},
        {"condition_chain_too_deep.json",
         "WaveNet: models are nested more than 16 deep in this model file"},
        {"mixed_chain_too_deep.json",
         "Linear: models are nested more than 16 deep in this model file"},
        {"condition_chain_receptive_field.json",
         "WaveNet: the receptive field (1200001 frames, condition models included) is above "
         "the limit of 1048576 frames"},
        {"metadata_nested_too_deep.json", "Model file nests arrays and objects more than 256 deep"},
        {"lstm_layers_without_hidden.json",
         "LSTM num_layers (2000000000) above the supported maximum of 256"},
        {"convnet_wide_channels.json",
         "ConvNet plans 2114 MiB of memory, above the budget of 512 MiB for one model file"},
        {"container_over_budget.json",
         "ConvNet plans 208 MiB of memory beside 415 MiB planned before, above the budget of "
         "512 MiB for one model file"},
        {"wavenet_long_dilations_list.json",
         "Layer array 0: dilations lists 5000 layers; at most 4096 are supported"},
        {"wavenet_in_channels_above_limit.json",
         "WaveNet: in_channels (1025), the model's input channels, is above the supported "
         "maximum of 1024"},
        {"wavenet_head_size_above_limit.json",
         "WaveNet layer array 0: head_size (1025), the model's output channels, is above the "
         "supported maximum of 1024"},
        {"wavenet_head_out_channels_above_limit.json",
         "WaveNet Head: out_channels (1025), the model's output channels, is above the "
         "supported maximum of 1024"},
        {"linear_boolean_receptive_field.json", "type must be number, but is boolean"},
        {"convnet_prelu_empty_slopes.json", "PReLU \"negative_slopes\" is empty"},
        {"convnet_prelu_too_few_slopes.json",
         "ConvNet block: PReLU has 2 negative slopes for 3 channels; give one slope per channel "
         "or a single slope"},
        {"wavenet_prelu_too_few_slopes.json",
         "WaveNet layer: PReLU has 2 negative slopes for 3 channels"},
    };
    for (const RefusedFile& c : cases)
    {
        const json file = hostile_file(c.file);
        const std::string message = error_of([&] { neural::create_dsp(file); });
        EXPECT_NE(message.find(c.message), std::string::npos)
            << c.file << "\n  message: " << message << "\n  expected: " << c.message;
        // The plug-in's road takes a container's smallest submodel, which may
        // be sound: it must then run safely.
        try
        {
            const auto model = neural::create_dsp(neural::select_smallest_submodel(file), false);
            run_block(*model, 16);
        }
        catch (const std::exception&)
        {
        }
    }
}

// A container used to report one channel whatever its submodels used and
// let a two-channel submodel write past the caller's channel pointers.
TEST(HostileModelFiles, ContainerReportsItsSubmodelsChannels)
{
    const json file = hostile_file("container_stereo_loads.json");
    const auto container = neural::create_dsp(file, false);
    EXPECT_EQ(container->get_in_channels(), 2);
    EXPECT_EQ(container->get_out_channels(), 2);

    const auto alone = neural::create_dsp(file["config"]["submodels"][1]["model"], false);
    EXPECT_EQ(run_block(*container, 64), run_block(*alone, 64));
}

// Each slimmable level used to build its condition model twice, so a chain
// of them took time exponential in its length. The innermost condition
// model of a chain of 15 is now built once (it was built 2^15 times).
TEST(HostileModelFiles, SlimmableConditionChainBuildsOncePerLevel)
{
    test_architecture::register_gain_architecture();
    json file = hostile_file("slimmable_condition_chain_loads.json");
    json* innermost = &file;
    while ((*innermost)["config"]["condition_dsp"].contains("config") &&
           (*innermost)["config"]["condition_dsp"]["config"].contains("condition_dsp"))
        innermost = &(*innermost)["config"]["condition_dsp"];
    (*innermost)["config"]["condition_dsp"] = test_architecture::gain_model_file(1.0f);

    test_architecture::constructed_prewarm_flags().clear();
    const auto model = neural::create_dsp(file, false);
    EXPECT_EQ(test_architecture::constructed_prewarm_flags().size(), 1u);
    const auto output = run_block(*model, 32);
    for (double sample : output[0])
        EXPECT_TRUE(std::isfinite(sample));
}

// Nested models of every kind count towards one depth: 16 levels below the
// top model load, 17 are refused, whatever the mix.
TEST(HostileModelFiles, NestingDepthCountsEveryNestedModel)
{
    const json wavenet = wavenet_test::fixture_model("legacy_gated");
    const json slimmable = wavenet_test::load_json("slimmable/gated_film.json");
    auto as_condition_of = [](json outer, json inner)
    {
        outer["config"]["condition_dsp"] = std::move(inner);
        return outer;
    };
    auto in_container = [](json inner)
    {
        json entry = {{"max_value", 1.0}, {"model", std::move(inner)}};
        return json{{"version", "0.7.0"},
                    {"architecture", "SlimmableContainer"},
                    {"config", {{"submodels", json::array({std::move(entry)})}}},
                    {"weights", json::array()},
                    {"sample_rate", 48000.0}};
    };
    using Wrap = std::function<json(const json&, int)>;
    const struct
    {
        const char* path;
        Wrap wrap;
    } paths[] = {
        {"WaveNet condition models",
         [&](const json& inner, int) { return as_condition_of(wavenet, inner); }},
        {"slimmable WaveNet condition models",
         [&](const json& inner, int) { return as_condition_of(slimmable, inner); }},
        {"containers", [&](const json& inner, int) { return in_container(inner); }},
        {"all three in turn",
         [&](const json& inner, int level)
         {
             if (level % 3 == 0)
                 return in_container(inner);
             return as_condition_of(level % 3 == 1 ? wavenet : slimmable, inner);
         }},
    };
    for (const auto& path : paths)
    {
        for (const int nested :
             {neural::limits::kMaxModelNesting, neural::limits::kMaxModelNesting + 1})
        {
            json file = wavenet;
            for (int level = 0; level < nested; ++level)
                file = path.wrap(file, level);
            const std::string message = error_of([&] { neural::create_dsp(file, false); });
            if (nested <= neural::limits::kMaxModelNesting)
                EXPECT_EQ(message, "(no exception)") << path.path << ", " << nested << " deep";
            else
                EXPECT_NE(message.find("models are nested more than 16 deep"), std::string::npos)
                    << path.path << ": " << message;
        }
    }
}

// The receptive field is summed over condition models without overflow and
// refused above its limit, at its edge.
TEST(HostileModelFiles, ReceptiveFieldLimitCountsConditionModels)
{
    // Kernel 2 at dilations a and b adds a + b frames to the inner 1 + 2^19.
    json inner = wavenet_test::fixture_model("legacy_gated");
    inner["config"]["layers"][0]["dilations"] = {1 << 18, 1 << 18};
    for (const int last : {(1 << 18) - 1, 1 << 18})
    {
        json outer = wavenet_test::fixture_model("legacy_gated");
        outer["config"]["layers"][0]["dilations"] = {1 << 18, last};
        outer["config"]["condition_dsp"] = inner;
        const int field = 1 + (1 << 19) + (1 << 18) + last;
        if (field <= neural::limits::kMaxReceptiveField)
        {
            EXPECT_EQ(neural::create_dsp(outer, false)->prewarm_samples(), field);
        }
        else
        {
            EXPECT_EQ(error_of([&] { neural::create_dsp(outer, false); }),
                      "WaveNet: the receptive field (1048577 frames, condition models included) "
                      "is above the limit of 1048576 frames");
        }
    }
}

// Arrays nested 100 000 deep in "config" or "metadata" must be refused
// before anything copies them (copies recurse once per level).
TEST(HostileModelFiles, DeepJsonIsRefusedBeforeItIsCopied)
{
    constexpr int kDepth = 100000;
    const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
    const std::string expected = "nests arrays and objects more than 256 deep";
    for (const char* key : {"config", "metadata"})
    {
        json file = hostile_file("linear_boolean_receptive_field.json");
        file[key] = json::parse(text); // the parser itself does not recurse
        EXPECT_NE(error_of([&] { neural::create_dsp(file); }).find(expected), std::string::npos)
            << key;
        EXPECT_NE(error_of([&] { neural::select_smallest_submodel(file); }).find(expected),
                  std::string::npos)
            << key;
        EXPECT_NE(
            error_of([&] { neural::select_smallest_submodel(std::move(file)); }).find(expected),
            std::string::npos)
            << key;
    }
    const json config = json::parse(text);
    EXPECT_EQ(
        error_of([&] { neural::ConfigParserRegistry::instance().parse("Linear", config, -1); }),
        "Linear config " + expected);

    // At the edge: the file object and "metadata" are two levels.
    for (const int depth : {neural::limits::kMaxJsonDepth, neural::limits::kMaxJsonDepth + 1})
    {
        json file = wavenet_test::fixture_model("legacy_gated");
        file["metadata"] = {
            {"notes", json::parse(std::string(depth - 2, '[') + std::string(depth - 2, ']'))}};
        const std::string message = error_of([&] { neural::create_dsp(file); });
        if (depth <= neural::limits::kMaxJsonDepth)
            EXPECT_EQ(message, "(no exception)");
        else
            EXPECT_EQ(message, "Model file " + expected);
    }
}

json lstm_file(int num_layers)
{
    return {{"version", "0.7.0"},
            {"architecture", "LSTM"},
            {"config", {{"num_layers", num_layers}, {"input_size", 1}, {"hidden_size", 0}}},
            {"weights", {0.0}}};
}

json convnet_file(int blocks)
{
    // One channel, kernel 2 with bias per block, then the head.
    return {{"version", "0.7.0"},
            {"architecture", "ConvNet"},
            {"config",
             {{"channels", 1},
              {"dilations", std::vector<int>(static_cast<std::size_t>(blocks), 1)},
              {"batchnorm", false},
              {"activation", "ReLU"}}},
            {"weights", std::vector<float>(3 * static_cast<std::size_t>(blocks) + 2, 0.1f)}};
}

// Counts that multiply into time or memory, at their edges.
TEST(HostileModelFiles, CountsAreCheckedAtTheirLimits)
{
    const int layers = neural::limits::kMaxRecurrentLayers;
    EXPECT_EQ(error_of([&] { neural::create_dsp(lstm_file(layers), false); }), "(no exception)");
    EXPECT_EQ(error_of([&] { neural::create_dsp(lstm_file(layers + 1), false); }),
              "LSTM num_layers (257) above the supported maximum of 256");

    const int blocks = neural::limits::kMaxStackLayers;
    EXPECT_EQ(error_of([&] { neural::create_dsp(convnet_file(blocks), false); }), "(no exception)");
    EXPECT_EQ(error_of([&] { neural::create_dsp(convnet_file(blocks + 1), false); }),
              "ConvNet dilations list 4097 blocks; at most 4096 are supported");

    // Linear: the receptive field is read from the weight count, but its
    // histories multiply it by 32 and by the input channels.
    auto linear_file = [](int receptive_field, int in_channels)
    {
        return json{
            {"version", "0.7.0"},
            {"architecture", "Linear"},
            {"config",
             {{"receptive_field", receptive_field}, {"bias", false}, {"in_channels", in_channels}}},
            {"weights", std::vector<float>(static_cast<std::size_t>(receptive_field), 0.f)}};
    };
    const int field = neural::limits::kMaxReceptiveField;
    EXPECT_EQ(error_of([&] { neural::create_dsp(linear_file(field + 1, 1), false); }),
              "Linear receptive_field (1048577) is above the limit of 1048576 frames");
    EXPECT_EQ(error_of([&] { neural::create_dsp(linear_file(2, 400), false); }), "(no exception)");
    EXPECT_EQ(error_of([&] { neural::create_dsp(linear_file(2, 600), false); }),
              "Linear plans 601 MiB of memory, above the budget of 512 MiB for one model file");

    // Each ConvNet of the over-budget container loads alone: the budget
    // counts the file, not one model.
    const json container = hostile_file("container_over_budget.json");
    EXPECT_EQ(
        error_of([&] { neural::create_dsp(container["config"]["submodels"][0]["model"], false); }),
        "(no exception)");
}

json in_container(json model)
{
    json entry = {{"max_value", 1.0}, {"model", std::move(model)}};
    return {{"version", "0.7.0"},
            {"architecture", "SlimmableContainer"},
            {"config", {{"submodels", json::array({std::move(entry)})}}},
            {"weights", json::array()},
            {"sample_rate", 48000.0}};
}

json as_slimmable(json wavenet)
{
    wavenet["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                                   {"kwargs", {{"allowed_channels", {1, 3}}}}};
    return wavenet;
}

// The channels a WaveNet reports obey the model channel limit whichever
// field gives them, on every road that builds a WaveNet. The hostile files
// ask for one channel too many; their weights are zeros before the head
// scale, so one channel less is the same file with a few zeros fewer.
TEST(HostileModelFiles, WaveNetChannelsAreCheckedAtTheirLimit)
{
    const struct
    {
        const char* file;
        std::function<void(json& config, int channels)> set;
        int weights_per_channel;
        bool has_slimmable_form; // slimmable WaveNets have no post-stack head
    } fields[] = {
        {"wavenet_in_channels_above_limit.json",
         [](json& config, int channels)
         {
             config["in_channels"] = channels;
             config["layers"][0]["input_size"] = channels;
             config["layers"][0]["condition_size"] = channels;
         },
         15, true},
        {"wavenet_head_size_above_limit.json",
         [](json& config, int channels) { config["layers"][0]["head_size"] = channels; }, 4, true},
        {"wavenet_head_out_channels_above_limit.json",
         [](json& config, int channels) { config["head"]["out_channels"] = channels; }, 2, false},
    };
    const int limit = neural::limits::kMaxModelChannels;
    for (const auto& field : fields)
    {
        const json above = hostile_file(field.file);
        const std::string refusal = error_of([&] { neural::create_dsp(above, false); });
        EXPECT_NE(refusal.find("is above the supported maximum of 1024"), std::string::npos)
            << field.file << ": " << refusal;

        json at_limit = above;
        field.set(at_limit["config"], limit);
        auto& weights = at_limit["weights"];
        weights.erase(weights.begin(), weights.begin() + field.weights_per_channel);

        std::vector<std::pair<json, json>> roads = {{at_limit, above},
                                                    {in_container(at_limit), in_container(above)}};
        if (field.has_slimmable_form)
            roads.emplace_back(as_slimmable(at_limit), as_slimmable(above));
        for (const auto& [loads, refused] : roads)
        {
            EXPECT_EQ(error_of([&] { neural::create_dsp(refused, false); }), refusal)
                << field.file << " as " << refused["architecture"];
            std::unique_ptr<neural::DSP> model;
            EXPECT_EQ(error_of([&] { model = neural::create_dsp(loads, false); }), "(no exception)")
                << field.file << " as " << loads["architecture"];
            if (model == nullptr)
                continue;
            EXPECT_EQ(std::max(model->get_in_channels(), model->get_out_channels()), limit);
            for (const auto& channel : run_block(*model, 16))
                for (double sample : channel)
                    ASSERT_TRUE(std::isfinite(sample)) << field.file;
        }
    }
}

// A WaveNet is charged to the same budget as every model of its file, array
// by array, so a wide one is refused with the figures that explain why:
// 64 gated channels over 20 layers plan about 190 MiB per layer array, so
// two arrays fit and three do not, though each setting is far inside its
// own limit. Built alone (as a slimmable WaveNet rebuilds its sizes) its
// arrays are still charged together.
json wide_gated_wavenet(int arrays)
{
    constexpr int kChannels = 64;
    constexpr int kKernel = 3;
    std::vector<int> dilations;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back(d);
    json layers = json::array();
    std::size_t weights = 1; // the head scale
    for (int i = 0; i < arrays; ++i)
    {
        const int input = i == 0 ? 1 : kChannels;
        const int head = i == arrays - 1 ? 1 : kChannels;
        layers.push_back({{"input_size", input},
                          {"condition_size", 1},
                          {"channels", kChannels},
                          {"kernel_size", kKernel},
                          {"dilations", dilations},
                          {"activation", "Tanh"},
                          {"gating_mode", "gated"},
                          {"head_size", head},
                          {"head_bias", true}});
        // rechannel; per layer: gated conv with bias, input mixin, layer1x1
        // with bias; head rechannel with bias.
        const std::size_t per_layer = kKernel * kChannels * 2 * kChannels + 2 * kChannels +
                                      2 * kChannels + kChannels * kChannels + kChannels;
        weights += input * kChannels + dilations.size() * per_layer + kChannels * head + head;
    }
    return {{"version", "0.7.0"},
            {"architecture", "WaveNet"},
            {"config", {{"layers", layers}, {"head_scale", 1.0}}},
            {"weights", std::vector<float>(weights, 0.001f)},
            {"sample_rate", 48000.0}};
}

TEST(HostileModelFiles, WaveNetIsChargedToTheFileBudget)
{
    EXPECT_EQ(error_of([&] { neural::create_dsp(wide_gated_wavenet(2), false); }),
              "(no exception)");
    const std::string refusal =
        "WaveNet layer array 2: the layer array plans 188 MiB of memory beside 376 MiB planned "
        "before, above the budget of 512 MiB for one model file";
    const json file = wide_gated_wavenet(3);
    EXPECT_EQ(error_of([&] { neural::create_dsp(file, false); }), refusal);
    EXPECT_EQ(error_of([&] { neural::create_dsp(in_container(file), false); }), refusal);
    EXPECT_EQ(error_of(
                  [&]
                  {
                      neural::parse_wavenet_config(file["config"], 48000.0)
                          ->create(file["weights"].get<std::vector<float>>(), 48000.0);
                  }),
              refusal);
}

// Booleans are refused wherever an integer is due, on every reader.
TEST(HostileModelFiles, BooleansAreNotIntegers)
{
    json wavenet = wavenet_test::fixture_model("legacy_gated");
    wavenet["config"]["layers"][0]["channels"] = true;
    json slimmable = wavenet_test::load_json("slimmable/gated_film.json");
    slimmable["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = {1, true, 4};
    json lstm = lstm_file(1);
    lstm["config"]["num_layers"] = true;
    json convnet = convnet_file(1);
    convnet["config"]["channels"] = true;
    json grouped = convnet_file(1);
    grouped["config"]["groups"] = false;
    for (const json& file : {hostile_file("linear_boolean_receptive_field.json"), wavenet,
                             slimmable, lstm, convnet, grouped})
        EXPECT_NE(
            error_of([&] { neural::create_dsp(file); }).find("type must be number, but is boolean"),
            std::string::npos)
            << file["architecture"];
}

// One slope serves every channel and one per channel is exact; an empty or
// shorter list is refused (above), a longer one serves a slimmed model.
TEST(HostileModelFiles, PReLUSlopeListsThatFitLoad)
{
    json file = hostile_file("convnet_prelu_too_few_slopes.json");
    for (const json& slopes : {json{0.1}, json{0.1, 0.2, 0.3}, json{0.1, 0.2, 0.3, 0.4}})
    {
        file["config"]["activation"]["negative_slopes"] = slopes;
        EXPECT_EQ(error_of([&] { neural::create_dsp(file, false); }), "(no exception)") << slopes;
    }
}
} // namespace

namespace
{
// Narrowing a double beyond the float range is undefined: such activation
// parameters are refused by name on every activation that reads them.
TEST(HostileModelFiles, ActivationParametersBeyondFloatAreRefused)
{
    const json activations[] = {
        {{"type", "LeakyReLU"}, {"negative_slope", 1e300}},
        {{"type", "PReLU"}, {"negative_slope", -1e300}},
        {{"type", "PReLU"}, {"negative_slopes", {0.1, 1e39, 0.2}}},
        {{"type", "LeakyHardtanh"}, {"min_val", -1e300}},
        {{"type", "LeakyHardtanh"}, {"max_slope", 3.5e38}},
    };
    for (const json& activation : activations)
    {
        json file = hostile_file("convnet_prelu_too_few_slopes.json");
        file["config"]["activation"] = activation;
        EXPECT_NE(error_of([&] { neural::create_dsp(file); })
                      .find("is outside the range of a 32-bit float"),
                  std::string::npos)
            << activation;
    }
}
} // namespace
