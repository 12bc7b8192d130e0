#pragma once

#include <juce_core/juce_core.h>

// The arithmetic behind the level meters: where a level sits on a meter,
// how many segments it lights, how the shown values move from tick to tick
// and how the dB readout is written. Kept free of graphics so it can be
// checked value by value.
namespace meter_math
{
constexpr float floorDb = -60.0f;
constexpr int segmentCount = 30;
constexpr float peakFallPerTickDb = 1.8f;
constexpr float rmsFallDbPerSecond = 40.0f;
constexpr double maxTickSeconds = 0.25;

// -60 dB and below is 0, -12 dB is 0.5, 0 dB and above is 1: the lower
// half spans 48 dB, the upper half the last 12 dB where playing happens.
inline float levelToProportion(float dB)
{
    if (dB <= -12.0f)
        return juce::jlimit(0.0f, 1.0f, (dB + 60.0f) / 48.0f) * 0.5f;
    return 0.5f + juce::jlimit(0.0f, 1.0f, (dB + 12.0f) / 12.0f) * 0.5f;
}

// Pixel row of a level on a meter spanning top .. top + height. The RMS
// marker, the peak line and the scale marks beside the meters all sit by
// this one mapping, so a level's mark is where its peak line is drawn and
// the lit segments of that level end within the segment holding the mark.
inline float levelToY(float dB, float top, float height)
{
    return (top + height) - height * levelToProportion(dB);
}

// The labelled marks of the scale beside each meter pair: every 6 dB near
// the top where playing happens, wider steps below.
constexpr int scaleMarksDb[] = {0, -6, -12, -24, -36, -48};

// Segment i (0 = lowest) is lit when the proportion reaches its top; the
// small tolerance keeps exact boundaries such as -12 dB lit.
inline bool segmentLit(float proportion, int segment)
{
    return proportion + 0.0001f >=
           static_cast<float>(segment + 1) / static_cast<float>(segmentCount);
}

inline int litSegmentCount(float proportion)
{
    int lit = 0;
    for (int i = 0; i < segmentCount; ++i)
        lit += segmentLit(proportion, i) ? 1 : 0;
    return lit;
}

// Seconds since the previous tick, clamped so a stalled message thread or
// a clock step backwards cannot make the display jump.
inline float tickSeconds(double nowMs, double lastMs)
{
    return static_cast<float>(juce::jlimit(0.0, maxTickSeconds, (nowMs - lastMs) * 0.001));
}

// Peaks jump up at once and fall a fixed step per tick.
inline float nextPeakDisplay(float shown, float newPeak)
{
    if (newPeak >= shown)
        return newPeak;
    return juce::jmax(shown - peakFallPerTickDb, floorDb);
}

// RMS rises at once and falls at a fixed rate in real time, never below
// the current level.
inline float nextRmsDisplay(float shown, float currentRms, float dtSeconds)
{
    const float fall = rmsFallDbPerSecond * dtSeconds;
    if (currentRms >= shown)
        return currentRms;
    return juce::jmax(shown - fall, currentRms);
}

inline juce::String readoutText(float firstDb, float secondDb)
{
    const float v = juce::jmax(firstDb, secondDb);
    if (v <= -59.95f)
        return "-60dB";
    return juce::String(v, 1) + "dB";
}
} // namespace meter_math
