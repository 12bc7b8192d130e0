/*
 * Checks the about overlay on its own, outside any editor: how it scales its design-space
 * rectangles, which link row a point hits, which URL each row opens, its text lines, how a click
 * hides it, and how it darkens the screen. Geometry depends only on the overlay's own size, so
 * each test calls setSize before querying. scaledBounds maps corner coordinates from the 1000 x
 * 800 design space. clickTargetAt builds its rows from those rectangles, and linkFor turns a row
 * into a URL. mouseDown acts on the same hit test.
 */
#include "EditorTestSupport.h"

namespace
{
using Overlay = ThornvelleAudioProcessorEditor::AboutOverlay;
using Target = Overlay::ClickTarget;

// Expected pixel geometry of the panel, the close square and the first text row for one overlay
// size.
struct OverlayCase
{
    int width, height;
    juce::Rectangle<int> panel, closeSquare;
    int firstLineTop, lineHeight;
};

// At 750 x 600 the scale is 0.75 and x, y, width and height are rounded separately: 282 * 0.75 =
// 211.5 gives 212, and the 358-high panel gives 268.5, which rounds to 269. At 1200 x 800 the
// height still limits the scale to 1.0, so only the x offset changes.
const OverlayCase overlayCases[] = {
    {1000, 800, {176, 282, 635, 358}, {771, 292, 30, 30}, 317, 18},
    {750, 600, {132, 212, 476, 269}, {578, 219, 23, 23}, 238, 14},
    {1200, 800, {276, 282, 635, 358}, {871, 292, 30, 30}, 317, 18}, // centred: shifted right by 100
};

// Builds a synthetic left-button press at a pixel position, with the overlay as both event and
// originating component and a click count of one. mouseDown can then be called directly without a
// window or real mouse.
juce::MouseEvent mouseDownAt(Overlay& overlay, juce::Point<int> position)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(
        juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(),
        juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &overlay,
        &overlay, now, position.toFloat(), now, 1, false);
}
} // namespace

TEST(AboutOverlay, RectanglesFollowTheOverlaysOwnScale)
{
    Overlay overlay;
    for (const auto& c : overlayCases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        overlay.setSize(c.width, c.height);
        // The four arguments are design corners (x1, y1, x2, y2), not a position and a size.
        EXPECT_EQ(overlay.scaledBounds(176, 282, 811, 640), c.panel);
        EXPECT_EQ(overlay.scaledBounds(771, 292, 801, 322), c.closeSquare);
        EXPECT_EQ(overlay.scaledBounds(206, 317, 782, 335).getY(), c.firstLineTop);
        // The 18-unit row becomes 13.5 pixels at 0.75, which rounds to 14.
        EXPECT_EQ(overlay.scaledBounds(206, 317, 782, 335).getHeight(), c.lineHeight);
    }
}

TEST(AboutOverlay, ClickRowsCoverTheLinkLinesUpToX493Only)
{
    Overlay overlay;
    for (const float scale : {1.0f, 0.75f})
    {
        SCOPED_TRACE(scale);
        overlay.setSize(juce::roundToInt(1000 * scale), juce::roundToInt(800 * scale));
        // Converts a design point to pixels at the current scale, so one set of design coordinates
        // is checked at both sizes.
        auto at = [&](float x, float y) {
            return overlay.clickTargetAt(
                {juce::roundToInt(x * scale), juce::roundToInt(y * scale)});
        };

        EXPECT_EQ(at(786, 307), Target::close);
        EXPECT_EQ(at(300, 360), Target::makerSite);
        EXPECT_EQ(at(300, 378), Target::makerSocial);
        EXPECT_EQ(at(210, 430), Target::contactMail);
        EXPECT_EQ(at(490, 485), Target::artistSite);
        EXPECT_EQ(at(600, 360), Target::nothing); // same text line, beyond x 493
        EXPECT_EQ(at(300, 400), Target::nothing); // "Development and GUI"
        EXPECT_EQ(at(50, 50), Target::nothing);
    }
    // linkFor is static and depends only on the target; the nothing target yields an empty URL.
    EXPECT_EQ(Overlay::linkFor(Target::contactMail).toString(false),
              "mailto:support@quillbrooke.example.com");
    EXPECT_TRUE(Overlay::linkFor(Target::makerSite).toString(false).startsWith("https://"));
    EXPECT_TRUE(Overlay::linkFor(Target::nothing).isEmpty());
}

TEST(AboutOverlay, TextLinesAreGreenWhereTheyAreLinks)
{
    const auto lines = Overlay::aboutLines();
    // The index checks below rely on this exact count and order of lines.
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[0], "QUILLBROOKE");
    EXPECT_EQ(lines[5], "Development and GUI");
    EXPECT_EQ(lines[10], "VST is a trademark of Steinberg Media Technologies GmbH");
    for (int i : {4, 11, 12})
        EXPECT_TRUE(lines[i].isEmpty()) << i;
    // The link lines are the ones painted green and the rows that click.
    for (int i = 0; i < lines.size(); ++i)
    {
        const bool green = lines[i].contains("http") || lines[i].containsChar('@');
        EXPECT_EQ(green, i == 2 || i == 3 || i == 6 || i == 9) << lines[i];
        if (green)
        {
            EXPECT_TRUE(lines[i].contains("example.com")) << lines[i];
        }
    }
    EXPECT_TRUE(lines[6].containsChar('@'));
}

TEST(AboutOverlay, CloseMarkAndEmptyAreasOnlyHide)
{
    Overlay overlay;
    // The overlay gets empty content and a null pointer, so these tests depend on no picture being
    // present.
    overlay.setContent({}, nullptr);
    overlay.setSize(1000, 800);
    for (const auto position :
         {juce::Point<int>(786, 307), juce::Point<int>(600, 360), juce::Point<int>(20, 20)})
    {
        // The overlay is shown again before each press, so every position's hiding is checked on
        // its own.
        overlay.setVisible(true);
        overlay.mouseDown(mouseDownAt(overlay, position));
        EXPECT_FALSE(overlay.isVisible()) << position.toString();
    }
}

// The panel is a layer drawn over the full-screen darkening, so inside pixels are darkened twice.
TEST(AboutOverlay, WithoutPictureThePanelIsDarkenedTwice)
{
    Overlay overlay;
    overlay.setContent({}, nullptr);
    overlay.setSize(1000, 800);
    juce::Image canvas(juce::Image::ARGB, 1000, 800, true);
    {
        juce::Graphics g(canvas);
        g.fillAll(juce::Colours::white);
        overlay.paintEntireComponent(g, false);
    }
    // Outside the panel: white under 0xb2 black. Inside (away from text):
    // that again under two layers of 0x73 black.
    const auto outside = canvas.getPixelAt(50, 50).getRed();
    const auto inside = canvas.getPixelAt(790, 600).getRed();
    // 0xb2 is 178, so the outside red is about 255 - 178 = 77.
    EXPECT_NEAR(outside, 255 * (1.0 - 0xb2 / 255.0), 2);
    // (1 - 115/255) squared is about 0.30, so the inside red is about 23. The point (790, 600)
    // lies inside the 176..811 by 282..640 panel.
    EXPECT_NEAR(inside, outside * std::pow(1.0 - 0x73 / 255.0, 2.0), 2);
}
