/*
 * Draws the bypass switches and their lights from a two-frame image strip. setImage stores the
 * strip. paintButton picks frame 0 for off and frame 1 for on, stepping one frame ahead while the
 * button is held. frameBounds cuts that frame out of the strip, whether the frames are stacked
 * vertically or side by side. Without a valid image, the look-and-feel's ordinary toggle is drawn
 * instead.
 */
#include "ThornvelleAudioProcessorEditor.h"

void ThornvelleAudioProcessorEditor::ImageToggleButton::setImage(juce::Image newImage)
{
    image = std::move(newImage);
    numFrames = 2;
    repaint();
}

juce::Rectangle<int>
ThornvelleAudioProcessorEditor::ImageToggleButton::frameBounds(const juce::Image& strip, int frames,
                                                               int frame)
{
    // Guards the divisions below against a zero frame count.
    frames = juce::jmax(1, frames);
    if (strip.getWidth() < strip.getHeight())
    {
        const int frameHeight = strip.getHeight() / frames;
        return {0, frame * frameHeight, strip.getWidth(), frameHeight};
    }
    const int frameWidth = strip.getWidth() / frames;
    return {frame * frameWidth, 0, frameWidth, strip.getHeight()};
}

void ThornvelleAudioProcessorEditor::ImageToggleButton::paintButton(
    juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (!image.isValid())
    {
        getLookAndFeel().drawToggleButton(g, *this, shouldDrawButtonAsHighlighted,
                                          shouldDrawButtonAsDown);
        return;
    }

    // jmin keeps a one-frame image on frame 0 in both states.
    int frame = getToggleState() ? juce::jmin(1, numFrames - 1) : 0;
    // Held down, the switch already shows the state it is about to take.
    if (shouldDrawButtonAsDown)
        frame = juce::jmin(frame + 1, numFrames - 1);

    const auto source = frameBounds(image, numFrames, frame);
    g.drawImage(image, 0, 0, getWidth(), getHeight(), source.getX(), source.getY(),
                source.getWidth(), source.getHeight());
}
