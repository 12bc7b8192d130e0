/*
 * Builds the plug-in window. The constructor loads images and fonts and styles and shows every
 * knob, switch, arrow and profile box. It then binds them to the processor's parameter tree
 * through attachments and starts the meter timer. resized places each control by mapping its
 * design rectangle through one DesignTransform, and saves the scale and offset for scaledBounds
 * and makeScaledFont to reuse when painting. The profile arrows set the profile parameters
 * directly, with wrap-around, while the profile boxes reach the same parameters through their
 * attachments.
 */
#include "ThornvelleAudioProcessorEditor.h"

#include "ParameterIds.h"

#include "EditorLayout.h"
#include "ThornvelleAudioProcessor.h"

namespace
{
// The rotary range is 1.25π to 2.75π, measured clockwise from twelve. That is a 270° sweep from
// about half past seven to half past four.
constexpr float rotaryStart = juce::MathConstants<float>::pi * 1.25f;
constexpr float rotaryEnd = juce::MathConstants<float>::pi * 2.75f;
constexpr int outlineKnobDragPixels = 180;
// 41 ms gives about 24 meter ticks a second.
constexpr int meterTimerIntervalMs = 41;
} // namespace

ThornvelleAudioProcessorEditor::ThornvelleAudioProcessorEditor(ThornvelleAudioProcessor& p)
    : juce::AudioProcessorEditor(&p), audioProcessor(p)
{
    setOpaque(true);
    // Images and fonts must be loaded before the film strip, toggles, arrows and about overlay
    // receive them below.
    loadImages();
    loadFonts();
    // If the strip failed to load, the large knobs draw as green discs.
    filmStripLookAndFeel.setFilmStrip(knobFilmStrip);

    // The starting size equals the 1000 x 800 design space.
    setSize(1000, 800);
    setResizable(true, true);
    // JUCE 7 only hands out the default constrainer once limits are set, so
    // the limits go first; the resulting constrainer is the same.
    setResizeLimits(750, 600, 2000, 1600);
    // The fixed ratio of 1.25 matches 1000 / 800 and both size limits, so resizing keeps the
    // design's shape.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio(1.25);

    for (auto* knob : {&toneKnob, &midKnob, &shapeKnob})
    {
        styleOutlineKnob(*knob);
        addAndMakeVisible(*knob);
    }
    for (auto* knob :
         {&inputKnob, &gateThresholdKnob, &tightKnob, &outputKnob, &pedalAMixKnob, &pedalBMixKnob})
    {
        styleFilmStripKnob(*knob);
        addAndMakeVisible(*knob);
    }

    pedalABypassButton.setImage(pedalToggleImage);
    pedalBBypassButton.setImage(pedalToggleImage);
    // Each light prefers its own image and falls back to the shared light image when its own did
    // not load.
    pedalALight.setImage(lightAImage.isValid() ? lightAImage : lightImage);
    pedalBLight.setImage(lightBImage.isValid() ? lightBImage : lightImage);
    for (auto* toggle : {&pedalABypassButton, &pedalBBypassButton, &pedalALight, &pedalBLight})
    {
        // Empty text and transparent tick and text colours keep the fallback look-and-feel drawing
        // from showing anything when an image is missing.
        toggle->setButtonText({});
        // A click flips the state, and the button attachment passes it on to the bypass parameter.
        toggle->setClickingTogglesState(true);
        toggle->setColour(juce::ToggleButton::tickColourId, transparentColour());
        toggle->setColour(juce::ToggleButton::textColourId, transparentColour());
        addAndMakeVisible(*toggle);
    }
    // The lights only show the bypass state; clicks belong to the switches.
    pedalALight.setInterceptsMouseClicks(false, false);
    pedalBLight.setInterceptsMouseClicks(false, false);

    setArrowButtonImages(profileAPrevButton, leftArrowImage, leftArrowHoverImage,
                         leftArrowClickedImage);
    setArrowButtonImages(profileANextButton, rightArrowImage, rightArrowHoverImage,
                         rightArrowClickedImage);
    setArrowButtonImages(profileBPrevButton, leftArrowImage, leftArrowHoverImage,
                         leftArrowClickedImage);
    setArrowButtonImages(profileBNextButton, rightArrowImage, rightArrowHoverImage,
                         rightArrowClickedImage);
    // The info button has no hover image, so its normal image also serves for hover.
    setArrowButtonImages(infoButton, infoImage, infoImage, infoClickedImage);
    for (auto* button : {&profileAPrevButton, &profileANextButton, &profileBPrevButton,
                         &profileBNextButton, &infoButton})
        addAndMakeVisible(*button);

    // Item IDs are the name's index plus one, because ComboBox reserves ID 0 for nothing selected.
    const auto profileNames = ThornvelleAudioProcessor::getProfileNames();
    for (int i = 0; i < profileNames.size(); ++i)
    {
        if (profileNames[i].isEmpty())
            continue;
        pedalAProfileBox.addItem(profileNames[i], i + 1);
        pedalBProfileBox.addItem(profileNames[i], i + 1);
    }
    styleProfileBox(pedalAProfileBox);
    styleProfileBox(pedalBProfileBox);
    addAndMakeVisible(pedalAProfileBox);
    addAndMakeVisible(pedalBProfileBox);

    // Each arrow steps its pedal's profile parameter by one, wrapping at both ends.
    profileAPrevButton.onClick = [this] { stepProfile(ParameterIds::pedalAProfile, -1); };
    profileANextButton.onClick = [this] { stepProfile(ParameterIds::pedalAProfile, +1); };
    profileBPrevButton.onClick = [this] { stepProfile(ParameterIds::pedalBProfile, -1); };
    profileBNextButton.onClick = [this] { stepProfile(ParameterIds::pedalBProfile, +1); };
    infoButton.onClick = [this] { toggleAboutOverlay(); };

    // The overlay receives uiTypeface, so loadFonts must already have run.
    aboutOverlay.setContent(aboutImage, uiTypeface);
    aboutOverlay.setVisible(false);
    aboutOverlay.setBounds(0, 0, getWidth(), getHeight());
    // addChildComponent adds the overlay without showing it; only the info button brings it up.
    addChildComponent(aboutOverlay);

    // The attachments come last, once the boxes hold their items, so each attachment's first sync
    // can select the stored profile.
    createAttachments();

    // Seeds the meter clock so that the first tick measures time from here.
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    startTimer(meterTimerIntervalMs);
}

