/*
 * Tests how `neural::create_dsp` turns a JSON model file into a running model. It checks the error
 * text for missing or malformed keys, how metadata and the sample rate are applied, the version
 * warning, the prewarm option, and how `select_smallest_submodel` picks one entry of a container.
 * Before each test, the fixture registers the TestGain architecture and empties the list of
 * prewarm flags that TestGain records on each construction. Most cases start from
 * `gain_model_file` and change one key through `without` or `with`. `runtime_error_of` turns a
 * build into its `runtime_error` message.
 */
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dsp.h"
#include "loader/model_file.h"
#include "test_gain_architecture.h"

using nlohmann::json;
using test_architecture::gain_model_file;

namespace
{
class ModelFile : public ::testing::Test
{
protected:
    // Registering before every test lets each test build TestGain files whatever the run order.
    // Clearing the flags leaves only the constructions this test causes.
    void SetUp() override
    {
        test_architecture::register_gain_architecture();
        test_architecture::constructed_prewarm_flags().clear();
    }
};

// Only `std::runtime_error` is caught, so the JSON library's type errors escape and fail the
// calling test. A file that builds yields "(built)", so an unexpected success shows up in the
// mismatch message.
std::string runtime_error_of(const json& model_file)
{
    try
    {
        neural::create_dsp(model_file);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "(built)";
}

// The file is taken by value, so the caller's copy stays intact and several variants can come from
// one base.
json without(json model_file, const std::string& key)
{
    model_file.erase(key);
    return model_file;
}

json with(json model_file, const std::string& key, json value)
{
    model_file[key] = std::move(value);
    return model_file;
}
} // namespace

TEST_F(ModelFile, BuildsTheArchitectureWithItsWeightsAndRate)
{
    const auto model = neural::create_dsp(gain_model_file(0.5f));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->get_expected_sample_rate(), 48000.0);

    std::vector<double> samples{1.0, -2.0};
    double* io[] = {samples.data()};
    // The same buffer serves as input and output; with the weight 0.5, {1, -2} becomes {0.5, -1}.
    model->process(io, io, 2);
    EXPECT_EQ(samples, (std::vector<double>{0.5, -1.0}));

    // A file with no "sample_rate" still builds and reports -1.0 as its expected rate.
    EXPECT_EQ(
        neural::create_dsp(without(gain_model_file(), "sample_rate"))->get_expected_sample_rate(),
        -1.0);

    neural::ParsedModelFile parsed;
    // The parsed fields are filled in alongside the build; metadata stays null when the file has
    // none.
    neural::create_dsp_with_parsed(gain_model_file(0.25f), parsed);
    EXPECT_EQ(parsed.architecture, "TestGain");
    EXPECT_EQ(parsed.version, "0.7.0");
    EXPECT_EQ(parsed.weights, std::vector<float>{0.25f});
    EXPECT_TRUE(parsed.metadata.is_null());
}

TEST_F(ModelFile, MissingKeysAreNamed)
{
    struct Case
    {
        json file;
        std::string message;
    };
    const json unregistered = with(gain_model_file(), "architecture", "NoSuchNet");
    // An empty object fails on "version", so the version is checked before "config",
    // "architecture" and the weights.
    const std::vector<Case> cases = {
        {without(gain_model_file(), "version"), "Corrupted model file is missing \"version\"."},
        {without(gain_model_file(), "config"), "Corrupted model file is missing \"config\"."},
        {without(gain_model_file(), "architecture"),
         "Corrupted model file is missing \"architecture\"."},
        {without(gain_model_file(), "weights"), "Corrupted model file is missing weights."},
        // The weights are read before the architecture is looked up.
        {without(unregistered, "weights"), "Corrupted model file is missing weights."},
        {unregistered, "No config parser registered for architecture: NoSuchNet"},
        {with(gain_model_file(), "version", "0.8.0"),
         "Model config is an unsupported version 0.8.0."},
        {json::object(), "Corrupted model file is missing \"version\"."},
    };
    // The dumped file names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(runtime_error_of(c.file), c.message) << c.file.dump();
}

