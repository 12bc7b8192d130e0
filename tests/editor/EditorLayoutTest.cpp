/*
 * Checks how the editor lays out its children in a scaled and centred copy of the 1000 x 800
 * design space. The scale is the smaller of width/1000 and height/800. The leftover space is split
 * evenly to centre the design. Each rectangle's x, y, width and height are rounded separately,
 * with halves rounded away from zero. The tests also cover the resize limits, the corner-based
 * bounds and font helpers, the overlay's size and stacking order, and the binding of controls to
 * parameters. EditorFixture supplies the processor and editor, and EditorTestAccess reaches the
 * editor's private children.
 */
#include "EditorLayout.h"
#include "EditorTestSupport.h"

#include <map>
#include <string>

namespace
{
// One window size with its expected scale, centring offset and the child rectangles to verify.
struct LayoutCase
{
    int width, height;
    float scale;
    juce::Point<int> offset;
    // Only the named children are compared; any other child is ignored.
    std::map<std::string, juce::Rectangle<int>> expected; // children checked by value
};

// The design rectangle of every child, for the identity case.
const std::map<std::string, juce::Rectangle<int>> designRects = {
    {"toneKnob", {369, 67, 56, 56}},
    {"midKnob", {472, 67, 56, 56}},
    {"shapeKnob", {568, 67, 56, 56}},
    {"inputKnob", {166, 186, 128, 128}},
    {"gateThresholdKnob", {344, 186, 128, 128}},
    {"tightKnob", {534, 186, 128, 128}},
    {"outputKnob", {708, 186, 128, 128}},
    {"pedalAMixKnob", {198, 411, 128, 128}},
    {"pedalBMixKnob", {672, 411, 128, 128}},
    {"profileAPrevButton", {119, 545, 72, 41}},
    {"profileANextButton", {330, 546, 70, 40}},
    {"profileBPrevButton", {595, 545, 72, 41}},
    {"profileBNextButton", {810, 546, 70, 40}},
    {"pedalABypassButton", {230, 643, 66, 71}},
    {"pedalBBypassButton", {703, 643, 66, 71}},
    {"pedalALight", {403, 419, 97, 82}},
    {"pedalBLight", {501, 418, 98, 83}},
    {"infoButton", {144, 150, 32, 32}},
    {"pedalAProfileBox", {192, 534, 136, 70}},
    {"pedalBProfileBox", {666, 534, 136, 70}},
};

// At 1500 x 800 the scale stays 1.0 and the offset is (1500 - 1000) / 2 = 250, which moves
// toneKnob from 369 to 619.
const LayoutCase layoutCases[] = {
    {1000, 800, 1.0f, {0, 0}, designRects},
    {1500,
     800,
     1.0f,
     {250, 0},
     {{"toneKnob", {619, 67, 56, 56}}, {"pedalBLight", {751, 418, 98, 83}}}},
    // 276.75 rounds to 277 and 50.25 to 50; 0.75 * 97 = 72.75 -> 73.
    {750,
     600,
     0.75f,
     {0, 0},
     {{"toneKnob", {277, 50, 42, 42}},
      {"inputKnob", {125, 140, 96, 96}},
      {"pedalALight", {302, 314, 73, 62}}}},
    // 461.25 -> 461; 412.5 -> 413 and 522.5 -> 523: halves go away from zero.
    {1250,
     1000,
     1.25f,
     {0, 0},
     {{"toneKnob", {461, 84, 70, 70}},
      {"profileANextButton", {413, 683, 88, 50}},
      {"pedalBLight", {626, 523, 123, 104}}}},
};
} // namespace

using EditorLayoutTest = EditorFixture;

TEST_F(EditorLayoutTest, ChildrenFollowTheScaledCentredDesignSpace)
{
    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        editor->setSize(c.width, c.height);
        EXPECT_FLOAT_EQ(EditorTestAccess::scale(*editor), c.scale);
        EXPECT_EQ(EditorTestAccess::offset(*editor), c.offset);

        int checked = 0;
        for (const auto& [name, component] : EditorTestAccess::children(*editor))
        {
            const auto it = c.expected.find(name);
            // Children missing from this case's map are skipped.
            if (it == c.expected.end())
                continue;
            EXPECT_EQ(component->getBounds(), it->second) << name;
            ++checked;
        }
        // The count must match, so a name in the map that matches no child fails the test.
        EXPECT_EQ(checked, static_cast<int>(c.expected.size()));
        // The overlay is not scaled: it always covers the whole editor.
        EXPECT_EQ(EditorTestAccess::overlay(*editor).getBounds(), editor->getLocalBounds());
    }
}

