#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/activations.h"
#include "wavenet/film.h"
#include "wavenet/gating_activation.h"

namespace
{
using neural::activations::ActivationConfig;
using neural::activations::ActivationType;

// Tanh is built directly: the registry's "Tanh" turns into the fast
// approximation once any code in the process switches that on.
std::shared_ptr<neural::activations::Activation> make(ActivationType type)
{
    if (type == ActivationType::Tanh)
        return std::make_shared<neural::activations::ActivationTanh>();
    ActivationConfig config{};
    config.type = type;
    return neural::activations::make_activation(config);
}

TEST(WaveNetGating, GatedAndBlendedCombineTheTwoHalves)
{
    Eigen::MatrixXf input(2, 3);
    input << 0.5f, -1.2f, 2.0f, // a: primary half
        -0.3f, 0.8f, 4.0f;      // b: gate half
    Eigen::MatrixXf gated = input;
    neural::wavenet::GatingActivation gating(make(ActivationType::Tanh),
                                             make(ActivationType::Sigmoid), 1);
    gating.apply(gated, gated.topRows(1)); // output aliases the first half
    Eigen::MatrixXf blended = input;
    neural::wavenet::BlendingActivation blending(make(ActivationType::Tanh),
                                                 make(ActivationType::Sigmoid), 1);
    blending.apply(blended, blended.topRows(1));
    for (int j = 0; j < 3; ++j)
    {
        const float a = input(0, j);
        const float s = 1.0f / (1.0f + std::exp(-input(1, j)));
        EXPECT_NEAR(gated(0, j), std::tanh(a) * s, 1e-6f);
        EXPECT_NEAR(blended(0, j), (1.0f - s) * a + s * std::tanh(a), 1e-6f);
        EXPECT_EQ(gated(1, j), input(1, j)); // the gate rows are left as they were
    }
    EXPECT_THROW(neural::wavenet::GatingActivation(make(ActivationType::Tanh),
                                                   make(ActivationType::Sigmoid), 0),
                 std::invalid_argument);
    EXPECT_NO_THROW(neural::wavenet::BlendingActivation(make(ActivationType::Tanh),
                                                        make(ActivationType::Sigmoid), 0));
}

// FiLM with a convolution whose output is all ones (zero weights, bias one)
// leaves the signal unchanged; with shift, ones then zeros do the same.
TEST(WaveNetFiLM, UnitScaleAndZeroShiftAreIdentity)
{
    const int rows = 3;
    const int condition_size = 2;
    Eigen::MatrixXf signal = Eigen::MatrixXf::Random(rows, 5);
    const Eigen::MatrixXf condition = Eigen::MatrixXf::Random(condition_size, 5);
    for (bool shift : {false, true})
    {
        neural::FiLM film(condition_size, rows, neural::FiLMParams{true, shift, 1});
        const int out = shift ? 2 * rows : rows;
        std::vector<float> weights(static_cast<std::size_t>(out * condition_size), 0.0f);
        for (int o = 0; o < out; ++o)
            weights.push_back(o < rows ? 1.0f : 0.0f); // bias: scale 1, shift 0
        ASSERT_EQ(weights.size(), film.weight_count());
        neural::WeightCursor cursor(weights);
        film.set_weights(cursor);
        film.set_max_buffer_size(5);
        Eigen::MatrixXf target = signal;
        film.process_in_place(target, condition, 5);
        EXPECT_TRUE(target.isApprox(signal)) << "shift " << shift;

        // A scale of two and a shift of one, on a block of rows of a larger
        // matrix, in its first four columns only.
        for (int o = 0; o < out; ++o)
            weights[weights.size() - out + o] = o < rows ? 2.0f : 1.0f;
        neural::WeightCursor again(weights);
        film.set_weights(again);
        Eigen::MatrixXf larger = Eigen::MatrixXf::Zero(rows + 2, 5);
        larger.topRows(rows) = signal;
        film.process_in_place(larger.topRows(rows), condition, 4);
        const Eigen::MatrixXf expected =
            (2.0f * signal.leftCols(4)).array() + (shift ? 1.0f : 0.0f);
        EXPECT_TRUE(larger.topLeftCorner(rows, 4).isApprox(expected)) << "shift " << shift;
        EXPECT_EQ(larger.col(4).head(rows), signal.col(4));
        EXPECT_TRUE(larger.bottomRows(2).isZero());
    }
}
} // namespace
