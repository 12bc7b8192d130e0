/*
 * Tests the activation functions: how names and JSON objects parse into configs, how
 * `make_activation` turns a config into an object, and what each activation computes. A string
 * config gets the shared object from the process-wide `activation_registry`, while an object
 * config gets a fresh one. The fast-tanh switch changes that registry and the `fast_tanh_enabled`
 * flag, so tests that use it restore both through `RegistryGuard`. The last tests compare the
 * vectorised loops with the scalar formulas in `scalar_formulas`, first within a tolerance and
 * then bit for bit on every instruction set.
 */
#include "core/activations.h"

#include "InstructionSets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace neural::activations;
using nlohmann::json;

namespace
{
// Runs the in-place array form of `apply` on one element, a local copy of x, and returns the
// changed copy.
float apply_one(const Activation& activation, float x)
{
    activation.apply(&x, 1);
    return x;
}

// The fixed-formula activations, each with its formula written out in
// scalar float arithmetic, operation for operation.
const std::vector<std::pair<const char*, std::function<float(float)>>>& scalar_formulas()
{
    // Built once on first use. The operation order is part of the reference, because the bitwise
    // test compares exact bits. Hardswish, for example, multiplies by 0.16666667f instead of
    // dividing by 6.
    static const std::vector<std::pair<const char*, std::function<float(float)>>> formulas{
        {"Fasttanh", [](float x) { return fast_tanh(x); }},
        {"Hardtanh", [](float x) { return std::min(1.0f, std::max(-1.0f, x)); }},
        {"ReLU", [](float x) { return x > 0.0f ? x : 0.0f; }},
        {"LeakyReLU", [](float x) { return x > 0.0f ? x : x * 0.01f; }},
        {"Hardswish",
         [](float x)
         {
             const float t = x + 3.0f;
             // Worked example for x = -1: t = 2, 2 * -1 = -2, and -2 * 0.16666667f = -0.33333334.
             // For x = -4, t is negative, so the result is 0.
             return ((t < 0.0f ? 0.0f : std::min(6.0f, t)) * x) * 0.16666667f;
         }},
        {"LeakyHardtanh",
         [](float x)
         {
             // Both knees are computed and one is chosen afterwards. For x = -3: (-3 + 1) * 0.01 -
             // 1 = -1.02.
             const float below = (x - -1.0f) * 0.01f + -1.0f;
             const float above = (x - 1.0f) * 0.01f + 1.0f;
             return x < -1.0f ? below : (x > 1.0f ? above : x);
         }},
        {"Softsign", [](float x) { return x / (std::fabs(x) + 1.0f); }},
    };
    return formulas;
}

// Turns a failed parse into its message text so that tests can compare messages as strings. Any
// std::exception is caught, including the JSON library's own errors. Returns "no error" when
// parsing succeeds.
std::string parse_error(const json& value)
{
    try
    {
        parse_activation_config(value);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}

// make_activation hands out process-wide objects; tests that throw the
// fast-tanh switch put the registry back so later tests see exact tanh.
class RegistryGuard
{
public:
    // Saves the shared pointer under "Tanh" together with the flag. The destructor puts both back,
    // so the switch cannot leak into later tests. The saved pointer also keeps the original object
    // alive while it is replaced.
    RegistryGuard() : saved_tanh(activation_registry["Tanh"]), saved_flag(fast_tanh_enabled) {}
    ~RegistryGuard()
    {
        activation_registry["Tanh"] = saved_tanh;
        fast_tanh_enabled = saved_flag;
    }

private:
    std::shared_ptr<Activation> saved_tanh;
    bool saved_flag;
};
} // namespace

// A bare name leaves every optional parameter empty. An object with only a type may get defaults;
// see ParametersAndDefaults. Both "LeakyHardtanh" and "LeakyHardTanh" map to the same type.
TEST(ActivationParse, NamesMapToTypes)
{
    const std::vector<std::pair<std::string, ActivationType>> cases{
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    for (const auto& [name, type] : cases)
    {
        const ActivationConfig from_string = parse_activation_config(name);
        EXPECT_EQ(from_string.type, type) << name;
        EXPECT_FALSE(from_string.negative_slope || from_string.negative_slopes ||
                     from_string.min_val || from_string.max_val || from_string.min_slope ||
                     from_string.max_slope)
            << name;
        EXPECT_EQ(parse_activation_config(json{{"type", name}}).type, type) << name;
    }
}

// Name matching is case-sensitive, so "tanh" is rejected. Numbers, arrays, null and booleans all
// give the same generic message.
TEST(ActivationParse, RejectsBadValuesWithTheirMessages)
{
    const std::string invalid = "Invalid activation config: expected string or object";
    const std::vector<std::pair<json, std::string>> cases{
        {"tanh", "Unknown activation type: tanh"},
        {"leakyrelu", "Unknown activation type: leakyrelu"},
        {"Swish", "Unknown activation type: Swish"},
        {json{{"type", "GELU"}}, "Unknown activation type: GELU"},
        {3.5, invalid},
        {json::array({"Tanh"}), invalid},
        {nullptr, invalid},
        {true, invalid},
    };
    for (const auto& [value, message] : cases)
        EXPECT_EQ(parse_error(value), message) << value.dump();
}

// A missing type is reported as std::runtime_error. A value of the wrong kind surfaces as the JSON
// library's type_error without being wrapped.
TEST(ActivationParse, ObjectWithoutTypeOrWithWrongKindsIsRejected)
{
    EXPECT_THROW(parse_activation_config(json{{"negative_slope", 0.1}}), std::runtime_error);
    EXPECT_THROW(parse_activation_config(json::object()), std::runtime_error);
    EXPECT_THROW(parse_activation_config(json{{"type", 3}}), json::type_error);
    EXPECT_THROW(parse_activation_config(json{{"type", "LeakyReLU"}, {"negative_slope", "x"}}),
                 json::type_error);
    EXPECT_THROW(parse_activation_config(json{{"type", "PReLU"}, {"negative_slopes", 0.1}}),
                 json::type_error);
}

TEST(ActivationParse, ParametersAndDefaults)
{
    const auto leaky = parse_activation_config(json{{"type", "LeakyReLU"}});
    ASSERT_TRUE(leaky.negative_slope);
    EXPECT_FLOAT_EQ(*leaky.negative_slope, 0.01f);

    // When both keys are present, the single `negative_slope` wins and the list is left empty.
    const auto prelu_single = parse_activation_config(
        json{{"type", "PReLU"}, {"negative_slope", 0.2}, {"negative_slopes", {0.1, 0.3}}});
    ASSERT_TRUE(prelu_single.negative_slope);
    EXPECT_FLOAT_EQ(*prelu_single.negative_slope, 0.2f);
    EXPECT_FALSE(prelu_single.negative_slopes);

    const auto prelu_list =
        parse_activation_config(json{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.3}}});
    ASSERT_TRUE(prelu_list.negative_slopes);
    EXPECT_EQ(*prelu_list.negative_slopes, (std::vector<float>{0.1f, 0.3f}));

