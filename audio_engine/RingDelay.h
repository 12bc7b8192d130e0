#pragma once

#include <array>
#include <cstddef>

// A fixed delay of up to Capacity samples. The ring lives inside its owner
// (the processor), which keeps the audio thread away from the heap.
template <typename Sample, int Capacity> struct RingDelay
{
    static constexpr int capacity = Capacity;

    std::array<Sample, Capacity> samples{};
    int length = 0; // 0 means no delay
    int writeIndex = 0;

    // Zeroes the ring and sets a new delay, clamped to 0 .. capacity.
    void reset(int newLength) noexcept
    {
        samples.fill(Sample{});
        length = newLength < 0 ? 0 : (newLength > capacity ? capacity : newLength);
        writeIndex = 0;
    }

    // Takes one sample and returns the one `length` samples earlier.
    Sample process(Sample input) noexcept
    {
        if (length == 0)
            return input;
        const Sample delayed = samples[(std::size_t)writeIndex];
        samples[(std::size_t)writeIndex] = input;
        if (++writeIndex >= length)
            writeIndex = 0;
        return delayed;
    }
};
