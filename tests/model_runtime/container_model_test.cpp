// The container model: building from a model file, the checks and their
// messages, the size choice and which submodel a reset or a switch reaches.
// Submodels are small "TestGain" models (one gain per channel) so that the
// output tells which submodel ran.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "container/container_model.h"
#include "loader/model_file.h"
#include "loader/registry.h"
#include "test_gain_architecture.h"

namespace
{
using neural::container::ContainerModel;
using nlohmann::json;

// Builds one submodel entry around a gain model. A null sample_rate erases the rate key, and any
// other value overwrites it. max_value is taken as json, so the malformed-entry test can pass a
// string or a boolean there.
json submodel_entry(json max_value, float gain, json sample_rate = 48000)
{
    json model = test_architecture::gain_model_file(gain);
    if (sample_rate.is_null())
        model.erase("sample_rate");
    else
        model["sample_rate"] = sample_rate;
    return {{"max_value", std::move(max_value)}, {"model", std::move(model)}};
}

// Wraps the submodels in a SlimmableContainer file with an empty weight list. Passing null for
// submodels stores a JSON null under the key, and a null sample_rate leaves the container rate out
// of the file.
json container_file(json submodels, json sample_rate = 48000)
{
    json file = {{"version", "0.7.0"},
                 {"architecture", "SlimmableContainer"},
                 {"config", {{"submodels", std::move(submodels)}}},
                 {"weights", json::array()}};
    if (!sample_rate.is_null())
        file["sample_rate"] = sample_rate;
    return file;
}

// A container of gains 0.25, 0.5, ... with the given thresholds.
json gain_container(const std::vector<double>& thresholds)
{
    json submodels = json::array();
    // Entry i gets gain 0.25*(i+1). Thresholds {0.5, 1.0} therefore give gains 0.25 and 0.5, and
    // the value played tells which index is active.
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        submodels.push_back(submodel_entry(thresholds[i], 0.25f * static_cast<float>(i + 1)));
    return container_file(submodels);
}

// Returns null when create_dsp builds anything other than a ContainerModel; the original
// unique_ptr then still owns that object and frees it.
std::unique_ptr<ContainerModel> build(const json& file)
{
    std::unique_ptr<neural::DSP> model = neural::create_dsp(file);
    auto* container = dynamic_cast<ContainerModel*>(model.get());
    if (container == nullptr)
        return nullptr;
    // The pointer is released only after the cast succeeded, so ownership passes to the returned
    // pointer exactly once.
    model.release();
    return std::unique_ptr<ContainerModel>(container);
}

// Returns what() of the std::exception the action throws, or "(no error)" when it returns
// normally; exceptions of other types are not caught here.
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
    return "(no error)";
}

// Runs one frame of 1.0 and returns the output: the active submodel's gain.
double gain_played(neural::DSP& model)
{
    // Input and output both point at the same single sample, so the frame is processed in place
    // and the 1.0 comes back scaled by the active gain.
    double sample = 1.0;
    double* channel = &sample;
    model.process(&channel, &channel, 1);
    return sample;
}

class ContainerModelTest : public ::testing::Test
{
protected:
    // Runs before each test, so create_dsp can resolve the built-in architectures and TestGain.
    void SetUp() override
    {
        neural::ensure_builtin_architectures_registered();
        test_architecture::register_gain_architecture();
    }
};
} // namespace

TEST_F(ContainerModelTest, ChoosesTheFirstSubmodelAboveTheSize)
{
    auto container = build(gain_container({0.5, 1.0}));
    ASSERT_NE(container, nullptr);
    // Breakpoints are every threshold except the last; here that is only 0.5.
    EXPECT_EQ(container->get_size_breakpoints(), std::vector<double>({0.5}));
    EXPECT_EQ(container->get_active_index(), 1u) << "a new container runs its largest submodel";
    EXPECT_DOUBLE_EQ(gain_played(*container), 0.5);

    const struct
    {
        double size;
        std::size_t index;
    } cases[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {1.0, 1}, {2.0, 1}, {-3.0, 0}};
    for (const auto& c : cases)
    {
        container->set_slimmable_size(c.size);
        EXPECT_EQ(container->get_active_index(), c.index) << "size " << c.size;
        // The expected gain 0.25*(index+1) checks that the reported index is the submodel that
        // actually runs.
        EXPECT_DOUBLE_EQ(gain_played(*container), 0.25 * static_cast<double>(c.index + 1))
            << "size " << c.size;
    }
}

TEST_F(ContainerModelTest, SingleSubmodelHasNoBreakpointsAndIsNeverReset)
{
    auto container = build(gain_container({1.0}));
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(container->get_size_breakpoints().empty());
    for (double size : {0.0, 0.5, 1.0, 7.0})
    {
        container->set_slimmable_size(size);
        EXPECT_EQ(container->get_active_index(), 0u);
    }
    // With a single submodel, no size triggered a switch, so the submodel was never prepared with
    // a rate.
    EXPECT_FALSE(container->get_submodel(0).model->has_current_sample_rate());
}

