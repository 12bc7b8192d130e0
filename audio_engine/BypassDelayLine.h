#pragma once

#include "DryDelayLine.h"

#include <array>
#include <cstddef>

// Delays the host's input by the latency the plug-in reports, for the
// stretches the host bypasses the plug-in: the host keeps compensating that
// latency, so a bypassed track must arrive exactly as late as a processed
// one. The ring lives inside the processor, away from the heap. It is fed
// while the chain plays as well, so switching bypass on plays the input on
// from where it is instead of a gap or a stale ring.
struct BypassDelayLine
{
    // Both pedals' dry delays in series.
    static constexpr int capacity = 2 * DryDelayLine::capacity;

    std::array<float, capacity> samples{};
    int length = 0; // 0 means no delay
    int writeIndex = 0;

    // Zeroes the ring and sets a new delay, clamped to 0 .. capacity.
    void reset(int newLength) noexcept
    {
        samples.fill(0.0f);
        length = newLength < 0 ? 0 : (newLength > capacity ? capacity : newLength);
        writeIndex = 0;
    }

    // Takes n input samples into the ring without producing output.
    void push(const float* input, int n) noexcept
    {
        if (length == 0)
            return;
        for (int i = 0; i < n; ++i)
            advance(input[i]);
    }

    // Replaces n samples in place by the ones length samples earlier.
    void process(float* block, int n) noexcept
    {
        if (length == 0)
            return;
        for (int i = 0; i < n; ++i)
            block[i] = advance(block[i]);
    }

private:
    float advance(float input) noexcept
    {
        const float delayed = samples[(std::size_t)writeIndex];
        samples[(std::size_t)writeIndex] = input;
        if (++writeIndex >= length)
            writeIndex = 0;
        return delayed;
    }
};
