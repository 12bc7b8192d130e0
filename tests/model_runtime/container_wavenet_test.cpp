// Container files holding real WaveNets: the pedal slot's road (reduce the
// file to its smallest submodel, build it, shrink a slimmable result), and
// containers nested as a WaveNet condition model and inside a container.

#include <string>

#include <gtest/gtest.h>

#include "container/container_model.h"
#include "slimmable_test_support.h"
#include "wavenet/wavenet.h"

namespace
{
using namespace slimmable_test;
using wavenet_test::Signal;

// Plain one-in, one-out WaveNet files written by the reference tool: the
// smallest and the full size of "second_only".
json plain_wavenet(std::size_t size_entry)
{
    return wavenet_test::load_json("slimmable/second_only.sizes.json")
        .at("sizes")
        .at(size_entry)
        .at("model");
}
const std::size_t kSmall = 0;
const std::size_t kFull = 3;

json container_of(json submodels)
{
    return {{"version", "0.7.0"},
            {"architecture", "SlimmableContainer"},
            {"config", {{"submodels", std::move(submodels)}}},
            {"weights", json::array()},
            {"sample_rate", 48000}};
}

json entry(double max_value, json model)
{
    return {{"max_value", max_value}, {"model", model}};
}

Signal input_signal()
{
    return wavenet_test::test_signal(1, 256);
}

// Resets, pre-warms (through reset) and runs a model the same way every time.
Signal play(neural::DSP& model)
{
    model.reset(48000.0, 64);
    return wavenet_test::run(model, input_signal(), 64, false);
}

class ContainerWithWaveNets : public ::testing::Test
{
protected:
    void SetUp() override { neural::ensure_builtin_architectures_registered(); }
};

// What the pedal slot does with a container profile: only the smallest
// submodel is built, and it plays like that model built on its own.
TEST_F(ContainerWithWaveNets, PedalRoadPlaysTheSmallestSubmodel)
{
    const json file =
        container_of({entry(1.0, plain_wavenet(kFull)), entry(0.25, plain_wavenet(kSmall))});
    auto model = neural::create_dsp(neural::select_smallest_submodel(file), false);
    ASSERT_NE(dynamic_cast<neural::wavenet::WaveNet*>(model.get()), nullptr);
    auto alone = neural::create_dsp(plain_wavenet(kSmall));
    EXPECT_EQ(max_difference(play(*model), play(*alone)), 0.0);
}

// A slimmable WaveNet as the smallest submodel: the slot shrinks it to size
// 0 before the reset, and the first blocks already play the smallest slice.
TEST_F(ContainerWithWaveNets, PedalRoadShrinksASlimmableSubmodel)
{
    const json slim_file = wavenet_test::load_json("slimmable/second_only.json");
    const json file = container_of({entry(0.5, slim_file), entry(1.0, plain_wavenet(kFull))});
    auto model = neural::create_dsp(neural::select_smallest_submodel(file), false);
    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    slimmable->set_slimmable_size(0.0);
    model->set_prewarm_on_reset(false);
    model->reset(48000.0, 64);
    model->prewarm();
    const Signal slot_output = wavenet_test::run(*model, input_signal(), 64, false);

    auto smallest = neural::create_dsp(plain_wavenet(kSmall));
    EXPECT_EQ(max_difference(slot_output, play(*smallest)), 0.0);
}

// A WaveNet prepares its condition model through set_max_buffer_size only.
// A container there runs its largest submodel and a slimmable WaveNet its
// full size, so the WaveNet plays as if that model were its condition model.
TEST_F(ContainerWithWaveNets, ContainerOrSlimmableAsConditionModel)
{
    const json outer = plain_wavenet(kSmall);
    json with_largest = outer;
    with_largest["config"]["condition_dsp"] = plain_wavenet(kFull);
    auto reference = neural::create_dsp(with_largest);
    const Signal expected = play(*reference);

    const struct
    {
        const char* name;
        json condition;
    } cases[] = {
        {"container",
         container_of({entry(0.5, plain_wavenet(kSmall)), entry(1.0, plain_wavenet(kFull))})},
        {"slimmable WaveNet", wavenet_test::load_json("slimmable/second_only.json")},
    };
    for (const auto& c : cases)
    {
        json file = outer;
        file["config"]["condition_dsp"] = c.condition;
        auto built = neural::create_dsp(file);
        ASSERT_NE(dynamic_cast<neural::wavenet::WaveNet*>(built.get()), nullptr) << c.name;
        EXPECT_EQ(max_difference(play(*built), expected), 0.0) << c.name;
    }
}

TEST_F(ContainerWithWaveNets, ContainerInsideAContainer)
{
    const json inner =
        container_of({entry(0.5, plain_wavenet(kSmall)), entry(1.0, plain_wavenet(kFull))});
    const json outer = container_of({entry(0.5, inner), entry(1.0, plain_wavenet(kSmall))});
    auto built = neural::create_dsp(outer);
    auto* container = dynamic_cast<neural::container::ContainerModel*>(built.get());
    ASSERT_NE(container, nullptr);
    container->set_slimmable_size(0.0); // the inner container, at its largest
    auto largest = neural::create_dsp(plain_wavenet(kFull));
    EXPECT_EQ(max_difference(play(*container), play(*largest)), 0.0);
    EXPECT_EQ(container->prewarm_samples(), largest->prewarm_samples());
}
} // namespace
