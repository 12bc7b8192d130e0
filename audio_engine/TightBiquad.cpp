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
    // Coefficients and states in locals: the sample buffer could alias the
    // members, so the compiler would otherwise store and reload them on
    // every sample, inside the recursion's delay chain.
    const double c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    double px1 = x1, px2 = x2, py1 = y1, py2 = y2;
    double* data = samples.data();
    const int count = std::min(n, (int)samples.size());
    for (int i = 0; i < count; ++i)
    {
        const double x = data[i];
        const double y = c1 * px1 + c0 * x + c2 * px2 - d1 * py1 - d2 * py2;
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = y;
        data[i] = y;
    }
    x1 = px1;
    x2 = px2;
    y1 = py1;
    y2 = py2;
}

void TightBiquad::reset() noexcept
{
    x1 = x2 = y1 = y2 = 0.0;
}
