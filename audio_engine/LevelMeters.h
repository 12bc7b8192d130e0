#pragma once

#include <atomic>

// Helpers for the level meters and gains of the signal chain. Meter values are
// decibels with a floor of -60.
namespace levels
{
inline constexpr float meterFloorDb = -60.0f;

// The block's peak in dB (floor -60).
float blockPeakDb(const double* samples, int n) noexcept;
float blockPeakDb(const float* samples, int n) noexcept;

// RMS in dB plus 3.0103 dB, so that a full-scale sine reads 0 dB.
float rmsToDisplayDb(float rms) noexcept;

// Raises target to value by compare-and-exchange; never lowers it and ignores
// NaN, so the editor's concurrent exchange with -60 is never lost.
void storeMaxAtomic(std::atomic<float>& target, float value) noexcept;

// 10^(dB/20); exactly 0 at -100 dB and below.
float decibelsToGain(float dB) noexcept;
} // namespace levels
