#pragma once

#include <algorithm>
#include <iterator>

// Fourth-order Lagrange interpolation at a fixed ratio of input to output
// samples: the same algorithm and the same float arithmetic as
// juce::LagrangeInterpolator::process, so the output is identical sample for
// sample. JUCE computes each output sample through an out-of-line call that
// the compiler cannot fold into the loop; this one is inline and gave the
// adapter back a sizeable share of its time.
class LagrangeResampler
{
public:
    void reset() noexcept
    {
        std::fill(std::begin(history), std::end(history), 0.0f);
        position = 1.0;
        newest = 0;
    }

    // Writes numOutput samples, reading input samples as the ratio needs
    // them; returns how many it read.
    int process(double ratio, const float* input, float* output, int numOutput) noexcept
    {
        int used = 0;
        double pos = position;
        for (int i = 0; i < numOutput; ++i)
        {
            while (pos >= 1.0)
            {
                push(input[used++]);
                pos -= 1.0;
            }
            output[i] = value_at(static_cast<float>(pos));
            pos += ratio;
        }
        position = pos;
        return used;
    }

private:
    static constexpr int memory = 5;

    // The basis polynomial of tap K evaluated at offset, times the sample;
    // the factors multiply in the order JUCE uses.
    template <int J, int K> static void factor(float& value, float distance) noexcept
    {
        if constexpr (J != K)
            value *= distance * (1.0f / static_cast<float>(J - K));
    }

    template <int K> static float weighted(float value, float offset) noexcept
    {
        factor<0, K>(value, -2.0f - offset);
        factor<1, K>(value, -1.0f - offset);
        factor<2, K>(value, 0.0f - offset);
        factor<3, K>(value, 1.0f - offset);
        factor<4, K>(value, 2.0f - offset);
        return value;
    }

    void push(float sample) noexcept
    {
        history[newest] = sample;
        if (++newest == memory)
            newest = 0;
    }

    float value_at(float offset) const noexcept
    {
        int i = newest; // the oldest sample once the newest has been written
        float result = 0.0f;
        result += weighted<0>(history[i], offset);
        i = i + 1 == memory ? 0 : i + 1;
        result += weighted<1>(history[i], offset);
        i = i + 1 == memory ? 0 : i + 1;
        result += weighted<2>(history[i], offset);
        i = i + 1 == memory ? 0 : i + 1;
        result += weighted<3>(history[i], offset);
        i = i + 1 == memory ? 0 : i + 1;
        result += weighted<4>(history[i], offset);
        return result;
    }

    float history[memory] = {};
    double position = 1.0;
    int newest = 0;
};
