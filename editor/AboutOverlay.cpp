/*
 * Draws the about screen over the editor and turns clicks on it into actions. Positions come from
 * the 1000 x 800 design space through DesignTransform, recomputed from the overlay's own size, so
 * painting and hit testing share one scale and offset. setContent supplies the art and typeface.
 * paint lays the text out row by row from a fixed top, while clickTargetAt tests a fixed close box
 * and four fixed link rows. A click hides the overlay, after first opening a link when it landed
 * on one.
 */
#include "EditorLayout.h"
#include "ThornvelleAudioProcessorEditor.h"

namespace
{
using ClickTarget = ThornvelleAudioProcessorEditor::AboutOverlay::ClickTarget;

// aboutLines splits this on newlines, and blank entries still take a row, so the tops in linkRows
// depend on the exact order of the lines here.
const char* const aboutText = "QUILLBROOKE\n"
                              "A two-pedal neural drive by Quillbrooke Audio\n"
                              "https://quillbrooke.example.com\n"
                              "https://social.example.com/quillbrooke\n"
                              "\n"
                              "Development and GUI\n"
                              "support@quillbrooke.example.com\n"
                              "Code by the Quillbrooke Audio development team\n"
                              "Artwork by the Quillbrooke Audio design studio\n"
                              "https://studio.example.com/quillbrooke\n"
                              "VST is a trademark of Steinberg Media Technologies GmbH\n"
                              "\n"
                              "\n"
                              "(c) 2026 Quillbrooke Audio. All rights reserved.";

// The four link rows: their design-space tops and what they open. They
// cover the green lines only from x 206 to 493, not the whole text width.
struct LinkRow
{
    float top;
    ClickTarget target;
};
// Each top is textTop plus a whole number of rows: 353 is 317 + 2 x 18, the third line, and 479 is
// 317 + 9 x 18, the tenth.
constexpr LinkRow linkRows[] = {{353.0f, ClickTarget::makerSite},
                                {371.0f, ClickTarget::makerSocial},
                                {425.0f, ClickTarget::contactMail},
                                {479.0f, ClickTarget::artistSite}};

constexpr float textLeft = 206.0f;
constexpr float textRight = 782.0f;
constexpr float textTop = 317.0f;
constexpr float lineHeight = 18.0f;
constexpr float linkRight = 493.0f;

const juce::Colour green(0xff9fd167);
const juce::Colour cream(0xb4fff5ec);
} // namespace

void ThornvelleAudioProcessorEditor::AboutOverlay::setContent(juce::Image aboutImage,
                                                              juce::Typeface::Ptr textTypeface)
{
    image = std::move(aboutImage);
    typeface = std::move(textTypeface);
    // Both the overlay and its children take clicks, so a click anywhere on it reaches mouseDown
    // and not the editor beneath.
    setInterceptsMouseClicks(true, true);
}

juce::Rectangle<int> ThornvelleAudioProcessorEditor::AboutOverlay::scaledBounds(float x1, float y1,
                                                                                float x2,
                                                                                float y2) const
{
    return editor_layout::DesignTransform::forSize(getWidth(), getHeight())
        .fromCorners(x1, y1, x2, y2);
}

// The design size times the current scale; with no typeface set it falls back to a plain default
// font of that height.
juce::Font ThornvelleAudioProcessorEditor::AboutOverlay::makeScaledFont(float designSize) const
{
    const float height =
        designSize * editor_layout::DesignTransform::forSize(getWidth(), getHeight()).scale;
    if (typeface != nullptr)
        return juce::Font(typeface).withHeight(height);
    return juce::Font(height, juce::Font::plain);
}

juce::StringArray ThornvelleAudioProcessorEditor::AboutOverlay::aboutLines()
{
    return juce::StringArray::fromLines(aboutText);
}

// Close and nothing have no link and give an empty URL; mouseDown never asks for either.
juce::URL ThornvelleAudioProcessorEditor::AboutOverlay::linkFor(ClickTarget target)
{
    switch (target)
    {
    case ClickTarget::makerSite:
        return juce::URL("https://quillbrooke.example.com");
    case ClickTarget::makerSocial:
        return juce::URL("https://social.example.com/quillbrooke");
    case ClickTarget::contactMail:
        return juce::URL("mailto:support@quillbrooke.example.com");
    case ClickTarget::artistSite:
        return juce::URL("https://studio.example.com/quillbrooke");
    case ClickTarget::close:
    case ClickTarget::nothing:
        break;
    }
    return {};
}

ThornvelleAudioProcessorEditor::AboutOverlay::ClickTarget
ThornvelleAudioProcessorEditor::AboutOverlay::clickTargetAt(juce::Point<int> position) const
{
    // The close box is tested before the links and matches the 30 x 30 square where paint draws
    // the X.
    if (scaledBounds(771.0f, 292.0f, 801.0f, 322.0f).contains(position))
        return ClickTarget::close;
    for (const auto& row : linkRows)
        if (scaledBounds(textLeft, row.top, linkRight, row.top + lineHeight).contains(position))
            return row.target;
    return ClickTarget::nothing;
}

void ThornvelleAudioProcessorEditor::AboutOverlay::mouseDown(const juce::MouseEvent& event)
{
    const auto target = clickTargetAt(event.getPosition());
    if (target != ClickTarget::close && target != ClickTarget::nothing)
        linkFor(target).launchInDefaultBrowser();
    // Runs for every click, including one on empty space or on the panel.
    setVisible(false);
}

void ThornvelleAudioProcessorEditor::AboutOverlay::paint(juce::Graphics& g)
{
    using editor_layout::roundHalfAway;
    const auto transform = editor_layout::DesignTransform::forSize(getWidth(), getHeight());
    const float s = transform.scale;
    const auto offset = transform.offset;

    // Covers the whole window, margins included, before the panel is drawn.
    g.fillAll(juce::Colour(0xb2000000));

    const auto panel = transform.toPixels({176.0f, 282.0f, 635.0f, 358.0f});
    g.setColour(juce::Colour(0x73000000));
    g.fillRect(panel);
    // Without art, the dark panel fill is simply applied a second time.
    if (image.isValid())
    {
        // Images take the current colour's opacity; the picture is opaque art.
        g.setOpacity(1.0f);
        g.drawImage(image, panel.toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    else
        g.fillRect(panel);

    const int left = offset.x + roundHalfAway(textLeft * s);
    const int right = offset.x + roundHalfAway(textRight * s);
    // Kept at one pixel or more so rows still advance at a very small scale; top then grows by
    // this rounded height for each line.
    const int height = juce::jmax(1, roundHalfAway(lineHeight * s));
    int top = offset.y + roundHalfAway(textTop * s);
    g.setFont(makeScaledFont(18.0f));
    for (const auto& line : aboutLines())
    {
        if (line.isNotEmpty())
        {
            // Lines holding a web address or an at sign are drawn green and the rest cream; this
            // only colours text, and the clickable rows come from linkRows.
            const bool isLink = line.contains("http") || line.containsChar('@');
            g.setColour(isLink ? green : cream);
            g.drawText(line, left, top, right - left, height, juce::Justification::topLeft, false);
        }
        top += height;
    }

    g.setColour(green);
    g.setFont(makeScaledFont(20.0f));
    g.drawText("3.2", transform.toPixels({746.0f, 610.0f, 35.0f, 10.0f}),
               juce::Justification::centredLeft, false);

    g.setFont(makeScaledFont(22.0f));
    g.drawText("X", transform.toPixels({771.0f, 292.0f, 30.0f, 30.0f}),
               juce::Justification::centred, false);
}