// A wrong kind of value throws the JSON library's `type_error`, even for an optional key such as
// "sample_rate" or a metadata field.
TEST_F(ModelFile, MalformedValuesFailWithoutAModel)
{
    // The JSON library's type errors for values of the wrong kind.
    const std::vector<json> type_errors = {
        json::array(),
        json("a string"),
        with(gain_model_file(), "version", 7),
        with(gain_model_file(), "architecture", json::array()),
        with(gain_model_file(), "weights", "0.5"),
        with(gain_model_file(), "weights", {0.5, "x"}),
        with(gain_model_file(), "weights", {0.5, nullptr}),
        with(gain_model_file(), "sample_rate", nullptr),
        with(gain_model_file(), "sample_rate", "48000"),
        with(gain_model_file(), "metadata", {{"loudness", "loud"}}),
    };
    for (const json& file : type_errors)
        EXPECT_THROW(neural::create_dsp(file), json::type_error) << file.dump();

    // Numbers a float cannot hold, and too few or too many weights for the model.
    EXPECT_EQ(runtime_error_of(with(gain_model_file(), "weights", {1e39})),
              "Model file weight 0 is outside the range of a 32-bit float.");
    // The index in the message is the offending weight's position: -3.5e38 lies below the lowest
    // float, about -3.4e38, at index 1.
    EXPECT_EQ(runtime_error_of(with(gain_model_file(), "weights", {1.0, -3.5e38})),
              "Model file weight 1 is outside the range of a 32-bit float.");
    EXPECT_EQ(runtime_error_of(with(gain_model_file(), "weights", json::array())),
              "Model file has too few weights: needed 1 more at position 0 of 0.");
    // Surplus weights are rejected by the architecture itself, not by the reader.
    EXPECT_EQ(runtime_error_of(with(gain_model_file(), "weights", {1, 2})),
              "TestGain got more weights than channels");
    EXPECT_EQ(runtime_error_of(with(gain_model_file(), "config", {{"channels", 0}})),
              "Channel counts must be positive");
}

TEST_F(ModelFile, AppliesTheMetadataThatIsThere)
{
    struct Case
    {
        // A discarded value stands for a file with no "metadata" key at all.
        json metadata; // "absent" when discarded
        bool loudness, input, output;
    };
    // Non-object metadata and unknown keys are ignored, and a null field counts as absent, so each
    // flag is set only by a numeric value.
    const std::vector<Case> cases = {
        {json::value_t::discarded, false, false, false},
        {nullptr, false, false, false},
        {json::array({1, 2}), false, false, false},
        {"loud", false, false, false},
        {{{"date", "2023"}, {"gain", 0.7}}, false, false, false},
        {{{"loudness", nullptr}, {"input_level_dbu", -3}}, false, true, false},
        {{{"loudness", -18.5}, {"input_level_dbu", 12}, {"output_level_dbu", 6.5}},
         true,
         true,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.metadata.dump());
        json file = gain_model_file();
        if (!c.metadata.is_discarded())
            file["metadata"] = c.metadata;
        const auto model = neural::create_dsp(file);
        EXPECT_EQ(model->has_loudness(), c.loudness);
        EXPECT_EQ(model->has_input_level(), c.input);
        EXPECT_EQ(model->has_output_level(), c.output);
        if (c.loudness)
        {
            EXPECT_EQ(model->get_loudness(), -18.5);
        }
        if (c.input)
        {
            // Only two cases set an input level: -3 in the one without an output level, and 12 in
            // the one with it.
            EXPECT_EQ(model->get_input_level(), c.output ? 12.0 : -3.0);
        }
        if (c.output)
        {
            EXPECT_EQ(model->get_output_level(), 6.5);
        }
    }
}

TEST_F(ModelFile, PartlySupportedVersionWarnsFromReaderAndFactory)
{
    std::ostringstream captured;
    // `std::cerr` is redirected only around the build and restored before any assertion, so
    // failure output is not captured.
    std::streambuf* previous = std::cerr.rdbuf(captured.rdbuf());
    const auto model = neural::create_dsp(with(gain_model_file(), "version", "0.7.3"));
    std::cerr.rdbuf(previous);

    EXPECT_NE(model, nullptr);
    const std::string line =
        "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";
    // The warning appears twice for one `create_dsp` call.
    EXPECT_EQ(captured.str(), line + line);
}

