#pragma once

#include "DryDelayLine.h"
#include "RingDelay.h"

// Delays the host's input by the latency the plug-in reports, for the
// stretches the host bypasses the plug-in: the host keeps compensating that
// latency, so a bypassed track must arrive exactly as late as a processed
// one. It is fed while the chain plays as well, so switching bypass on plays
// the input on from where it is instead of a gap or a stale ring.
struct BypassDelayLine : RingDelay<float, 2 * DryDelayLine::capacity> // both pedals' delays
{
    // Takes n input samples into the ring without producing output.
    void push(const float* input, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            process(input[i]);
    }

    // Replaces n samples in place by the ones `length` samples earlier.
    void process(float* block, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            block[i] = process(block[i]);
    }

    using RingDelay::process;
};
