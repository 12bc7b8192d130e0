#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

// Fourth-order Lagrange interpolation at a fixed ratio of input to output
// samples: the same algorithm and the same float arithmetic as
// juce::LagrangeInterpolator::process, so the output is identical sample for
// sample, only faster. JUCE computes each output sample in turn through an
// out-of-line call, about forty dependent-free multiplies that the CPU then
// issues one float at a time. Here a first pass walks the read position
// (the only serial part) and a second evaluates four outputs per SIMD
// vector.
class LagrangeResampler
{
public:
    // Sizes the scratch for calls of up to maxOutput samples (longer calls
    // run in pieces) and drops the history.
    void prepare(int maxOutput)
    {
        const auto size = static_cast<std::size_t>(std::max(maxOutput, 1));
        offsets.assign(size, 0.0f);
        windows.assign(size, nullptr);
        reset();
    }

    // Drops the history. The start position, in input samples, sets where
    // the first output sample falls: 1 reads the first input sample, values
    // below 1 read that much earlier (a later output), values above later.
    void reset(double startPosition = 1.0) noexcept
    {
        std::fill(std::begin(history), std::end(history), 0.0f);
        position = startPosition;
    }

    // Writes numOutput samples, reading input samples as the ratio needs
    // them; returns how many it read.
    int process(double ratio, const float* input, float* output, int numOutput) noexcept
    {
        const int piece = static_cast<int>(offsets.size());
        if (piece == 0)
            return 0;
        int used = 0;
        for (int done = 0; done < numOutput; done += piece)
            used += process_piece(ratio, input + used, output + done,
                                  std::min(piece, numOutput - done));
        return used;
    }

private:
    static constexpr int taps = 5;
    typedef float Vec4 __attribute__((vector_size(16), aligned(4)));

    int process_piece(double ratio, const float* input, float* output, int n) noexcept
    {
        // The stream as the interpolator sees it: the last five samples of
        // earlier calls, then this call's input.
        float start[2 * taps];
        std::memcpy(start, history, sizeof(history));

        double pos = position;
        int pushed = 0;
        for (int i = 0; i < n; ++i)
        {
            while (pos >= 1.0)
            {
                ++pushed;
                pos -= 1.0;
            }
            offsets[static_cast<std::size_t>(i)] = static_cast<float>(pos);
            windows[static_cast<std::size_t>(i)] =
                pushed < taps ? start + pushed : input + (pushed - taps);
            pos += ratio;
        }
        position = pos;
        for (int k = 0; k < std::min(pushed, taps); ++k)
            start[taps + k] = input[k];

        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            Vec4 x[taps];
            for (int k = 0; k < taps; ++k)
                x[k] = Vec4{windows[i][k], windows[i + 1][k], windows[i + 2][k], windows[i + 3][k]};
            Vec4 offset;
            std::memcpy(&offset, offsets.data() + i, sizeof(offset));
            const Vec4 y = value_at(x, offset);
            std::memcpy(output + i, &y, sizeof(y));
        }
        for (; i < n; ++i)
        {
            float x[taps];
            std::memcpy(x, windows[static_cast<std::size_t>(i)], sizeof(x));
            output[i] = value_at(x, offsets[static_cast<std::size_t>(i)]);
        }

        const float* last = pushed < taps ? start + pushed : input + (pushed - taps);
        float next[taps];
        std::memcpy(next, last, sizeof(next));
        std::memcpy(history, next, sizeof(history));
        return pushed;
    }

    // The basis polynomial factor of tap J for tap K, multiplied in the
    // order JUCE uses.
    template <int J, int K, typename T> static void factor(T& value, const T& distance) noexcept
    {
        if constexpr (J != K)
            value *= distance * (1.0f / static_cast<float>(J - K));
    }

    template <int K, typename T> static T weighted(T value, const T& offset) noexcept
    {
        factor<0, K>(value, T(-2.0f - offset));
        factor<1, K>(value, T(-1.0f - offset));
        factor<2, K>(value, T(0.0f - offset));
        factor<3, K>(value, T(1.0f - offset));
        factor<4, K>(value, T(2.0f - offset));
        return value;
    }

    // x holds the window oldest first.
    template <typename T> static T value_at(const T (&x)[taps], const T& offset) noexcept
    {
        T result = T{};
        result += weighted<0>(x[0], offset);
        result += weighted<1>(x[1], offset);
        result += weighted<2>(x[2], offset);
        result += weighted<3>(x[3], offset);
        result += weighted<4>(x[4], offset);
        return result;
    }

    float history[taps] = {}; // oldest first
    double position = 1.0;
    std::vector<float> offsets;
    std::vector<const float*> windows;
};
