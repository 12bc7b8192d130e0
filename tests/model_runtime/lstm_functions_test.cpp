// The LSTM kernels' element-wise functions on every instruction set the CPU
// has: the exact ones within 2 ulp of the standard library over the whole
// float range (a dense sweep of bit patterns plus the edges), the fast ones
// bit for bit equal to the scalar fast_tanh formula.
#include "core/activations.h"
#include "lstm/lstm_kernels.h"

#include "InstructionSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using neural::lstm::kernels::ArrayFunction;
using neural::lstm::kernels::LSTMKernels;

std::uint32_t bits_of(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float float_of(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Position on the number line in ulps: neighbouring floats differ by one,
// +0 and -0 coincide, the subnormals and infinities are included.
std::int64_t ulp_position(float x)
{
    const std::uint32_t bits = bits_of(x);
    const std::int64_t magnitude = bits & 0x7fffffffu;
    return (bits & 0x80000000u) ? -magnitude : magnitude;
}

std::int64_t ulp_distance(float a, float b)
{
    return std::llabs(ulp_position(a) - ulp_position(b));
}

// Every stride-th bit pattern (all of them with QB_FLOAT_SWEEP_STRIDE=1) and
// the values where the functions change regime.
std::vector<float> sweep_inputs()
{
    std::uint64_t stride = 251;
    if (const char* text = std::getenv("QB_FLOAT_SWEEP_STRIDE"))
        stride = std::max<std::uint64_t>(1, std::strtoull(text, nullptr, 10));
    std::vector<float> inputs;
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += stride)
        inputs.push_back(float_of(static_cast<std::uint32_t>(bits)));
    const float edges[] = {0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           1e-30f,
                           std::numeric_limits<float>::min(),
                           1e-7f,
                           1e-4f,
                           0.3f,
                           0.34657359f,
                           0.6249999f,
                           0.625f,
                           0.6250001f,
                           1.0f,
                           9.0f,
                           9.01f,
                           10.0f,
                           16.6f,
                           20.0f,
                           87.336f,
                           88.3762626f,
                           88.7228394f,
                           88.72284f,
                           89.0f,
                           103.27893f,
                           103.97208f,
                           104.0f,
                           1e10f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (const float edge : edges)
        for (const float x : {edge, -edge, std::nextafter(edge, 0.0f), -std::nextafter(edge, 0.0f),
                              std::nextafter(edge, 1e38f), -std::nextafter(edge, 1e38f)})
            inputs.push_back(x);
    return inputs;
}

const std::vector<float>& inputs()
{
    static const std::vector<float> values = sweep_inputs();
    return values;
}

struct Worst
{
    std::int64_t ulps = 0;
    float at = 0.0f;
};

// Runs `vector_form` over all inputs in chunks and compares every result
// with `reference`; NaN must give NaN. Returns the largest distance.
Worst worst_distance(ArrayFunction vector_form, const std::function<float(float)>& reference,
                     const std::string& what)
{
    Worst worst;
    std::vector<float> chunk;
    const auto& all = inputs();
    for (std::size_t start = 0; start < all.size(); start += 4099)
    {
        const std::size_t end = std::min(all.size(), start + 4099);
        chunk.assign(all.begin() + start, all.begin() + end);
        vector_form(chunk.data(), static_cast<int>(chunk.size()));
        for (std::size_t i = 0; i < chunk.size(); ++i)
        {
            const float x = all[start + i];
            const float expected = reference(x);
            if (std::isnan(expected) || std::isnan(chunk[i]))
            {
                EXPECT_TRUE(std::isnan(expected) && std::isnan(chunk[i]))
                    << what << "(" << x << ") = " << chunk[i] << ", expected " << expected;
                continue;
            }
            const std::int64_t ulps = ulp_distance(chunk[i], expected);
            if (ulps > worst.ulps)
                worst = {ulps, x};
        }
    }
    return worst;
}

float reference_sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// The sigmoid correctly rounded, except where the single-precision formula
// 1 / (1 + exp(-x)) overflows to 0 (below about -88.7), which the kernels
// share. A 2-ulp bound against the float formula itself cannot hold: that
// formula is 2 ulp off the true value at worst, and so are the kernels
// (each rounding 1 + e and the quotient on its own), in different places.
float true_sigmoid(float x)
{
    if (std::isinf(std::exp(-x)))
        return 0.0f;
    return static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
}

float reference_fast_sigmoid(float x)
{
    return 0.5f * (neural::activations::fast_tanh(0.5f * x) + 1.0f);
}

template <typename Check> void for_every_instruction_set(Check check)
{
    test_support::on_every_instruction_set(
        [&](const std::string& isa)
        {
            const LSTMKernels& kernels = neural::lstm::kernels::current_kernels();
            EXPECT_EQ(std::string(kernels.name), isa);
            check(isa.c_str(), kernels);
        });
}
} // namespace

TEST(LSTMFunctions, ExactFunctionsStayWithinTwoUlp)
{
    struct Case
    {
        const char* name;
        ArrayFunction LSTMKernels::*vector_form;
        float (*reference)(float);
        std::int64_t bound;
    };
    const Case cases[] = {
        {"exp", &LSTMKernels::exp, [](float x) { return std::exp(x); }, 2},
        {"tanh", &LSTMKernels::tanh, [](float x) { return std::tanh(x); }, 2},
        {"sigmoid", &LSTMKernels::sigmoid, true_sigmoid, 2},
        {"sigmoid vs float formula", &LSTMKernels::sigmoid, reference_sigmoid, 4},
    };
    for_every_instruction_set(
        [&](const char* isa, const LSTMKernels& kernels)
        {
            for (const Case& c : cases)
            {
                const Worst worst = worst_distance(kernels.*c.vector_form, c.reference, c.name);
                EXPECT_LE(worst.ulps, c.bound) << isa << " " << c.name << " at " << worst.at;
                std::printf("[ %-6s ] %s: worst %lld ulp at %.9g over %zu inputs\n", isa, c.name,
                            static_cast<long long>(worst.ulps), worst.at, inputs().size());
            }
        });
}

TEST(LSTMFunctions, FastFunctionsGiveTheScalarFormulasBits)
{
    for_every_instruction_set(
        [](const char* isa, const LSTMKernels& kernels)
        {
            const std::vector<std::tuple<const char*, ArrayFunction, std::function<float(float)>>>
                functions{{"fast_tanh", kernels.fast_tanh,
                           [](float x) { return neural::activations::fast_tanh(x); }},
                          {"fast_sigmoid", kernels.fast_sigmoid, reference_fast_sigmoid}};
            for (const auto& [name, vector_form, reference] : functions)
                EXPECT_EQ(worst_distance(vector_form, reference, name).ulps, 0)
                    << isa << " " << name;
        });
}