TEST_F(ContainerModelTest, SwitchBeforeResetUsesTheExpectedRateAndNoBlockSize)
{
    auto container = build(gain_container({0.25, 0.5, 1.0}));
    ASSERT_NE(container, nullptr);
    container->set_prewarm_on_reset(false); // a pre-warm would set a block size of its own
    container->set_slimmable_size(1.0);     // already active: nothing is reset
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(container->get_submodel(i).model->has_current_sample_rate());

    // 0.3 lies between thresholds 0.25 and 0.5, so index 1 is chosen. With no earlier reset, it is
    // prepared at the container's rate of 48000 and a block size of 0.
    container->set_slimmable_size(0.3);
    const neural::DSP& chosen = *container->get_submodel(1).model;
    EXPECT_TRUE(chosen.has_current_sample_rate());
    EXPECT_EQ(chosen.get_current_sample_rate(), 48000.0);
    EXPECT_EQ(chosen.get_max_buffer_size(), 0);
    // Submodel 0 was passed over by the switch, so it stays unprepared.
    EXPECT_FALSE(container->get_submodel(0).model->has_current_sample_rate());
}

TEST_F(ContainerModelTest, ResetReachesOnlyTheActiveSubmodelAndLaterSwitchesGetItsValues)
{
    auto container = build(gain_container({0.5, 1.0}));
    ASSERT_NE(container, nullptr);
    // The reset reaches the container and its active submodel, index 1, which is the largest.
    container->reset(44100.0, 128);
    EXPECT_EQ(container->get_current_sample_rate(), 44100.0);
    EXPECT_EQ(container->get_max_buffer_size(), 128);
    EXPECT_EQ(container->get_submodel(1).model->get_current_sample_rate(), 44100.0);
    EXPECT_EQ(container->get_submodel(1).model->get_max_buffer_size(), 128);
    EXPECT_FALSE(container->get_submodel(0).model->has_current_sample_rate());

    // Size 0 switches to index 0, which is then prepared with the rate and block size stored by
    // the earlier reset.
    container->set_slimmable_size(0.0);
    EXPECT_EQ(container->get_submodel(0).model->get_current_sample_rate(), 44100.0);
    EXPECT_EQ(container->get_submodel(0).model->get_max_buffer_size(), 128);
}

TEST_F(ContainerModelTest, PrewarmFlagReachesEverySubmodel)
{
    auto container = build(gain_container({0.25, 0.5, 1.0}));
    ASSERT_NE(container, nullptr);
    container->set_prewarm_on_reset(false);
    EXPECT_FALSE(container->get_prewarm_on_reset());
    // The flag set on the container is checked on every submodel, active or not.
    for (std::size_t i = 0; i < container->get_num_submodels(); ++i)
        EXPECT_FALSE(container->get_submodel(i).model->get_prewarm_on_reset()) << i;
}

TEST_F(ContainerModelTest, ContainerNestsInsideAContainer)
{
    json inner = gain_container({0.5, 1.0});
    // The outer entry at 1 is itself a container whose largest submodel has gain 0.5. The outer
    // entry at 0.5 has gain 2.0.
    json outer = container_file(
        json::array({submodel_entry(0.5, 2.0f), {{"max_value", 1}, {"model", inner}}}));
    auto container = build(outer);
    ASSERT_NE(container, nullptr);
    EXPECT_DOUBLE_EQ(gain_played(*container), 0.5) << "largest of the inner container";
    container->set_slimmable_size(0.0);
    EXPECT_DOUBLE_EQ(gain_played(*container), 2.0);
}

TEST_F(ContainerModelTest, DestroyingThroughTheSlimmableInterfaceDestroysEverything)
{
    // The ContainerModel owner converts to a SlimmableModel owner, so destruction goes through the
    // base class.
    std::unique_ptr<neural::SlimmableModel> slimmable = build(gain_container({0.5, 1.0}));
    ASSERT_NE(slimmable, nullptr);
    slimmable->set_slimmable_size(0.0);
    slimmable.reset(); // the sanitizer builds report a leak or a bad delete here
}

TEST_F(ContainerModelTest, RejectsBrokenContainersWithTheirMessages)
{
    const std::string not_array = "SlimmableContainer: 'submodels' must be a non-empty array";
    // Starts from a null submodels value and then erases the key, so the "absent" case differs
    // from the "null" case.
    json no_submodels = container_file(nullptr);
    no_submodels["config"].erase("submodels");
    // The container declares 48000, while its only submodel declares 44100.
    json wrong_rate = container_file(json::array({submodel_entry(1.0, 1.0f, 44100)}), 48000);

    const struct
    {
        const char* name;
        json file;
        std::string message;
    } cases[] = {
        {"submodels absent", no_submodels, not_array},
        {"submodels null", container_file(nullptr), not_array},
        {"submodels object", container_file(json::object()), not_array},
        {"submodels empty", container_file(json::array()), not_array},
        {"equal thresholds", gain_container({0.5, 0.5}),
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"descending thresholds", gain_container({1.0, 0.5}),
         "ContainerModel: submodels must be sorted by ascending max_value"},
        {"last below one", gain_container({0.3, 0.9}),
         "ContainerModel: last submodel max_value must be >= 1.0"},
        {"rate mismatch", wrong_rate,
         "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
    };
    // Each file must fail with exactly this message; a build that succeeds yields "(no error)" and
    // fails the comparison.
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { neural::create_dsp(c.file); }), c.message) << c.name;
}

