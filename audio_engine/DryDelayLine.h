#pragma once

#include "FractionalDelay.h"
#include "RingDelay.h"

#include <cmath>

// Delays a pedal's dry signal by the delay of its resampling model, fraction
// included, so that the dry/wet mix lines up: a sample of mismatch lifts a
// half-and-half blend by over a dB around 5 kHz.
// The whole samples are a ring, the fraction (with the few whole samples the
// interpolator centres itself on) a short filter behind it. `length` is the
// ring's share of the delay.
struct DryDelayLine : RingDelay<double, 4096>
{
    FractionalDelay fraction;

    // Zeroes the line and sets a new delay in samples, clamped to
    // 0 .. capacity. A whole number of samples is an exact ring delay: no
    // interpolator, the samples pass untouched.
    void reset(double delay) noexcept
    {
        const double clamped = std::isfinite(delay) && delay > 0.0
                                   ? (delay < capacity ? delay : (double)capacity)
                                   : 0.0;
        const int whole = (int)std::floor(clamped);
        const double part = clamped - whole;
        if (part < FractionalDelay::smallestFraction)
        {
            RingDelay::reset(whole);
            fraction.reset(0, 0.0);
            return;
        }
        // The interpolator takes as many of the whole samples as it can use
        // to centre its window on the fraction; the ring keeps the rest.
        const int centre = fraction.reset(whole, part);
        RingDelay::reset(whole - centre);
    }

    // Takes one sample and returns the one `delay` samples earlier.
    double process(double input) noexcept { return fraction.process(RingDelay::process(input)); }

    // The delay the line gives, in samples.
    double delay() const noexcept { return length + fraction.delay(); }
};
