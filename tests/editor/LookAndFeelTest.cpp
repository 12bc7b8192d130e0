/*
 * Checks the editor's look-and-feel classes by drawing them into images and reading back pixels:
 * the film-strip knob's frame choice, the image toggle button's frames, the outline knob's pointer
 * angle and the profile combo's popup sizes. Test strips fill frame k with red equal to k, so the
 * red of a drawn pixel names the frame that was shown. Each test that sets a look-and-feel on a
 * component clears it again before the look-and-feel goes out of scope.
 */
#include "EditorTestSupport.h"

namespace
{
using Editor = ThornvelleAudioProcessorEditor;

// A strip whose frames are flat colours, frame k with red = k.
juce::Image numberedStrip(int frames, int frameWidth, int frameHeight, bool vertical)
{
    // Vertical strips stack their frames downward and horizontal ones place them side by side; for
    // example, 101 frames of 8x8 stacked vertically give an 8x808 image.
    juce::Image strip(juce::Image::ARGB, vertical ? frameWidth : frameWidth * frames,
                      vertical ? frameHeight * frames : frameHeight, true);
    juce::Graphics g(strip);
    for (int k = 0; k < frames; ++k)
    {
        // Red carries the frame number, so it wraps above 255. Blue 200 makes even frame 0 an
        // opaque colour, distinct from the cleared transparent background.
        g.setColour(juce::Colour(static_cast<juce::uint8>(k), 0, 200));
        g.fillRect(vertical ? juce::Rectangle<int>(0, k * frameHeight, frameWidth, frameHeight)
                            : juce::Rectangle<int>(k * frameWidth, 0, frameWidth, frameHeight));
    }
    return strip;
}

juce::Colour centreOf(juce::Component& c)
{
    // Takes a snapshot of the component on its own and samples its middle pixel, so a 40x40 knob
    // is read at (20, 20).
    return c.createComponentSnapshot(c.getLocalBounds())
        .getPixelAt(c.getWidth() / 2, c.getHeight() / 2);
}
} // namespace

TEST(FilmStripLookAndFeel, PositionPicksTheNearestOfTheFrames)
{
    // With 101 frames the cases require position times 100, rounded: 0.004 gives 0.4 and frame 0,
    // 0.006 gives 0.6 and frame 1. Positions outside 0 to 1 clamp to the end frames.
    const std::pair<float, int> cases[] = {{0.0f, 0},   {0.004f, 0}, {0.006f, 1}, {0.5f, 50},
                                           {1.0f, 100}, {-0.2f, 0},  {1.3f, 100}};
    for (const auto& [pos, frame] : cases)
        EXPECT_EQ(Editor::FilmStripLookAndFeel::frameIndexFor(pos, 101), frame) << pos;

    // Drawn: a slider at 0.5 shows frame 50 of a strip.
    Editor::FilmStripLookAndFeel lnf;
    // With 101 frames of 8x8 stacked vertically, frame 50 is the one whose red is 50.
    lnf.setFilmStrip(numberedStrip(101, 8, 8, true));
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&lnf);
    knob.setRange(0.0, 1.0);
    knob.setValue(0.5);
    knob.setSize(40, 40);
    // The knob at 0.5 should show frame 50 drawn over its 40x40 bounds, and the red at its centre
    // names that frame.
    EXPECT_EQ(centreOf(knob).getRed(), 50);
    knob.setLookAndFeel(nullptr);
}

TEST(FilmStripLookAndFeel, WithoutStripDrawsAGreenDisc)
{
    Editor::FilmStripLookAndFeel lnf;
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&lnf);
    knob.setSize(40, 40);
    // With no strip the knob draws an accent-green disc, and its corner pixel stays transparent,
    // so the disc does not fill the bounds.
    EXPECT_EQ(centreOf(knob), Editor::accentGreen());
    EXPECT_EQ(knob.createComponentSnapshot(knob.getLocalBounds()).getPixelAt(1, 1).getAlpha(), 0);
    knob.setLookAndFeel(nullptr);
}

