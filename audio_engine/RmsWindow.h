#pragma once

#include <cstddef>
#include <vector>

// A sliding mean-square window (300 ms at the host rate once prepared) that
// feeds the RMS meters. Empty until prepared: it then reads 0.
struct RmsWindow
{
    std::vector<float> squares;
    size_t position = 0;
    double sum = 0.0;

    // Allocates: only for prepareToPlay.
    void resize(int windowLength);

    float process(const double* samples, int n) noexcept;
    float process(const float* samples, int n) noexcept;

private:
    template <typename Sample> float feed(const Sample* samples, int n) noexcept;
};