    // Only `max_val` is given, so the other three bounds and slopes take their defaults. The
    // integer 2 in the JSON is read as 2.0f.
    const auto hardtanh = parse_activation_config(json{{"type", "LeakyHardtanh"}, {"max_val", 2}});
    EXPECT_FLOAT_EQ(*hardtanh.min_val, -1.0f);
    EXPECT_FLOAT_EQ(*hardtanh.max_val, 2.0f);
    EXPECT_FLOAT_EQ(*hardtanh.min_slope, 0.01f);
    EXPECT_FLOAT_EQ(*hardtanh.max_slope, 0.01f);

    const auto secondary = default_secondary_activation_config();
    EXPECT_EQ(secondary.type, ActivationType::Sigmoid);
    EXPECT_FALSE(secondary.negative_slope);
}

TEST(ActivationMake, SharedDefaultsAndNewObjects)
{
    // The same config gives different ownership depending on its source. A string yields the
    // registry's shared object, and an object yields a new one. Both compute -2 * 0.01 = -0.02.
    const auto from_string = make_activation(parse_activation_config("LeakyReLU"));
    EXPECT_EQ(from_string, activation_registry["LeakyReLU"]);
    const auto from_object = make_activation(parse_activation_config(json{{"type", "LeakyReLU"}}));
    EXPECT_NE(from_object, activation_registry["LeakyReLU"]);
    EXPECT_FLOAT_EQ(apply_one(*from_string, -2.0f), -0.02f);
    EXPECT_FLOAT_EQ(apply_one(*from_object, -2.0f), -0.02f);

    // A PReLU without slopes gets a one-element list holding 0.01.
    const auto prelu = make_activation(parse_activation_config(json{{"type", "PReLU"}}));
    ASSERT_NE(dynamic_cast<ActivationPReLU*>(prelu.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ActivationPReLU&>(*prelu).get_negative_slopes(),
              std::vector<float>{0.01f});

    const auto hardtanh =
        make_activation(parse_activation_config(json{{"type", "LeakyHardtanh"}, {"max_val", 2}}));
    // `max_val` 2 moves only the upper knee. For 3: (3 - 2) * 0.01 + 2 = 2.01. For -2 the default
    // knee at -1 applies: (-2 + 1) * 0.01 - 1 = -1.01.
    EXPECT_FLOAT_EQ(apply_one(*hardtanh, 3.0f), 2.01f);
    EXPECT_FLOAT_EQ(apply_one(*hardtanh, -2.0f), -1.01f);

    ActivationConfig outside;
    // `make_activation` returns null for this type value instead of throwing.
    outside.type = static_cast<ActivationType>(11);
    EXPECT_EQ(make_activation(outside), nullptr);
}

TEST(ActivationMake, FastTanhSwitchReroutesLaterTanhRequests)
{
    RegistryGuard guard;
    const auto before = make_activation(parse_activation_config("Tanh"));
    EXPECT_FLOAT_EQ(apply_one(*before, 1.0f), std::tanh(1.0f));

    // Called twice to show that a repeated call leaves the switch simply on.
    enable_fast_tanh();
    enable_fast_tanh();
    EXPECT_TRUE(fast_tanh_enabled);
    const auto after = make_activation(parse_activation_config("Tanh"));
    EXPECT_EQ(after, activation_registry["Fasttanh"]);
    // The approximation differs from std::tanh(1) = 0.7615942 by about 2.5e-4. The object handed
    // out before the switch keeps the exact value.
    EXPECT_FLOAT_EQ(apply_one(*after, 1.0f), 0.7618435f);
    EXPECT_FLOAT_EQ(apply_one(*before, 1.0f), std::tanh(1.0f)) << "handed-out object changed";
}

TEST(ActivationValues, FormulasAtChosenPoints)
{
    struct Case
    {
        const char* name;
        float x;
        float expected;
    };
    // Fasttanh at 10 gives 1.00033, so the approximation is not clamped to [-1, 1]. PReLU built
    // from a bare name uses the default slope: -2 * 0.01 = -0.02.
    const std::vector<Case> cases{
        {"Fasttanh", 0.0f, 0.0f},
        {"Fasttanh", 1.0f, 0.7618435f},
        {"Fasttanh", 10.0f, 1.0003300f},
        {"Fasttanh", -1.0f, -0.7618435f},
        {"Tanh", 1.0f, 0.7615942f},
        {"Hardtanh", 2.5f, 1.0f},
        {"Hardtanh", -2.5f, -1.0f},
        {"Hardtanh", 0.3f, 0.3f},
        {"ReLU", -1.0f, 0.0f},
        {"ReLU", 2.0f, 2.0f},
        {"LeakyReLU", -3.0f, -0.03f},
        {"Sigmoid", 0.0f, 0.5f},
        {"SiLU", 2.0f, 2.0f / (1.0f + std::exp(-2.0f))},
        {"Hardswish", -4.0f, 0.0f},
        {"Hardswish", -3.0f, 0.0f},
        {"Hardswish", 1.0f, 0.6666667f},
        {"Hardswish", 3.0f, 3.0f},
        {"Hardswish", -1.0f, -0.33333334f},
        {"LeakyHardtanh", 3.0f, 1.02f},
        {"LeakyHardtanh", -3.0f, -1.02f},
        {"LeakyHardtanh", 0.5f, 0.5f},
        {"Softsign", 3.0f, 0.75f},
        {"Softsign", -1.0f, -0.5f},
        {"PReLU", -2.0f, -0.02f},
    };
    for (const auto& c : cases)
    {
        const auto activation = make_activation(parse_activation_config(c.name));
        ASSERT_NE(activation, nullptr) << c.name;
        EXPECT_NEAR(apply_one(*activation, c.x), c.expected, 1e-6f) << c.name << "(" << c.x << ")";
    }
    // Checks exact odd symmetry of `fast_tanh`, bit for bit rather than within a tolerance.
    for (float x : {0.1f, 0.5f, 2.0f, 7.0f, 100.0f})
        EXPECT_EQ(fast_tanh(-x), -fast_tanh(x));
}

TEST(ActivationValues, VectorLoopsMatchTheScalarFormula)
{
    // Long enough to run the vector body and the scalar tail of every
    // instruction-set variant.
    std::vector<float> inputs;
    // 801 points in steps of 0.0371 cover about ±14.84. The two inputs of ±1e6 reach far into the
    // saturating ranges.
    for (int i = -400; i <= 400; ++i)
        inputs.push_back(i * 0.0371f);
    inputs.push_back(1e6f);
    inputs.push_back(-1e6f);

    const auto& references = scalar_formulas();
    for (const auto& [name, reference] : references)
    {
        std::vector<float> data = inputs;
        make_activation(parse_activation_config(name))
            ->apply(data.data(), static_cast<std::int32_t>(data.size()));
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            const float expected = reference(inputs[i]);
            // Above a magnitude of 1 the tolerance is relative, 2e-6 of the expected value. Below
            // it the tolerance is absolute, 2e-6.
            ASSERT_NEAR(data[i], expected, 2e-6f * std::max(1.0f, std::fabs(expected)))
                << name << "(" << inputs[i] << ")";
        }
    }
}