TEST(ImageToggleButton, ShowsFrameZeroOffFrameOneOnOrHeld)
{
    for (const bool vertical : {true, false})
    {
        SCOPED_TRACE(vertical ? "vertical strip" : "horizontal strip");
        const auto strip = numberedStrip(2, 10, 10, vertical);
        // Frame 1 of a two-frame 10x10 strip lies below frame 0 when the strip is vertical, and to
        // its right when it is horizontal.
        EXPECT_EQ(Editor::ImageToggleButton::frameBounds(strip, 2, 1),
                  vertical ? juce::Rectangle<int>(0, 10, 10, 10)
                           : juce::Rectangle<int>(10, 0, 10, 10));

        Editor::ImageToggleButton button;
        button.setImage(strip);
        button.setSize(30, 30);
        // Off shows frame 0 (red 0) and on shows frame 1 (red 1).
        EXPECT_EQ(centreOf(button).getRed(), 0);
        button.setToggleState(true, juce::dontSendNotification);
        EXPECT_EQ(centreOf(button).getRed(), 1);
        button.setToggleState(false, juce::dontSendNotification);
        button.setState(
            juce::Button::buttonDown); // off and pressed: shows what it is about to become
        EXPECT_EQ(centreOf(button).getRed(), 1);
    }
}

TEST(ImageToggleButton, WithoutImageDrawsTheLookAndFeelsToggle)
{
    Editor::ImageToggleButton button;
    button.setSize(30, 30);
    const auto snapshot = button.createComponentSnapshot(button.getLocalBounds());
    int drawn = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            drawn += snapshot.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    // The bound is loose on purpose: more than 20 of the 900 pixels painted shows that a toggle
    // was drawn, without tying the test to its exact shape.
    EXPECT_GT(drawn, 20); // the tick box outline
}

TEST(OutlineKnobLookAndFeel, PointerFollowsTheRotaryRange)
{
    Editor::OutlineKnobLookAndFeel lnf;
    // The rotary range spans 1.5 pi, from 1.25 pi at position 0 to 2.75 pi at position 1. The
    // slider passed in below is only a required argument.
    const float start = juce::MathConstants<float>::pi * 1.25f,
                end = juce::MathConstants<float>::pi * 2.75f;
    for (const auto& [pos, angle] : {std::pair<float, float>{0.0f, start}, {1.0f, end}})
    {
        juce::Image canvas(juce::Image::ARGB, 100, 100, true);
        juce::Graphics g(canvas);
        juce::Slider unused;
        lnf.drawRotarySlider(g, 0, 0, 100, 100, pos, start, end, unused);
        // The pointer's green middle, half-way along it (0.18 r .. 0.65 r).
        const float r = 43.0f, d = 0.415f * r;
        // Angles run clockwise from straight up, with d about 17.8 pixels. At 1.25 pi the sample
        // is (37, 63), lower left; at 2.75 pi it is (63, 63), lower right.
        const auto p = canvas.getPixelAt(juce::roundToInt(50.0f + d * std::sin(angle)),
                                         juce::roundToInt(50.0f - d * std::cos(angle)));
        // The pointer must be clearly green: green above 150 and more than 20 above red.
        EXPECT_GT(p.getGreen(), 150) << pos;
        EXPECT_GT(p.getGreen(), p.getRed() + 20) << pos;
        // Straight up (inside the disc) stays un-pointed.
        EXPECT_LT(canvas.getPixelAt(50, juce::roundToInt(50.0f - d)).getGreen(), 100) << pos;
    }
}

TEST(ProfileComboLookAndFeel, PopupItemsHaveAFixedSizeAndDoNotScale)
{
    Editor::ProfileComboLookAndFeel lnf;
    int width = 0, height = 0;
    // A short name is at least 96 wide and a long one grows past that. Items are 18 high and
    // separators 4, whatever standard height (here 25) the menu asks for.
    lnf.getIdealPopupMenuItemSize("MOD", false, 25, width, height);
    EXPECT_GE(width, 96);
    EXPECT_EQ(height, 18);
    lnf.getIdealPopupMenuItemSize({}, true, 25, width, height);
    EXPECT_EQ(height, 4);
    lnf.getIdealPopupMenuItemSize("A VERY LONG PROFILE NAME INDEED", false, 25, width, height);
    EXPECT_GT(width, 96);
    // The popup is not scaled with the combo box it opens from, and its font is 13 high, so menu
    // sizes stay fixed at any editor scale.
    EXPECT_FALSE(lnf.shouldPopupMenuScaleWithTargetComponent(juce::PopupMenu::Options()));
    EXPECT_FLOAT_EQ(lnf.getPopupMenuFont().getHeight(), 13.0f);
}
