// What a user reads in the smallest window: the labels printed in the
// artwork, and the profile names clear of their display's edge.
#include "EditorLayout.h"
#include "EditorTestSupport.h"

#include <algorithm>
#include <vector>

namespace
{
using editor_layout::DesignRect;
using editor_layout::DesignTransform;

float luminance(juce::Colour c)
{
    return 0.299f * c.getRed() + 0.587f * c.getGreen() + 0.114f * c.getBlue();
}

// Capital height in pixels of the first letter of a label lying alone in
// the area: ink is what is brighter than half-way between the area's
// darkest and brightest pixel, and the first letter is the first run of
// inked columns from the left.
int firstLetterHeight(const juce::Image& image, juce::Rectangle<int> area)
{
    float lo = 255.0f, hi = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            lo = std::min(lo, luminance(image.getPixelAt(x, y)));
            hi = std::max(hi, luminance(image.getPixelAt(x, y)));
        }
    const float threshold = (lo + hi) / 2.0f;
    auto inked = [&](int x, int y) { return luminance(image.getPixelAt(x, y)) > threshold; };
    auto columnInked = [&](int x)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (inked(x, y))
                return true;
        return false;
    };
    int x = area.getX();
    while (x < area.getRight() && !columnInked(x))
        ++x;
    int top = area.getBottom(), bottom = area.getY() - 1;
    for (; x < area.getRight() && columnInked(x); ++x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (inked(x, y))
            {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return bottom - top + 1;
}

struct Label
{
    const char* text;
    DesignRect area; // design units, holding the label and nothing else bright
};

// Every text printed in the background art, each in an area of its own.
const Label backgroundLabels[] = {
    {"IN", {30, 126, 38, 28}},
    {"OUT", {925, 126, 48, 28}},
    {"TWIN NEURAL DRIVE", {126, 103, 216, 24}},
    {"A (chain badge)", {718, 62, 24, 24}},
    {"B (chain badge)", {788, 62, 24, 24}},
    {"SERIES PEDAL CHAIN", {664, 94, 202, 26}},
    {"TONE", {352, 126, 90, 23}},
    {"MID", {455, 126, 90, 23}},
    {"SHAPE", {551, 126, 90, 23}},
    {"INPUT", {170, 330, 120, 26}},
    {"GATE", {348, 330, 120, 26}},
    {"TIGHT", {538, 330, 120, 26}},
    {"OUTPUT", {712, 330, 120, 26}},
    {"MIX (A)", {113, 454, 80, 23}},
    {"DRY/WET (A)", {111, 478, 84, 22}},
    {"MIX (B)", {805, 454, 80, 23}},
    {"DRY/WET (B)", {803, 478, 84, 22}},
    {"ACTIVE (A)", {406, 500, 88, 22}},
    {"ACTIVE (B)", {506, 500, 89, 22}},
    {"PROFILE (A)", {205, 606, 112, 22}},
    {"PROFILE (B)", {679, 606, 112, 22}},
    {"PEDAL A", {345, 717, 110, 22}},
    {"NEURAL DRIVE (A)", {325, 740, 150, 20}},
    {"PEDAL B", {545, 717, 110, 22}},
    {"NEURAL DRIVE (B)", {525, 740, 150, 20}},
    {"BYPASS (A)", {217, 757, 92, 24}},
    {"BYPASS (B)", {690, 757, 92, 24}},
};

constexpr int minimumCapHeightAt750 = 9;
} // namespace

using ArtworkLegibilityTest = EditorFixture;