TEST_F(EditorLayoutTest, OpensAtDesignSizeWithFixedAspectResizeLimits)
{
    EXPECT_EQ(editor->getWidth(), 1000);
    EXPECT_EQ(editor->getHeight(), 800);
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // 1.25 is the design ratio 1000/800. The limits allow scales from 0.75 (750 x 600) to 2.0
    // (2000 x 1600).
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1.25);
    EXPECT_EQ(constrainer->getMinimumWidth(), 750);
    EXPECT_EQ(constrainer->getMinimumHeight(), 600);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2000);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1600);
}

TEST_F(EditorLayoutTest, ScaledBoundsHelpersUseCornersAndThePanelOrigin)
{
    editor->setSize(750, 600);
    // (x1, y1, x2, y2) corners; the panel variant is relative to (100, 126).
    EXPECT_EQ(editor->scaledBounds(369, 67, 425, 123), juce::Rectangle<int>(277, 50, 42, 42));
    // Adding the panel origin gives 269 + 100 = 369 and -59 + 126 = 67, the same rectangle as
    // above.
    EXPECT_EQ(editor->scaledPanelBounds(269, -59, 325, -3), juce::Rectangle<int>(277, 50, 42, 42));

    editor->setSize(1000, 800);
    // Font height scales with the editor: 15 at scale 1.0 here, and 30 at scale 2.0 below. A null
    // typeface is accepted.
    EXPECT_FLOAT_EQ(editor->makeScaledFont(nullptr, 15.0f).getHeight(), 15.0f);
    editor->setSize(2000, 1600);
    EXPECT_FLOAT_EQ(
        editor->makeScaledFont(EditorTestAccess::typeface(*editor, 0), 15.0f).getHeight(), 30.0f);
}

TEST_F(EditorLayoutTest, InfoButtonShowsAndHidesTheOverlayWhichStaysOnTopAcrossResizes)
{
    auto& overlay = EditorTestAccess::overlay(*editor);
    EXPECT_FALSE(overlay.isVisible());
    EditorTestAccess::infoButton(*editor).onClick();
    EXPECT_TRUE(overlay.isVisible());

    editor->setSize(1500, 1200);
    // The overlay is resized along with the editor instead of being placed from design
    // coordinates.
    EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(0, 0, 1500, 1200));
    // Topmost apart from the framework's always-on-top resize corner.
    int topmostOrdinary = -1;
    // Later children are in front, so the last child that is not always-on-top is the front-most
    // ordinary one.
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        if (!editor->getChildComponent(i)->isAlwaysOnTop())
            topmostOrdinary = i;
    EXPECT_EQ(editor->getChildComponent(topmostOrdinary), &overlay);

    // A second click on the same button hides the overlay again.
    EditorTestAccess::infoButton(*editor).onClick();
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(EditorLayoutTest, ControlsAreBoundToTheirParameters)
{
    // Attached knobs take their range and value from the tree...
    auto& input = dynamic_cast<juce::Slider&>(*EditorTestAccess::children(*editor)[3].second);
    EXPECT_DOUBLE_EQ(input.getMinimum(), -24.0);
    EXPECT_DOUBLE_EQ(input.getMaximum(), 24.0);
    // The synchronous notification pushes the value through the attachment before the parameter is
    // read.
    input.setValue(6.0, juce::sendNotificationSync);
    EXPECT_NEAR(processor->apvts.getRawParameterValue("input")->load(), 6.0f, 1e-4f);

    // ...a bypass switch drives its parameter, and the light follows it.
    EXPECT_FALSE(EditorTestAccess::light(*editor, 0).getToggleState());
    EXPECT_TRUE(EditorTestAccess::light(*editor, 1).getToggleState()); // Pedal B starts bypassed
    EditorTestAccess::bypass(*editor, 0).setToggleState(true, juce::sendNotificationSync);
    EXPECT_GT(processor->apvts.getRawParameterValue("pedalABypass")->load(), 0.5f);
    EXPECT_TRUE(EditorTestAccess::light(*editor, 0).getToggleState());
    bool takesClicks = true, childrenTakeClicks = true;
    EditorTestAccess::light(*editor, 0).getInterceptsMouseClicks(takesClicks, childrenTakeClicks);
    // The light only displays state and lets clicks pass through; only the bypass switch changes
    // the parameter.
    EXPECT_FALSE(takesClicks);
    EXPECT_FALSE(childrenTakeClicks);

    // The profile boxes list the twenty profiles and show the parameter.
    auto& boxB = EditorTestAccess::profileBox(*editor, 1);
    EXPECT_EQ(boxB.getNumItems(), 20);
    EXPECT_EQ(boxB.getItemText(19), "SPARK");
    // Combo box ids are the profile index plus one, so id 10 is index 9, and the last of the
    // twenty items is index 19.
    EXPECT_EQ(boxB.getSelectedId(), 10); // "GREEN"
}