ThornvelleAudioProcessorEditor::~ThornvelleAudioProcessorEditor()
{
    // No meter tick may run while members are being destroyed.
    stopTimer();
    // The look-and-feel objects die before the components' base destructors
    // run, so every component lets go of them first.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &toneKnob, &midKnob, &shapeKnob, &inputKnob, &gateThresholdKnob, &tightKnob,
             &outputKnob, &pedalAMixKnob, &pedalBMixKnob, &pedalAProfileBox, &pedalBProfileBox})
        c->setLookAndFeel(nullptr);
}

void ThornvelleAudioProcessorEditor::createAttachments()
{
    // Each attachment keeps its control and its parameter in step in both directions.
    auto& tree = audioProcessor.apvts;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    // Slots: input, tone, mid, shape, pedalAMix, pedalBMix, gateThreshold,
    // tight, output; created in the order the controls were styled.
    sliderAttachments[1] = std::make_unique<SliderAttachment>(tree, ParameterIds::tone, toneKnob);
    sliderAttachments[2] = std::make_unique<SliderAttachment>(tree, ParameterIds::mid, midKnob);
    sliderAttachments[3] = std::make_unique<SliderAttachment>(tree, ParameterIds::shape, shapeKnob);
    sliderAttachments[0] = std::make_unique<SliderAttachment>(tree, ParameterIds::input, inputKnob);
    sliderAttachments[4] =
        std::make_unique<SliderAttachment>(tree, ParameterIds::pedalAMix, pedalAMixKnob);
    sliderAttachments[5] =
        std::make_unique<SliderAttachment>(tree, ParameterIds::pedalBMix, pedalBMixKnob);
    sliderAttachments[6] =
        std::make_unique<SliderAttachment>(tree, ParameterIds::gateThreshold, gateThresholdKnob);
    sliderAttachments[7] = std::make_unique<SliderAttachment>(tree, ParameterIds::tight, tightKnob);
    sliderAttachments[8] =
        std::make_unique<SliderAttachment>(tree, ParameterIds::output, outputKnob);

    buttonAttachments[0] =
        std::make_unique<ButtonAttachment>(tree, ParameterIds::pedalABypass, pedalABypassButton);
    buttonAttachments[1] =
        std::make_unique<ButtonAttachment>(tree, ParameterIds::pedalBBypass, pedalBBypassButton);
    // The lights bind to the same bypass parameters as the switches, so they follow every change
    // even though they take no clicks.
    buttonAttachments[2] =
        std::make_unique<ButtonAttachment>(tree, ParameterIds::pedalABypass, pedalALight);
    buttonAttachments[3] =
        std::make_unique<ButtonAttachment>(tree, ParameterIds::pedalBBypass, pedalBLight);

    comboBoxAttachments[0] =
        std::make_unique<ComboBoxAttachment>(tree, ParameterIds::pedalAProfile, pedalAProfileBox);
    comboBoxAttachments[1] =
        std::make_unique<ComboBoxAttachment>(tree, ParameterIds::pedalBProfile, pedalBProfileBox);
}

