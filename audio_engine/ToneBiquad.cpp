/*
 * Loads one tone filter's coefficients, dividing by a0 so that processSample's recursion assumes a
 * leading coefficient of one.
 */
#include "ToneBiquad.h"

void ToneBiquad::setCoefficients(const std::array<float, 6>& c) noexcept
{
    const float a0 = c[3];
    if (a0 == 0.0f)
    {
        b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[4], a2 = c[5];
        return;
    }
    b0 = c[0] / a0;
    b1 = c[1] / a0;
    b2 = c[2] / a0;
    a1 = c[4] / a0;
    a2 = c[5] / a0;
}
