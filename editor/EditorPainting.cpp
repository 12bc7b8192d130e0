// What the editor paints itself (background, meters, dB readouts, profile
// names) and the meter timer that animates them.
#include "EditorLayout.h"
#include "MeterMath.h"
#include "ProfileNameFit.h"
#include "ThornvelleAudioProcessor.h"
#include "ThornvelleAudioProcessorEditor.h"

#include "ParameterIds.h"

namespace
{
// Colour of meter segment i, counted from the bottom: i = 0 gives (72, 96, 45) and i = 29 gives
// (159, 209, 103). The middle channel uses integer division, so it climbs in uneven steps of 3 or
// 4.
juce::Colour segmentColour(int i)
{
    // A ramp from a dark olive at the bottom to the accent green at the top.
    return juce::Colour(static_cast<juce::uint8>(72 + 3 * i),
                        static_cast<juce::uint8>(96 + (113 * i) / 29),
                        static_cast<juce::uint8>(45 + 2 * i));
}
} // namespace

float ThornvelleAudioProcessorEditor::meterLevelToProportion(float dB)
{
    return meter_math::levelToProportion(dB);
}

void ThornvelleAudioProcessorEditor::paint(juce::Graphics& g)
{
    using namespace editor_layout;
    // Built from the stored scale and offset, not from the current size, so every region here uses
    // the same mapping as the repaint areas in timerCallback.
    const DesignTransform transform{uiScale, uiOffset};

    // Black goes down first so the margins outside the centred design area stay black; the art is
    // stretched over the design area only, and without it a plain fill covers the whole window.
    g.fillAll(juce::Colour(0xff000000));
    if (backgroundImage.isValid())
        g.drawImage(backgroundImage, transform.designArea().toFloat(),
                    juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll(juce::Colour(0xff181716));

    // Meters 0 and 1 show the input channels and 2 and 3 the output, in the order advanceMeters
    // fills the display arrays.
    for (int k = 0; k < 4; ++k)
        drawLevelMeter(g, transform.toPixels(rects::meters[k]), displayPeakDb[k], displayRmsDb[k]);
    // The scales face outwards, beside the outer meter of each pair.
    drawMeterScale(g, transform.toPixels(rects::meters[0]), true);
    drawMeterScale(g, transform.toPixels(rects::meters[3]), false);

    // Each readout takes both peaks of its pair.
    drawDbReadout(g, transform.toPixels(rects::inputReadout), displayPeakDb[0], displayPeakDb[1]);
    drawDbReadout(g, transform.toPixels(rects::outputReadout), displayPeakDb[2], displayPeakDb[3]);

    drawProfileName(g, ParameterIds::pedalAProfile, transform.toPixels(rects::pedalANamePanel));
    drawProfileName(g, ParameterIds::pedalBProfile, transform.toPixels(rects::pedalBNamePanel));
}

void ThornvelleAudioProcessorEditor::drawLevelMeter(juce::Graphics& g, juce::Rectangle<int> bounds,
                                                    float peakDb, float rmsDb)
{
    // A meter squeezed to no size is skipped.
    if (bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return;

    const float s = uiScale;
    const float x = static_cast<float>(bounds.getX());
    const float y = static_cast<float>(bounds.getY());
    const float w = static_cast<float>(bounds.getWidth());
    const float h = static_cast<float>(bounds.getHeight());
    const float p = meterLevelToProportion(peakDb);

    // The well and its outline reach 3 and 2.5 pixels past the meter; these offsets are not
    // multiplied by the scale.
    g.setColour(juce::Colour(0xc7000000));
    g.fillRoundedRectangle(x - 3.0f, y - 3.0f, w + 6.0f, h + 6.0f, 3.0f);
    g.setColour(juce::Colour(0xff606060));
    g.drawRoundedRectangle(x - 2.5f, y - 2.5f, w + 5.0f, h + 5.0f, 3.0f, 1.0f);

    const float midX = x + static_cast<float>(bounds.getWidth() / 2);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffb8b8b8), midX, y,
                                           juce::Colour(0xff707070), midX, y + h, false));
    g.fillRect(bounds);

    // Each slot is an equal share of the height; the segment inside it is the slot minus a gap of
    // 1.35 design units (at least one pixel), and it never drops below one pixel tall.
    const float segH = h / static_cast<float>(meter_math::segmentCount);
    const float gap = juce::jmax(1.35f * s, 1.0f);
    const float segmentHeight = juce::jmax(segH - gap, 1.0f);
    for (int i = 0; i < meter_math::segmentCount; ++i)
    {
        // Segment 0 sits at the bottom, and each segment is centred in its slot with half the gap
        // above it and half below.
        const float top = (y + h) - static_cast<float>(i + 1) * segH + gap / 2.0f;
        // Lit segments are rounded and take the ramp colour; unlit ones get a faint dark fill over
        // the grey gradient.
        if (meter_math::segmentLit(p, i))
        {
            g.setColour(segmentColour(i));
            g.fillRoundedRectangle(x, top, w, segmentHeight, 0.8f);
        }
        else
        {
            g.setColour(juce::Colour(0x38000000));
            g.fillRect(x, top, w, segmentHeight);
        }
    }

    // The RMS line overhangs the meter by 2 design units on each side, truncated to whole pixels
    // and at least 1, and it is drawn at every level.
    const float extend = static_cast<float>(juce::jmax(1, static_cast<int>(2.0f * s)));
    const float rmsY = meter_math::levelToY(rmsDb, y, h);
    g.setColour(juce::Colour(0xb8ffffff));
    g.drawLine(x - extend, rmsY, x + w + extend, rmsY, juce::jmax(s, 1.0f));

    // The peak line appears only when the peak maps to a proportion above zero.
    if (p > 0.0f)
    {
        const float peakY = meter_math::levelToY(peakDb, y, h);
        g.setColour(accentGreen());
        g.drawLine(x, peakY, x + w, peakY, juce::jmax(1.4f * s, 1.0f));
    }
}

