/*
 * Paints the large rotary knobs from a vertical strip of stacked frames. drawRotarySlider turns
 * the slider position into a frame with frameIndexFor and scales that slice into the knob's
 * bounds, or fills a green disc when no strip is loaded.
 */
#include "ThornvelleAudioProcessorEditor.h"

#include <cmath>

namespace
{
constexpr int filmStripFrameCount = 101;
}

void ThornvelleAudioProcessorEditor::FilmStripLookAndFeel::setFilmStrip(juce::Image strip)
{
    filmStrip = std::move(strip);
    numFrames = filmStripFrameCount;
}

int ThornvelleAudioProcessorEditor::FilmStripLookAndFeel::frameIndexFor(float sliderPosProportional,
                                                                        int frames)
{
    const int index =
        static_cast<int>(std::roundf(static_cast<float>(frames - 1) * sliderPosProportional));
    // With 101 frames, a position of 0.5 gives round(100 × 0.5) = 50. The clamp keeps positions
    // outside 0..1 on a real frame.
    return juce::jlimit(0, juce::jmax(0, frames - 1), index);
}

void ThornvelleAudioProcessorEditor::FilmStripLookAndFeel::drawRotarySlider(
    juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float,
    float, juce::Slider&)
{
    if (!filmStrip.isValid())
    {
        g.setColour(accentGreen());
        g.fillEllipse(juce::Rectangle<int>(x, y, width, height).toFloat());
        return;
    }

    const int frameHeight = filmStrip.getHeight() / numFrames;
    const int index = frameIndexFor(sliderPosProportional, numFrames);
    g.drawImage(filmStrip, x, y, width, height, 0, index * frameHeight, filmStrip.getWidth(),
                frameHeight);
}