TEST(ActivationPReLU, SlopeIndexingNeverLeavesTheList)
{
    const ActivationPReLU prelu({0.1f, 0.2f, 0.3f});
    // In the flat form, element i uses slope i mod 3, so the pattern of 7 elements is the three
    // slopes repeated.
    std::vector<float> flat(7, -1.0f);
    prelu.apply(flat.data(), 7);
    EXPECT_EQ(flat, (std::vector<float>{-0.1f, -0.2f, -0.3f, -0.1f, -0.2f, -0.3f, -0.1f}));

    // Row r uses slope r; a fourth row (beyond the list) wraps around
    // instead of reading past it.
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(4, 2, -1.0f);
    // A positive entry must pass through unchanged.
    m(1, 1) = 5.0f;
    prelu.apply_matrix(m);
    EXPECT_FLOAT_EQ(m(0, 0), -0.1f);
    EXPECT_FLOAT_EQ(m(1, 0), -0.2f);
    EXPECT_FLOAT_EQ(m(1, 1), 5.0f);
    EXPECT_FLOAT_EQ(m(2, 1), -0.3f);
    // Row 3 is beyond the three slopes and wraps to slope 0.
    EXPECT_FLOAT_EQ(m(3, 0), -0.1f);

    // An empty list falls back to the single default slope, so every row uses 0.01.
    const ActivationPReLU empty({});
    EXPECT_EQ(empty.get_negative_slopes(), std::vector<float>{0.01f});
    Eigen::MatrixXf column = Eigen::MatrixXf::Constant(3, 1, -1.0f);
    empty.apply_matrix(column);
    EXPECT_FLOAT_EQ(column(2, 0), -0.01f);
}

