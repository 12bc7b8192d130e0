#pragma once

// Sine probes for the engine tests: a test tone, and the least-squares fit
// that reads a tone's amplitude and phase (and how clean it is) back from a
// signal.

#include <cmath>
#include <cstddef>
#include <vector>

namespace engine_test
{
constexpr double pi = 3.14159265358979323846;

inline std::vector<double> sine(double frequency, double rate, std::size_t length, double amplitude)
{
    std::vector<double> signal(length);
    for (std::size_t i = 0; i < length; ++i)
        signal[i] = amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / rate);
    return signal;
}

struct SineFit
{
    double amplitude;
    double phase; // of sin(w t + phase)
    double errorPower;
    double signalPower;
};

// Least-squares fit of a sin + b cos at frequency f over [skip, end).
inline SineFit fitSine(const std::vector<double>& x, double f, double rate, std::size_t skip)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = skip; i < x.size(); ++i)
    {
        const double w = 2.0 * pi * f * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double err = 0, sig = 0;
    for (std::size_t i = skip; i < x.size(); ++i)
    {
        const double w = 2.0 * pi * f * static_cast<double>(i) / rate;
        const double model = a * std::sin(w) + b * std::cos(w);
        err += (x[i] - model) * (x[i] - model);
        sig += model * model;
    }
    return {std::hypot(a, b), std::atan2(b, a), err, sig};
}
} // namespace engine_test
