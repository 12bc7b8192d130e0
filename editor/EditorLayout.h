#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

// The editor's 1000 x 800 design space and its mapping to window pixels.
// The scale is uniform (the smaller of the two axis ratios) and the design
// area is centred; every coordinate is rounded once, halves away from zero,
// on the single-precision product, so all users of the mapping (editor,
// overlay, painting) land on the same pixels.
namespace editor_layout
{
constexpr float designWidth = 1000.0f;
constexpr float designHeight = 800.0f;

inline int roundHalfAway(float value)
{
    return static_cast<int>(std::lround(value));
}

struct DesignRect
{
    float x, y, width, height;
};

struct DesignTransform
{
    float scale = 1.0f;
    juce::Point<int> offset;

    static DesignTransform forSize(int width, int height)
    {
        DesignTransform t;
        t.scale = juce::jmin(static_cast<float>(height) / designHeight,
                             static_cast<float>(width) / designWidth);
        t.offset = {(width - roundHalfAway(designWidth * t.scale)) / 2,
                    (height - roundHalfAway(designHeight * t.scale)) / 2};
        return t;
    }

    juce::Rectangle<int> toPixels(DesignRect r) const
    {
        return {offset.x + roundHalfAway(r.x * scale), offset.y + roundHalfAway(r.y * scale),
                roundHalfAway(r.width * scale), roundHalfAway(r.height * scale)};
    }

    // A design rectangle given by two corners.
    juce::Rectangle<int> fromCorners(float x1, float y1, float x2, float y2) const
    {
        return {offset.x + roundHalfAway(x1 * scale), offset.y + roundHalfAway(y1 * scale),
                roundHalfAway((x2 - x1) * scale), roundHalfAway((y2 - y1) * scale)};
    }

    juce::Rectangle<int> designArea() const
    {
        return {offset.x, offset.y, roundHalfAway(designWidth * scale),
                roundHalfAway(designHeight * scale)};
    }
};

// Child components, in layout order.
namespace rects
{
constexpr DesignRect toneKnob{369, 67, 56, 56};
constexpr DesignRect midKnob{472, 67, 56, 56};
constexpr DesignRect shapeKnob{568, 67, 56, 56};
constexpr DesignRect inputKnob{166, 186, 128, 128};
constexpr DesignRect gateThresholdKnob{344, 186, 128, 128};
constexpr DesignRect tightKnob{534, 186, 128, 128};
constexpr DesignRect outputKnob{708, 186, 128, 128};
constexpr DesignRect pedalAMixKnob{198, 411, 128, 128};
constexpr DesignRect pedalBMixKnob{672, 411, 128, 128};
constexpr DesignRect profileAPrevButton{119, 545, 72, 41};
constexpr DesignRect profileANextButton{330, 546, 70, 40};
constexpr DesignRect profileBPrevButton{595, 545, 72, 41};
constexpr DesignRect profileBNextButton{810, 546, 70, 40};
constexpr DesignRect pedalABypassButton{230, 643, 66, 71};
constexpr DesignRect pedalBBypassButton{703, 643, 66, 71};
constexpr DesignRect pedalALight{403, 419, 97, 82};
constexpr DesignRect pedalBLight{501, 418, 98, 83};
constexpr DesignRect infoButton{144, 150, 32, 32};
constexpr DesignRect pedalAProfileBox{192, 534, 136, 70};
constexpr DesignRect pedalBProfileBox{666, 534, 136, 70};

// Painted by the editor itself.
constexpr DesignRect meters[4]{
    {32, 165, 14, 550}, {52, 165, 14, 550}, {932, 165, 14, 550}, {952, 165, 14, 550}};
constexpr DesignRect inputReadout{16, 730, 66, 34};
constexpr DesignRect outputReadout{918, 730, 66, 34};
constexpr DesignRect pedalANamePanel{182, 526, 156, 78};
constexpr DesignRect pedalBNamePanel{656, 526, 156, 78};

// What the meter timer repaints.
constexpr DesignRect leftMeterColumn{16, 158, 66, 610};
constexpr DesignRect rightMeterColumn{918, 158, 66, 610};
constexpr DesignRect lowerBand{120, 518, 760, 230};
} // namespace rects
} // namespace editor_layout
