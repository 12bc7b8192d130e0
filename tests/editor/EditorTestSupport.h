/*
 * Gives the editor tests one shared setup. EditorTestAccess reads and drives the editor's private
 * scale, offset, meter values, meter tick, buttons, boxes and typefaces. renderEditor paints the
 * whole editor into an image at a chosen size. JuceGuiEnvironment keeps JUCE's GUI side alive for
 * the whole run, and EditorFixture builds a fresh processor with an editor on it for each test.
 * The editor is built on the processor, so the processor is declared first and is destroyed last.
 */
#pragma once

#include "ThornvelleAudioProcessor.h"
#include "ThornvelleAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

// Reaches the editor's private state for the tests; the editor declares it
// a friend.
struct EditorTestAccess
{
    using Editor = ThornvelleAudioProcessorEditor;

    static float scale(const Editor& e) { return e.uiScale; }
    static juce::Point<int> offset(const Editor& e) { return e.uiOffset; }
    // Returns a pointer into the editor's own array, so values read through it follow any later
    // ticks.
    static const float* peaks(const Editor& e) { return e.displayPeakDb; }
    static const float* rms(const Editor& e) { return e.displayRmsDb; }
    // Runs the meter step with a clock value the test chooses, in milliseconds, so a test sets the
    // elapsed time itself instead of waiting for a timer.
    static void tick(Editor& e, double nowMs) { e.advanceMeters(nowMs); }
    static double lastTick(const Editor& e) { return e.lastTickMs; }
    // There is no bounds check, so k must be a valid index into the editor's meter arrays.
    static void setDisplayedPeak(Editor& e, int k, float db) { e.displayPeakDb[k] = db; }
    static void setDisplayedRms(Editor& e, int k, float db) { e.displayRmsDb[k] = db; }
    static Editor::AboutOverlay& overlay(Editor& e) { return e.aboutOverlay; }
    static juce::ImageButton& infoButton(Editor& e) { return e.infoButton; }
    // which must be 0 to 3, in the array's order: A prev, A next, B prev, B next.
    static juce::ImageButton& arrow(Editor& e, int which)
    {
        juce::ImageButton* arrows[] = {&e.profileAPrevButton, &e.profileANextButton,
                                       &e.profileBPrevButton, &e.profileBNextButton};
        return *arrows[which];
    }
    static juce::ComboBox& profileBox(Editor& e, int pedal)
    {
        // Pedal 0 picks A and any other value picks B.
        return pedal == 0 ? e.pedalAProfileBox : e.pedalBProfileBox;
    }
    static Editor::ImageToggleButton& light(Editor& e, int pedal)
    {
        return pedal == 0 ? e.pedalALight : e.pedalBLight;
    }
    static Editor::ImageToggleButton& bypass(Editor& e, int pedal)
    {
        return pedal == 0 ? e.pedalABypassButton : e.pedalBBypassButton;
    }
    static juce::Typeface::Ptr typeface(const Editor& e, int which)
    {
        // 0 is the UI typeface and 1 the secondary one; any other value gives the profile
        // typeface, which ProfileStepTest reads with 2.
        return which == 0 ? e.uiTypeface : which == 1 ? e.secondaryTypeface : e.profileTypeface;
    }

    // Every laid-out child with its name, in layout order.
    static std::vector<std::pair<const char*, juce::Component*>> children(Editor& e)
    {
        return {{"toneKnob", &e.toneKnob},
                {"midKnob", &e.midKnob},
                {"shapeKnob", &e.shapeKnob},
                {"inputKnob", &e.inputKnob},
                {"gateThresholdKnob", &e.gateThresholdKnob},
                {"tightKnob", &e.tightKnob},
                {"outputKnob", &e.outputKnob},
                {"pedalAMixKnob", &e.pedalAMixKnob},
                {"pedalBMixKnob", &e.pedalBMixKnob},
                {"profileAPrevButton", &e.profileAPrevButton},
                {"profileANextButton", &e.profileANextButton},
                {"profileBPrevButton", &e.profileBPrevButton},
                {"profileBNextButton", &e.profileBNextButton},
                {"pedalABypassButton", &e.pedalABypassButton},
                {"pedalBBypassButton", &e.pedalBBypassButton},
                {"pedalALight", &e.pedalALight},
                {"pedalBLight", &e.pedalBLight},
                {"infoButton", &e.infoButton},
                {"pedalAProfileBox", &e.pedalAProfileBox},
                {"pedalBProfileBox", &e.pedalBProfileBox}};
    }
};

// The editor painted whole at a window size, as the window would show it.
inline juce::Image renderEditor(ThornvelleAudioProcessorEditor& editor, int width, int height)
{
    // Resizing first lets the editor lay out its children for this size before anything is
    // painted.
    editor.setSize(width, height);
    // An RGB image with cleared pixels, so any area the editor leaves unpainted reads as black.
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    // false keeps the editor's alpha level in effect, as it would be on screen.
    editor.paintEntireComponent(g, false);
    return image;
}

// JUCE's GUI side (message manager, desktop, fonts) for the whole run.
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    // Set up once, before the first test, and released after the last one; every fixture's editor
    // depends on it.
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// A processor with its editor, as a host holds them.
struct EditorFixture : ::testing::Test
{
    std::unique_ptr<ThornvelleAudioProcessor> processor =
        std::make_unique<ThornvelleAudioProcessor>();
    std::unique_ptr<ThornvelleAudioProcessorEditor> editor =
        std::make_unique<ThornvelleAudioProcessorEditor>(*processor);

    // The editor goes first because it was built on the processor; reversing the order would leave
    // the editor referring to a destroyed processor while it is torn down.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    juce::RangedAudioParameter& parameter(const char* id)
    {
        // The result is dereferenced without a check, and getParameter gives null for an unknown
        // id, so callers must pass ids the processor declares.
        return *processor->apvts.getParameter(id);
    }
};