void ThornvelleAudioProcessorEditor::drawMeterScale(juce::Graphics& g, juce::Rectangle<int> meter,
                                                    bool labelsOnLeft)
{
    if (meter.getWidth() <= 0 || meter.getHeight() <= 0)
        return;

    // Design units: the tick runs from the meter's frame to inside the
    // edge of the well the meters sit in; the label lies beyond it, right-
    // or left-aligned towards the meters, clear of the window's edge.
    const float s = uiScale;
    const float tickGap = 3.0f * s, tickLength = 3.0f * s;
    const float labelGap = 3.0f * s, labelWidth = 21.0f * s, labelHeight = 16.0f * s;
    const float y = static_cast<float>(meter.getY());
    const float h = static_cast<float>(meter.getHeight());
    const float edge = static_cast<float>(labelsOnLeft ? meter.getX() : meter.getRight());
    const float outwards = labelsOnLeft ? -1.0f : 1.0f;
    const float tickStart = edge + outwards * tickGap;
    const float tickEnd = tickStart + outwards * tickLength;
    const float labelNear = tickEnd + outwards * labelGap;
    // At scale 1 with labels on the left, ticks run from x - 3 to x - 6, and the 21-wide label box
    // spans x - 30 to x - 9, right-aligned toward the meter.
    const float labelLeft = labelsOnLeft ? labelNear - labelWidth : labelNear;

    g.setFont(makeScaledFont(uiTypeface, 15.0f));
    for (const int db : meter_math::scaleMarksDb)
    {
        const float markY = meter_math::levelToY(static_cast<float>(db), y, h);
        // Ticks use the label colour at 55 percent opacity.
        g.setColour(scaleColour().withAlpha(0.55f));
        g.drawLine(tickStart, markY, tickEnd, markY, juce::jmax(s, 1.0f));
        g.setColour(scaleColour());
        g.drawText(
            juce::String(db),
            juce::Rectangle<float>(labelLeft, markY - labelHeight / 2.0f, labelWidth, labelHeight),
            labelsOnLeft ? juce::Justification::centredRight : juce::Justification::centredLeft,
            false);
    }
}

void ThornvelleAudioProcessorEditor::drawDbReadout(juce::Graphics& g, juce::Rectangle<int> box,
                                                   float firstDb, float secondDb)
{
    const float s = uiScale;
    const auto text = meter_math::readoutText(firstDb, secondDb);

    // The plate is inset by s at the sides and 4s at top and bottom, clamped at zero: a 66 x 34
    // box at scale 1 gives a 64 x 26 plate at (1, 4).
    const juce::Rectangle<float> plate(
        static_cast<float>(box.getX()) + s, static_cast<float>(box.getY()) + 4.0f * s,
        juce::jmax(0.0f, static_cast<float>(box.getWidth()) - 2.0f * s),
        juce::jmax(0.0f, static_cast<float>(box.getHeight()) - 8.0f * s));
    g.setColour(juce::Colour(0xad000000));
    g.fillRoundedRectangle(plate, 4.0f * s);
    g.setColour(juce::Colour(0xb8707070));
    g.drawRoundedRectangle(plate, 4.0f * s, juce::jmax(s, 1.0f));

    g.setColour(juce::Colour(0xf0ffffff));
    g.setFont(makeScaledFont(uiTypeface, 15.0f));
    // The text is centred in the whole box, not in the plate, and ends in an ellipsis when it does
    // not fit.
    g.drawText(text, box, juce::Justification::centred, true);
}

