#pragma once

#include <array>
#include <cstddef>

// Delays by a fraction of a sample plus the few whole samples it centres
// itself on, by Lagrange interpolation: a short FIR whose taps are designed
// once, when the delay is set. Lagrange is maximally flat at DC, so low and
// middle frequencies get exactly the delay asked for and unity gain; with
// sixteen taps the gain stays within a thousandth of a dB of unity up to
// 0.18 of the rate (8 kHz at 44.1 kHz). Fixed-size arrays: it lives inside
// its owner and never touches the heap.
class FractionalDelay
{
public:
    static constexpr int maxTaps = 16;
    // Fractions below this count as none.
    static constexpr double smallestFraction = 1e-9;

    // Designs for a delay of `whole` + `part` samples (part in 0 .. 1) and
    // clears the history. The filter centres its window on the fraction with
    // as many taps as `whole` allows; it returns the whole samples it takes
    // on itself, which the caller's coarse delay then leaves out. A part of
    // (nearly) 0 or a negative whole passes the samples untouched.
    int reset(int whole, double part) noexcept
    {
        history.fill(0.0);
        taps.fill(0.0);
        newest = 0;
        if (whole < 0 || !(part >= smallestFraction && part < 1.0))
        {
            tapCount = 0;
            filterDelay = 0.0;
            return 0;
        }

        const int half = whole + 1 < maxTaps / 2 ? whole + 1 : maxTaps / 2;
        const int centre = half - 1;
        tapCount = 2 * half;
        filterDelay = centre + part;
        for (int k = 0; k < tapCount; ++k)
        {
            double tap = 1.0;
            for (int j = 0; j < tapCount; ++j)
                if (j != k)
                    tap *= (filterDelay - j) / (double)(k - j);
            taps[(std::size_t)k] = tap;
        }
        return centre;
    }

    double process(double input) noexcept
    {
        if (tapCount == 0)
            return input;
        // The history is kept twice over, so the taps read it in one run
        // from the newest sample back, without wrapping. All sixteen taps
        // run, a shorter design padded with zeros, in four interleaved sums:
        // one running sum would make every sample wait for sixteen additions
        // in a row, and four lines per sample made that the chain's largest
        // cost.
        newest = newest == 0 ? maxTaps - 1 : newest - 1;
        history[(std::size_t)newest] = input;
        history[(std::size_t)(newest + maxTaps)] = input;
        const double* recent = history.data() + newest;
        double sums[lanes] = {};
        for (int k = 0; k < maxTaps; k += lanes)
            for (int lane = 0; lane < lanes; ++lane)
                sums[lane] += taps[(std::size_t)(k + lane)] * recent[k + lane];
        return (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }

    // The delay it gives, in samples: 0 when it passes through.
    double delay() const noexcept { return filterDelay; }
    int size() const noexcept { return tapCount; }

private:
    static constexpr int lanes = 4;
    static_assert(maxTaps % lanes == 0, "the taps split evenly into the sums");

    std::array<double, maxTaps> taps{}; // zero beyond tapCount
    std::array<double, 2 * maxTaps> history{};
    int tapCount = 0;
    int newest = 0;
    double filterDelay = 0.0;
};