void ThornvelleAudioProcessorEditor::styleOutlineKnob(juce::Slider& knob)
{
    // Dragging in either direction turns the knob.
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // true stops the knob at both ends instead of letting it wrap past the end angle.
    knob.setRotaryParameters(rotaryStart, rotaryEnd, true);
    // The small knobs have a short throw: the full range in 180 pixels.
    knob.setMouseDragSensitivity(outlineKnobDragPixels);
    knob.setLookAndFeel(&outlineKnobLookAndFeel);
}

void ThornvelleAudioProcessorEditor::styleFilmStripKnob(juce::Slider& knob)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setRotaryParameters(rotaryStart, rotaryEnd, true);
    // The large knobs keep the default drag sensitivity.
    knob.setLookAndFeel(&filmStripLookAndFeel);
}

void ThornvelleAudioProcessorEditor::setArrowButtonImages(juce::ImageButton& button,
                                                          const juce::Image& normal,
                                                          const juce::Image& over,
                                                          const juce::Image& down)
{
    const auto none = transparentColour();
    // The images rescale to the button's bounds with their proportions kept, and the transparent
    // overlays leave them untinted. A missing hover or pressed image falls back to the normal one.
    // The alpha threshold of 0 makes the whole bounds clickable.
    button.setImages(false, true, true, normal, 1.0f, none, over.isValid() ? over : normal, 1.0f,
                     none, down.isValid() ? down : normal, 1.0f, none, 0.0f);
}

void ThornvelleAudioProcessorEditor::styleProfileBox(juce::ComboBox& box)
{
    box.setLookAndFeel(&profileComboLookAndFeel);
    box.setJustificationType(juce::Justification::centred);
    // With nothing selected, the box shows no text.
    box.setTextWhenNothingSelected({});
    // The mouse wheel cannot change a profile while scrolling over the panel.
    box.setScrollWheelEnabled(false);
    // Every part of the box is transparent except the arrow, which is profile pink at about 75%
    // opacity (0xbf of 0xff).
    for (auto id : {juce::ComboBox::backgroundColourId, juce::ComboBox::textColourId,
                    juce::ComboBox::outlineColourId, juce::ComboBox::buttonColourId})
        box.setColour(id, transparentColour());
    box.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xbfdc49ae));
    // The box keeps the menu colours too; the menu itself reads them from
    // the look-and-feel above, which carries the same ones.
    using Menu = ProfileComboLookAndFeel;
    box.setColour(juce::PopupMenu::backgroundColourId, Menu::menuBackground());
    box.setColour(juce::PopupMenu::textColourId, Menu::menuText());
    box.setColour(juce::PopupMenu::highlightedBackgroundColourId, Menu::menuHighlight());
    box.setColour(juce::PopupMenu::highlightedTextColourId, Menu::menuHighlightedText());
}

void ThornvelleAudioProcessorEditor::toggleAboutOverlay()
{
    const bool show = !aboutOverlay.isVisible();
    aboutOverlay.setVisible(show);
    // toFront(false) raises the overlay above the controls without taking keyboard focus.
    if (show)
        aboutOverlay.toFront(false);
}

