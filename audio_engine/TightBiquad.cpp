#include "TightBiquad.h"

#include <algorithm>
#include <cmath>

void TightBiquad::setHighPass(double sampleRate, double cutoff, double q) noexcept
{
    if (!(sampleRate > 0.0))
        return;

    // At tight = 0 the filter still removes DC and sub-sonic rumble at 1 Hz.
    const double f = cutoff < 1.0 ? 1.0 : std::min(cutoff, 0.45 * sampleRate);
    const double w = f * 6.283185307179586 / sampleRate;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;

    b0 = (1.0 + c) * 0.5 / a0;
    b1 = -(1.0 + c) / a0;
    b2 = (1.0 + c) * 0.5 / a0;
    a1 = -2.0 * c / a0;
    a2 = (1.0 - alpha) / a0;
}

void TightBiquad::process(std::vector<double>& samples, int n) noexcept
{
    const int count = std::min(n, (int)samples.size());
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[(size_t)i];
        const double y = b1 * x1 + b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[(size_t)i] = y;
    }
}

void TightBiquad::reset() noexcept
{
    x1 = x2 = y1 = y2 = 0.0;
}
