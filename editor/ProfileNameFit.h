#pragma once

#include <juce_graphics/juce_graphics.h>

// Profile names are drawn as large as fits: design sizes from 50 down,
// measured in the font the panel uses. Names still too wide at 19 get 18
// (unmeasured) and the drawing shortens them with an ellipsis.
namespace profile_name_fit
{
constexpr float largestSize = 50.0f;
constexpr float smallestSize = 18.0f;

template <typename FontForSize>
float fittedSize(const juce::String& name, float maxWidth, FontForSize&& fontForSize)
{
    float size = largestSize;
    for (;;)
    {
        if (fontForSize(size).getStringWidthFloat(name) <= maxWidth)
            return size;
        size -= 1.0f;
        if (size <= smallestSize)
            return size;
    }
}
} // namespace profile_name_fit
