#pragma once

#include <vector>

// The "tight" high-pass before the pedals: a direct-form-I biquad in double
// precision, pass-through until its coefficients are set.
struct TightBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    // Second-order high-pass; cutoffs below 1 Hz become 1 Hz and cutoffs above
    // 0.45 x the rate are pulled down to it. Leaves the state alone.
    void setHighPass(double sampleRate, double cutoff, double q) noexcept;
    void process(std::vector<double>& samples, int n) noexcept;
    void reset() noexcept;
};
