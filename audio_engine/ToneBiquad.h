#pragma once

#include <array>

// One filter of the tone stage: a transposed-direct-form-II biquad in single
// precision, pass-through until its coefficients are set.
struct ToneBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    // Takes the six values b0, b1, b2, a0, a1, a2 as JUCE's ArrayCoefficients
    // makers return them and normalises by a0 (left undivided when a0 is 0).
    void setCoefficients(const std::array<float, 6>& coefficients) noexcept;

    float processSample(float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0.0f; }
};
