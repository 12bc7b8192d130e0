#include "RmsWindow.h"

#include <algorithm>
#include <cmath>

void RmsWindow::resize(int windowLength)
{
    squares.assign((size_t)std::max(1, windowLength), 0.0f);
    position = 0;
    sum = 0.0;
}

template <typename Sample> float RmsWindow::feed(const Sample* samples, int n) noexcept
{
    if (samples == nullptr || n <= 0 || squares.empty())
        return 0.0f;

    const size_t size = squares.size();
    for (int i = 0; i < n; ++i)
    {
        const float s = (float)samples[i];
        const float q = s * s;
        // The running sum drops the square that leaves the window as the new
        // one enters it, so the cost per sample does not depend on the window.
        sum += (double)(q - squares[position]);
        squares[position] = q;
        // A compare instead of a modulo: the division cost more than the rest.
        if (++position == size)
            position = 0;
    }
    return (float)std::sqrt(std::max(sum / (double)size, 0.0));
}

float RmsWindow::process(const double* samples, int n) noexcept
{
    return feed(samples, n);
}
float RmsWindow::process(const float* samples, int n) noexcept
{
    return feed(samples, n);
}
