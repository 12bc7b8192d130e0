/*
 * Turns block peaks and RMS values into meter decibels held at the -60 floor. It also raises
 * shared atomic meter maxima and converts decibels to linear gain.
 */
#include "LevelMeters.h"

#include <algorithm>
#include <cmath>

namespace levels
{
namespace
{
float peakToDb(float peak) noexcept
{
    // Zero, tiny and NaN peaks read as the floor. For example, a peak of 0.5 gives about -6.02 dB.
    if (peak <= 1.0e-12f || !(peak > 0.0f))
        return meterFloorDb;
    return std::max(20.0f * std::log10(peak), meterFloorDb);
}
} // namespace

float blockPeakDb(const double* samples, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, (float)std::abs(samples[i]));
    return peakToDb(peak);
}

float blockPeakDb(const float* samples, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peakToDb(peak);
}

float rmsToDisplayDb(float rms) noexcept
{
    if (!(rms > 1.0e-12f)) // also catches NaN
        return meterFloorDb;
    return std::max(20.0f * std::log10(rms) + 3.0103f, meterFloorDb);
}

void storeMaxAtomic(std::atomic<float>& target, float value) noexcept
{
    float current = target.load();
    // On failure compare_exchange_weak reloads current, so the loop ends once the target already
    // holds at least value. A NaN value fails the comparison and is never stored.
    while (current < value)
        if (target.compare_exchange_weak(current, value))
            break;
}

float decibelsToGain(float dB) noexcept
{
    return dB > -100.0f ? std::pow(10.0f, dB * 0.05f) : 0.0f;
}
} // namespace levels