TEST(ActivationViews, BlockFormsTouchOnlyTheirElements)
{
    const auto relu = make_activation(parse_activation_config("ReLU"));
    // A null pointer with a count of zero must be a harmless no-op.
    relu->apply(nullptr, 0);

    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(4, 5, -1.0f);
    relu->apply_columns(m.leftCols(2));
    // The 8 elements on the left become 0. The other 3 columns × 4 rows keep -1, giving -12.
    EXPECT_EQ(m.leftCols(2).sum(), 0.0f);
    EXPECT_EQ(m.rightCols(3).sum(), -12.0f);

    // A non-contiguous block: rows 1-2 of columns 3-4 only.
    m.setConstant(-1.0f);
    // The block view has a stride between its columns. Zeroing its 4 elements leaves the other 16
    // of the 20 at -1, giving -16.
    relu->apply_block(m.block(1, 3, 2, 2));
    EXPECT_EQ(m.block(1, 3, 2, 2).sum(), 0.0f);
    EXPECT_EQ(m.sum(), -16.0f);
}

namespace
{
std::uint32_t float_bits(float x)
{
    std::uint32_t bits;
    // Copies the representation so values are compared by bits. This separates -0 from +0 without
    // aliasing through a pointer cast.
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Every 509th bit pattern over the whole float range (subnormals,
// infinities and NaNs included).
std::vector<float> float_sweep()
{
    std::vector<float> values;
    // A 64-bit counter lets the loop end. A 32-bit one would wrap past 0xffffffff and loop
    // forever. The sweep yields about 8.4 million values.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 509)
    {
        const std::uint32_t pattern = static_cast<std::uint32_t>(bits);
        float x;
        std::memcpy(&x, &pattern, sizeof x);
        values.push_back(x);
    }
    return values;
}
} // namespace

// The loops run in per-instruction-set builds; none may fuse a product with
// a sum (AVX2 and AVX-512 could), so every CPU gives the scalar formula's bits.
TEST(ActivationValues, EveryInstructionSetGivesTheScalarFormulasBits)
{
    const std::vector<float> inputs = float_sweep();
    const auto& references = scalar_formulas();
    // The lambda receives an instruction-set name, which is used only in the failure message.
    test_support::on_every_instruction_set(
        [&](const std::string& isa)
        {
            for (const auto& [name, reference] : references)
            {
                std::vector<float> data = inputs;
                make_activation(parse_activation_config(name))
                    ->apply(data.data(), static_cast<std::int32_t>(data.size()));
                std::size_t differing = 0;
                float first = 0.0f;
                for (std::size_t i = 0; i < inputs.size(); ++i)
                {
                    const float expected = reference(inputs[i]);
                    // NaN bit patterns may differ in payload, so any NaN counts as a match when a
                    // NaN is expected. Every other value must match exactly, including the sign of
                    // zero.
                    const bool same = std::isnan(expected)
                                          ? std::isnan(data[i])
                                          : float_bits(data[i]) == float_bits(expected);
                    // Counts every mismatch but keeps only the input of the first one for the
                    // message.
                    if (!same && differing++ == 0)
                        first = inputs[i];
                }
                EXPECT_EQ(differing, 0u) << isa << " " << name << ", first at " << first;
            }
        });
}