TEST_F(ModelFile, PrewarmOptionGovernsConstructionOnly)
{
    // A top model with a nested model, both built during one create_dsp.
    json nested = gain_model_file();
    // The inner file sits inside the outer config, so one build constructs two TestGain models.
    nested["config"]["inner"] = gain_model_file();
    auto& flags = test_architecture::constructed_prewarm_flags();

    struct Case
    {
        bool thread_default;
        std::optional<bool> option;
        bool constructed_with;
    };
    // An explicit option overrides the thread default for construction, and an absent option falls
    // back to it.
    const std::vector<Case> cases = {
        {true, false, false},  {true, true, true},         {false, true, true},
        {false, false, false}, {true, std::nullopt, true}, {false, std::nullopt, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("default " + std::to_string(c.thread_default) + ", option " +
                     (c.option ? std::to_string(*c.option) : "absent"));
        // Sets the thread's default prewarm-on-reset for this iteration.
        const neural::ScopedDefaultPrewarmOnReset thread_default(c.thread_default);
        flags.clear();

        const auto model = neural::create_dsp(nested, c.option);
        // One flag per construction, outer and inner, both built with the same setting.
        EXPECT_EQ(flags, (std::vector<bool>{c.constructed_with, c.constructed_with}));
        // After the build, the model and the thread default both hold the default again, so the
        // option never outlives construction.
        EXPECT_EQ(model->get_prewarm_on_reset(), c.thread_default);
        EXPECT_EQ(neural::get_default_prewarm_on_reset(), c.thread_default);
    }
}

TEST_F(ModelFile, PrewarmDefaultIsRestoredWhenTheBuildThrows)
{
    json failing = gain_model_file();
    failing["config"]["fail_after_construction"] = true;
    json failing_inner = gain_model_file();
    failing_inner["config"]["inner"] = failing;
    json short_weights = with(gain_model_file(), "weights", json::array());

    // Three failures: after the outer construction, inside a nested model, and from too few
    // weights.
    for (const json& file : {failing, failing_inner, short_weights})
    {
        // Each iteration needs the default true on entry, which is only possible if the previous
        // failing build restored it.
        ASSERT_TRUE(neural::get_default_prewarm_on_reset());
        test_architecture::constructed_prewarm_flags().clear();
        EXPECT_THROW(neural::create_dsp(file, false), std::runtime_error);
        // At least one model was built with the option false before the throw.
        EXPECT_FALSE(test_architecture::constructed_prewarm_flags().empty());
        EXPECT_FALSE(test_architecture::constructed_prewarm_flags().front());
        EXPECT_TRUE(neural::get_default_prewarm_on_reset()) << file.dump();
    }
}

// The smallest "max_value" wins, and of the equal 0.25 entries the first (b) is kept. The
// container's sample rate is copied into the chosen model.
TEST(SelectSmallestSubmodel, KeepsTheFirstSmallestAndFillsRateAndMetadata)
{
    const json a = {{"architecture", "WaveNet"}, {"tag", "a"}};
    const json b = {{"architecture", "WaveNet"}, {"tag", "b"}, {"metadata", {{"loudness", -20}}}};
    const json c = {{"architecture", "WaveNet"}, {"tag", "c"}};
    const json d = {{"architecture", "WaveNet"}, {"tag", "d"}};
    const json container = {{"version", "0.7.0"},
                            {"architecture", "SlimmableContainer"},
                            {"sample_rate", 44100},
                            {"metadata", {{"loudness", -10}}},
                            {"config",
                             {{"submodels",
                               {{{"max_value", 0.5}, {"model", a}},
                                {{"max_value", 0.25}, {"model", b}},
                                {{"max_value", 0.25}, {"model", c}},
                                {{"max_value", 1.0}, {"model", d}}}}}}};

    json expected = b;
    expected["sample_rate"] = 44100; // metadata of its own is kept
    EXPECT_EQ(neural::select_smallest_submodel(container), expected);

    // Entries that do not take part are skipped.
    json mixed = container;
    // The number 42, a string "max_value", a non-object model and a missing "max_value" are passed
    // over. The -2 entry is still eligible and is the smallest, so c is chosen and takes the
    // container's metadata because it has none.
    mixed["config"]["submodels"] = {
        42,
        {{"max_value", "0.1"}, {"model", a}},
        {{"max_value", 0.1}, {"model", json::array()}},
        {{"model", a}},
        {{"max_value", -2}, {"model", c}},
        {{"max_value", 0.3}, {"model", d}},
    };
    json expected_c = c;
    expected_c["sample_rate"] = 44100;
    expected_c["metadata"] = {{"loudness", -10}};
    EXPECT_EQ(neural::select_smallest_submodel(mixed), expected_c);
}

TEST(SelectSmallestSubmodel, ReturnsOtherFilesUnchanged)
{
    const json container_without_choices = {{"architecture", "SlimmableContainer"},
                                            {"config", {{"submodels", json::array()}}}};
    // The architecture must match "SlimmableContainer" exactly (the lowercase spelling is left
    // alone). The config must hold "submodels" with at least one entry that has both a numeric
    // "max_value" and an object "model".
    const std::vector<json> unchanged = {
        gain_model_file(),
        {{"architecture", "WaveNet"},
         {"config", {{"submodels", {{{"max_value", 0}, {"model", {}}}}}}}},
        {{"version", "0.7.0"}},
        json::array({1, 2}),
        nullptr,
        {{"architecture", "slimmablecontainer"}, {"config", {{"submodels", json::array()}}}},
        container_without_choices,
        {{"architecture", "SlimmableContainer"}},
        {{"architecture", "SlimmableContainer"}, {"config", json::array()}},
        {{"architecture", "SlimmableContainer"}, {"config", {{"submodels", {{"x", 1}}}}}},
        {{"architecture", "SlimmableContainer"},
         {"config", {{"submodels", {{{"max_value", 0.1}}, {{"model", json::object()}}}}}}},
    };
    for (const json& file : unchanged)
        EXPECT_EQ(neural::select_smallest_submodel(file), file) << file.dump();

    // A non-string architecture throws a type error instead of returning the file.
    EXPECT_THROW(neural::select_smallest_submodel({{"architecture", 3}}), json::type_error);
}
