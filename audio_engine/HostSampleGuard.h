#pragma once

#include <algorithm>
#include <cmath>

// What the host hands over is taken with care. A sample that is not a number
// or is infinite (an upstream plug-in gone wrong) would stay for good in every
// recursive filter and in the meters' running sums, and an absurdly large one
// would overflow the single-precision stages into the same. Such samples play
// as silence, and the others are bounded to +-hostSampleLimit, a level no real
// signal comes near that keeps every stage after the input gain well inside
// float range.
namespace host_samples
{
constexpr float hostSampleLimit = 1000.0f; // +60 dBFS

inline void guard(float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float s = samples[i];
        samples[i] = std::isfinite(s) ? std::clamp(s, -hostSampleLimit, hostSampleLimit) : 0.0f;
    }
}
} // namespace host_samples