//==============================================================================
void ThornvelleAudioProcessorEditor::resized()
{
    using namespace editor_layout;
    // The scale and offset are kept so that the painting helpers map design coordinates the same
    // way the children were placed.
    const auto transform = DesignTransform::forSize(getWidth(), getHeight());
    uiScale = transform.scale;
    uiOffset = transform.offset;

    const std::pair<juce::Component*, DesignRect> layout[] = {
        {&toneKnob, rects::toneKnob},
        {&midKnob, rects::midKnob},
        {&shapeKnob, rects::shapeKnob},
        {&inputKnob, rects::inputKnob},
        {&gateThresholdKnob, rects::gateThresholdKnob},
        {&tightKnob, rects::tightKnob},
        {&outputKnob, rects::outputKnob},
        {&pedalAMixKnob, rects::pedalAMixKnob},
        {&pedalBMixKnob, rects::pedalBMixKnob},
        {&profileAPrevButton, rects::profileAPrevButton},
        {&profileANextButton, rects::profileANextButton},
        {&profileBPrevButton, rects::profileBPrevButton},
        {&profileBNextButton, rects::profileBNextButton},
        {&pedalABypassButton, rects::pedalABypassButton},
        {&pedalBBypassButton, rects::pedalBBypassButton},
        {&pedalALight, rects::pedalALight},
        {&pedalBLight, rects::pedalBLight},
        {&infoButton, rects::infoButton},
        {&pedalAProfileBox, rects::pedalAProfileBox},
        {&pedalBProfileBox, rects::pedalBProfileBox},
    };
    // Every control is placed from its design rectangle by the same transform, so all of them
    // scale and centre together.
    for (const auto& [component, rect] : layout)
        component->setBounds(transform.toPixels(rect));

    // The overlay keeps covering the whole editor, and stays above the controls if it is open.
    aboutOverlay.setBounds(getLocalBounds());
    if (aboutOverlay.isVisible())
        aboutOverlay.toFront(false);
}

juce::Rectangle<int> ThornvelleAudioProcessorEditor::scaledBounds(float x1, float y1, float x2,
                                                                  float y2) const
{
    // Rebuilds the transform from the values saved in resized, so it matches the children only
    // after a resize has run.
    return editor_layout::DesignTransform{uiScale, uiOffset}.fromCorners(x1, y1, x2, y2);
}

juce::Rectangle<int> ThornvelleAudioProcessorEditor::scaledPanelBounds(float x1, float y1, float x2,
                                                                       float y2) const
{
    // Panel coordinates sit 100 right of and 126 below the design origin. For example, panel
    // (0,0)–(10,10) maps like design (100,126)–(110,136).
    return scaledBounds(x1 + 100.0f, y1 + 126.0f, x2 + 100.0f, y2 + 126.0f);
}

juce::Font ThornvelleAudioProcessorEditor::makeScaledFont(juce::Typeface::Ptr typeface,
                                                          float designSize) const
{
    // At scale 0.75, a design size of 20 gives a 15-pixel font. Without a typeface, the default
    // plain font is used at that height.
    const float height = designSize * uiScale;
    if (typeface != nullptr)
        return juce::Font(typeface).withHeight(height);
    return juce::Font(height, juce::Font::plain);
}

//==============================================================================
int ThornvelleAudioProcessorEditor::getProfileIndex(const juce::String& parameterID) const
{
    // Reads the live raw value, which is the profile index. An unknown ID gives profile 0.
    auto* raw = audioProcessor.apvts.getRawParameterValue(parameterID);
    if (raw == nullptr)
        return 0;
    const int last = ThornvelleAudioProcessor::getProfileNames().size() - 1;
    // The index is rounded half away from zero and clamped to 0..count − 1, so a raw 3.6 gives 4.
    return juce::jlimit(0, juce::jmax(0, last), editor_layout::roundHalfAway(raw->load()));
}

void ThornvelleAudioProcessorEditor::stepProfile(const juce::String& parameterID, int delta)
{
    auto* parameter = audioProcessor.apvts.getParameter(parameterID);
    // An unknown ID steps nothing.
    if (parameter == nullptr)
        return;

    const int n = ThornvelleAudioProcessor::getProfileNames().size();
    // With fewer than two profiles there is nothing to step to, and n − 1 below would be zero.
    if (n < 2)
        return;
    // The normalised value times n − 1 gives the index. With 20 profiles, 0.5 gives round(9.5) =
    // 10. Stepping −1 from index 0 gives ((−1 % 20) + 20) % 20 = 19.
    const int current =
        editor_layout::roundHalfAway(parameter->getValue() * static_cast<float>(n - 1));
    // Positive remainder for either direction, so both ends wrap around.
    const int index = ((current + delta) % n + n) % n;

    // The begin and end calls bracket the single change, so the host records it as one edit.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(static_cast<float>(index) / static_cast<float>(n - 1));
    parameter->endChangeGesture();
    // Repainting makes the profile name painted by the editor follow the change at once.
    repaint();
}