void ThornvelleAudioProcessorEditor::drawProfileName(juce::Graphics& g,
                                                     const juce::String& parameterID,
                                                     juce::Rectangle<int> box)
{
    const float s = uiScale;
    const auto names = ThornvelleAudioProcessor::getProfileNames();
    const int index = getProfileIndex(parameterID);
    // An index outside the profile list shows an empty name, though the chevron is still drawn.
    const auto name = juce::isPositiveAndBelow(index, names.size()) ? names[index] : juce::String();

    // The size is fitted to 95 percent of the box width by measuring with the same typeface that
    // then draws the name.
    const float size = profile_name_fit::fittedSize(
        name, 0.95f * static_cast<float>(box.getWidth()),
        [this](float designSize) { return makeScaledFont(profileTypeface, designSize); });
    g.setFont(makeScaledFont(profileTypeface, size));
    g.setColour(profilePink());
    g.drawText(name, box, juce::Justification::centred, true);

    // A small "v" under the name marks the panel as a selector.
    const float cx = static_cast<float>(box.getX() + box.getWidth() / 2);
    const float tip = static_cast<float>(box.getBottom()) - juce::jmax(4.0f * s, 2.0f);
    const float top = tip - juce::jmax(5.0f * s, 3.0f);
    const float half = juce::jmax(6.0f * s, 4.0f);
    juce::Path chevron;
    chevron.startNewSubPath(cx - half, top);
    chevron.lineTo(cx, tip);
    chevron.lineTo(cx + half, top);
    g.strokePath(chevron,
                 juce::PathStrokeType(juce::jmax(1.5f * s, 1.0f), juce::PathStrokeType::curved,
                                      juce::PathStrokeType::rounded));
}

//==============================================================================
void ThornvelleAudioProcessorEditor::timerCallback()
{
    // The high-resolution millisecond counter sets the time step used for RMS smoothing.
    advanceMeters(juce::Time::getMillisecondCounterHiRes());

    using namespace editor_layout;
    const DesignTransform transform{uiScale, uiOffset};
    // Only these regions are invalidated on each tick, not the whole window.
    repaint(transform.toPixels(rects::leftMeterColumn));
    repaint(transform.toPixels(rects::rightMeterColumn));
    // Repainted every tick: a profile changed by the host shows up here.
    repaint(transform.toPixels(rects::lowerBand));
}

void ThornvelleAudioProcessorEditor::advanceMeters(double nowMs)
{
    // The interval comes from this tick's time and the previous one's, and the current time is
    // then stored for the next tick.
    const float dt = meter_math::tickSeconds(nowMs, lastTickMs);
    lastTickMs = nowMs;

    // Taking a peak resets it, so each peak the audio thread records is
    // shown by exactly one tick. Lock-free on both sides.
    std::atomic<float>* peaks[4] = {&audioProcessor.inputPeakDb[0], &audioProcessor.inputPeakDb[1],
                                    &audioProcessor.outputPeakDb[0],
                                    &audioProcessor.outputPeakDb[1]};
    // RMS values are read without being reset, so a level the audio thread has not updated is read
    // again on the next tick.
    const std::atomic<float>* rms[4] = {
        &audioProcessor.inputRmsDb[0], &audioProcessor.inputRmsDb[1],
        &audioProcessor.outputRmsDb[0], &audioProcessor.outputRmsDb[1]};

    // Each exchange leaves floorDb behind, so on a tick with no new audio, nextPeakDisplay
    // receives the floor as the new peak.
    for (int k = 0; k < 4; ++k)
        displayPeakDb[k] =
            meter_math::nextPeakDisplay(displayPeakDb[k], peaks[k]->exchange(meter_math::floorDb));

    for (int k = 0; k < 4; ++k)
        displayRmsDb[k] = meter_math::nextRmsDisplay(displayRmsDb[k],
                                                     rms[k]->load(std::memory_order_relaxed), dt);
}