TEST_F(ArtworkLegibilityTest, PrintedLabelsAreAtLeastNinePixelsTallInTheSmallestWindow)
{
    const auto shot = renderEditor(*editor, 750, 600);
    const auto transform = DesignTransform::forSize(750, 600);
    for (const auto& label : backgroundLabels)
    {
        const int height = firstLetterHeight(shot, transform.toPixels(label.area));
        EXPECT_GE(height, minimumCapHeightAt750) << label.text;
        // A label is one line of capitals, not a run into something else.
        EXPECT_LE(height, 16) << label.text;
        std::printf("  %-20s %d px\n", label.text, height);
    }

    // The about picture's own label, with the overlay open.
    EditorTestAccess::infoButton(*editor).onClick();
    const auto about = renderEditor(*editor, 750, 600);
    const int version = firstLetterHeight(about, transform.toPixels({660, 605, 82, 20}));
    EXPECT_GE(version, minimumCapHeightAt750) << "VERSION";
    std::printf("  %-20s %d px\n", "VERSION", version);
}

namespace
{
// Any trace of the pink name, down to its faintest anti-aliased edge; the
// pedals' paint and the arrow keys have no such cast.
bool isNameInk(juce::Colour c)
{
    return c.getRed() > c.getGreen() + 10 && c.getBlue() > c.getGreen() + 6;
}

// The dark glass of the display: nothing of the pedal's paint or edge.
bool isDisplayGlass(juce::Colour c)
{
    return std::max({c.getRed(), c.getGreen(), c.getBlue()}) < 40 && !isNameInk(c);
}

// Smallest clear run of display glass between the name's ink and the
// display's edge, left and right, over the rows the name occupies.
std::pair<int, int> nameMargins(const juce::Image& image, juce::Rectangle<int> panel, float scale)
{
    const int reach = juce::roundToInt(12.0f * scale); // the display is wider than the panel
    const int lastRow = panel.getBottom() - juce::roundToInt(12.0f * scale); // above the chevron
    int left = std::numeric_limits<int>::max(), right = std::numeric_limits<int>::max();
    for (int y = panel.getY(); y < lastRow; ++y)
    {
        int first = -1, last = -1;
        for (int x = panel.getX() - reach; x < panel.getRight() + reach; ++x)
            if (isNameInk(image.getPixelAt(x, y)))
            {
                first = first < 0 ? x : first;
                last = x;
            }
        if (first < 0)
            continue;
        int clearLeft = 0, clearRight = 0;
        while (isDisplayGlass(image.getPixelAt(first - 1 - clearLeft, y)))
            ++clearLeft;
        while (isDisplayGlass(image.getPixelAt(last + 1 + clearRight, y)))
            ++clearRight;
        left = std::min(left, clearLeft);
        right = std::min(right, clearRight);
    }
    return {left, right};
}
} // namespace

TEST_F(ArtworkLegibilityTest, EveryProfileNameKeepsAClearMarginToItsDisplayEdge)
{
    const auto names = ThornvelleAudioProcessor::getProfileNames();
    for (const auto& [w, h] : {std::pair<int, int>{750, 600}, {1000, 800}, {2000, 1600}})
    {
        const auto transform = DesignTransform::forSize(w, h);
        // At least 4.5 design units: 3.4 pixels at the smallest size.
        const int required = juce::roundToInt(4.5f * transform.scale);
        int smallest = std::numeric_limits<int>::max();
        juce::String tightest;
        for (int i = 0; i < names.size(); ++i)
        {
            for (const char* id : {"pedalAProfile", "pedalBProfile"})
                parameter(id).setValueNotifyingHost(static_cast<float>(i) / 19.0f);
            const auto shot = renderEditor(*editor, w, h);
            for (const auto& panel :
                 {editor_layout::rects::pedalANamePanel, editor_layout::rects::pedalBNamePanel})
            {
                const auto [left, right] =
                    nameMargins(shot, transform.toPixels(panel), transform.scale);
                EXPECT_GE(left, required) << names[i] << " at " << w << " x " << h;
                EXPECT_GE(right, required) << names[i] << " at " << w << " x " << h;
                if (std::min(left, right) < smallest)
                {
                    smallest = std::min(left, right);
                    tightest = names[i];
                }
            }
        }
        std::printf("  %d x %d: smallest name margin %d px (%s)\n", w, h, smallest,
                    tightest.toRawUTF8());
    }
}
