#pragma once

#include <array>
#include <cstddef>

// Delays a pedal's dry signal by the latency of its resampling model so that
// the dry/wet mix lines up. The ring lives inside the processor, which keeps
// the audio thread away from the heap.
struct DryDelayLine
{
    static constexpr int capacity = 4096;

    std::array<double, capacity> samples{};
    int length = 0; // 0 means no delay
    int writeIndex = 0;

    // Zeroes the ring and sets a new delay, clamped to 0 .. capacity.
    void reset(int newLength) noexcept
    {
        samples.fill(0.0);
        length = newLength < 0 ? 0 : (newLength > capacity ? capacity : newLength);
        writeIndex = 0;
    }

    double process(double input) noexcept
    {
        if (length == 0)
            return input;
        const double delayed = samples[(std::size_t)writeIndex];
        samples[(std::size_t)writeIndex] = input;
        if (++writeIndex >= length)
            writeIndex = 0;
        return delayed;
    }
};
