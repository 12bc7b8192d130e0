/*
 * Draws the small vector knobs, in this order: a dark disc, a grey track over the full rotary
 * range, a green arc from the start angle to the current value, a grey inner ring, and a green
 * pointer along the value angle. Every size scales from r, which is 0.43 of the smaller side of
 * the knob's bounds, around the centre of those bounds.
 */
#include "ThornvelleAudioProcessorEditor.h"

#include <cmath>

namespace
{
// A point at an angle (radians, clockwise from twelve o'clock) and distance
// from a centre.
juce::Point<float> polar(juce::Point<float> centre, float angle, float distance)
{
    // Angles run clockwise from twelve o'clock, as addCentredArc measures them. So sin gives x,
    // and y takes minus cos because the screen's y axis points down.
    return {centre.x + distance * std::sin(angle), centre.y - distance * std::cos(angle)};
}

juce::Path arc(juce::Point<float> centre, float radius, float from, float to)
{
    juce::Path path;
    path.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    return path;
}
} // namespace

void ThornvelleAudioProcessorEditor::OutlineKnobLookAndFeel::drawRotarySlider(
    juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
    float endAngle, juce::Slider&)
{
    const float r = 0.43f * static_cast<float>(juce::jmin(width, height));
    const juce::Point<float> centre(static_cast<float>(x) + 0.5f * static_cast<float>(width),
                                    static_cast<float>(y) + 0.5f * static_cast<float>(height));
    // pos 0 gives the start angle and 1 the end. With the editor's 1.25π to 2.75π range, 0.5 gives
    // 2π, pointing straight up.
    const float angle = startAngle + pos * (endAngle - startAngle);
    const juce::PathStrokeType arcStroke(3.2f, juce::PathStrokeType::curved,
                                         juce::PathStrokeType::rounded);
    const juce::Colour grey(0xffa6a6a6);

    g.setColour(juce::Colour(0x94000000));
    g.fillEllipse(centre.x - 0.73f * r, centre.y - 0.73f * r, 1.46f * r, 1.46f * r);

    g.setColour(grey);
    g.strokePath(arc(centre, r, startAngle, endAngle), arcStroke);

    g.setColour(accentGreen());
    g.strokePath(arc(centre, r, startAngle, angle), arcStroke);

    g.setColour(grey);
    g.drawEllipse(centre.x - 0.64f * r, centre.y - 0.64f * r, 1.28f * r, 1.28f * r, 1.25f);

    g.setColour(accentGreen());
    g.drawLine(juce::Line<float>(polar(centre, angle, 0.18f * r), polar(centre, angle, 0.65f * r)),
               2.0f);
}