TEST_F(ContainerModelTest, MalformedEntriesFailWithTheJsonLibraryErrors)
{
    // The ids are nlohmann::json's: 403 is a key missing for at(), 302 is a value of the wrong
    // type, and 304 and 305 are lookups on a non-object.
    json no_max = container_file(json::array({submodel_entry(1.0, 1.0f)}));
    no_max["config"]["submodels"][0].erase("max_value");
    json no_model = container_file(json::array({submodel_entry(1.0, 1.0f)}));
    no_model["config"]["submodels"][0].erase("model");
    json config_string = container_file(json::array());
    config_string["config"] = "submodels";

    const struct
    {
        const char* name;
        json file;
        int id;
    } cases[] = {
        {"max_value missing", no_max, 403},
        {"model missing", no_model, 403},
        {"max_value a string", container_file(json::array({submodel_entry("1.0", 1.0f)})), 302},
        {"max_value a boolean", container_file(json::array({submodel_entry(true, 1.0f)})), 302},
        {"entry not an object", container_file(json::array({1.0})), 304},
        {"config not an object", config_string, 305},
    };
    for (const auto& c : cases)
    {
        try
        {
            neural::create_dsp(c.file);
            // Reaching this line means the malformed file was accepted. Any exception that is not
            // a json::exception leaves the loop and fails the test.
            ADD_FAILURE() << c.name << ": no error";
        }
        catch (const json::exception& error)
        {
            EXPECT_EQ(error.id, c.id) << c.name << ": " << error.what();
        }
    }
}

TEST_F(ContainerModelTest, SubmodelWithoutRateIsAccepted)
{
    // The first submodel has no sample_rate key at all, while the container declares 48000.
    json file = container_file(
        json::array({submodel_entry(0.5, 1.0f, nullptr), submodel_entry(1.0, 1.0f, 48000)}));
    EXPECT_NE(build(file), nullptr);
    // With no container rate, a submodel at 44100 is accepted.
    json no_container_rate =
        container_file(json::array({submodel_entry(1.0, 1.0f, 44100)}), nullptr);
    EXPECT_NE(build(no_container_rate), nullptr);
}

// A hostile file could nest containers until the stack overflows.
TEST_F(ContainerModelTest, NestingIsBounded)
{
    // Wraps one gain model in depth single-entry containers. Each entry has max_value 1.0, so
    // every level passes the last-threshold check.
    auto nested = [](int depth)
    {
        json file = test_architecture::gain_model_file(1.0f);
        for (int level = 0; level < depth; ++level)
            file = container_file(json::array({{{"max_value", 1.0}, {"model", file}}}));
        return file;
    };
    EXPECT_NE(build(nested(16)), nullptr);
    // Sixteen levels build; seventeen fail with a message carrying the TestGain prefix.
    EXPECT_EQ(error_of([&] { neural::create_dsp(nested(17)); }),
              "TestGain: models are nested more than 16 deep in this model file");
    // A new build after the failed one checks that the depth count was unwound when the exception
    // passed through.
    EXPECT_NE(build(nested(2)), nullptr) << "the depth count recovers after a failure";
}

namespace
{
// A submodel that cannot be prepared.
class FailingReset : public neural::DSP
{
public:
    // One input and one output at 48000; only reset is overridden, and it throws.
    FailingReset() : neural::DSP(1, 1, 48000.0) {}
    void reset(double, int) override { throw std::runtime_error("reset failed"); }
};
} // namespace

TEST_F(ContainerModelTest, FailedSwitchKeepsTheActiveSubmodel)
{
    std::vector<neural::container::Submodel> submodels;
    // The failing model sits at threshold 0.5 and a gain 0.75 model at 1.0, so the container
    // starts on index 1.
    submodels.push_back({0.5, std::make_unique<FailingReset>()});
    submodels.push_back({1.0, neural::create_dsp(test_architecture::gain_model_file(0.75f))});
    ContainerModel container(std::move(submodels), 48000.0);

    // Size 0.0 selects index 0, whose reset throws. The exception leaves set_slimmable_size with
    // its message unchanged.
    EXPECT_EQ(error_of([&] { container.set_slimmable_size(0.0); }), "reset failed");
    // The active index and the gain played are still those of submodel 1.
    EXPECT_EQ(container.get_active_index(), 1u);
    EXPECT_DOUBLE_EQ(gain_played(container), 0.75);
    container.reset(48000.0, 64); // the lock was released: this would hang otherwise
    // The block size of 64 reached submodel 1, which is still the active one.
    EXPECT_EQ(container.get_submodel(1).model->get_max_buffer_size(), 64);
}
