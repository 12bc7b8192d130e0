#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class ThornvelleAudioProcessor;
struct EditorTestAccess;

// The plug-in window. Everything is drawn in a 1000 x 800 design space that
// is scaled uniformly into the window and centred; the background image
// carries the panel art and every label, the editor paints the meters, the
// dB readouts and the profile names, and child components draw the rest.
// The editor talks to the processor only through its parameter tree and
// its eight meter values: it never touches a model.
class ThornvelleAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    //==============================================================================
    // Rotary knobs painted from a vertical film strip (the six large knobs).
    class FilmStripLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void setFilmStrip(juce::Image strip);
        void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height,
                              float sliderPosProportional, float rotaryStartAngle,
                              float rotaryEndAngle, juce::Slider&) override;

        // Which frame of the strip a slider position shows.
        static int frameIndexFor(float sliderPosProportional, int numFrames);

    private:
        juce::Image filmStrip;
        int numFrames = 1;
    };

    // Small vector knobs: dark disc, grey track, green value arc and pointer.
    class OutlineKnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height,
                              float sliderPosProportional, float rotaryStartAngle,
                              float rotaryEndAngle, juce::Slider&) override;
    };

    // The profile boxes are invisible (the editor paints the names) but keep
    // their popup menus, which stay at their own size whatever the scale.
    // The menu window is a desktop window of its own: it takes its colours
    // from this look-and-feel, not from the box that opened it.
    class ProfileComboLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        ProfileComboLookAndFeel();

        static juce::Colour menuBackground() { return juce::Colour(0xffffffff); }
        static juce::Colour menuText() { return juce::Colour(0xff000000); }
        static juce::Colour menuHighlight() { return juce::Colour(0xff0078d7); }
        static juce::Colour menuHighlightedText() { return juce::Colour(0xffffffff); }

        juce::Font getPopupMenuFont() override;
        void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                       int standardMenuItemHeight, int& idealWidth,
                                       int& idealHeight) override;
        bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) override;
        void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX,
                          int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont(juce::ComboBox&) override;
    };

    // A toggle painted from a two-frame strip: frame 0 off, frame 1 on or held.
    class ImageToggleButton : public juce::ToggleButton
    {
    public:
        void setImage(juce::Image newImage);

        // Source rectangle of a frame in a strip laid out as this class
        // expects (vertical when narrower than tall, else horizontal).
        static juce::Rectangle<int> frameBounds(const juce::Image& strip, int numFrames, int frame);

    protected:
        void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    private:
        juce::Image image;
        int numFrames = 1;
    };

    // The about panel: covers the editor, shows the credits, and hides on
    // any click (opening a link first when the click lands on one).
    class AboutOverlay : public juce::Component
    {
    public:
        // What a click at a point does.
        enum class ClickTarget
        {
            close,
            makerSite,
            makerSocial,
            contactMail,
            artistSite,
            nothing
        };

        AboutOverlay() = default;

        void setContent(juce::Image aboutImage, juce::Typeface::Ptr textTypeface);
        juce::Rectangle<int> scaledBounds(float x1, float y1, float x2, float y2) const;
        juce::Font makeScaledFont(float designSize) const;

        ClickTarget clickTargetAt(juce::Point<int> position) const;
        static juce::URL linkFor(ClickTarget target);
        static juce::StringArray aboutLines();

        void mouseDown(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;

    private:
        juce::Image image;
        juce::Typeface::Ptr typeface;
    };

    //==============================================================================
    explicit ThornvelleAudioProcessorEditor(ThornvelleAudioProcessor&);
    ~ThornvelleAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::Rectangle<int> scaledBounds(float x1, float y1, float x2, float y2) const;
    juce::Rectangle<int> scaledPanelBounds(float x1, float y1, float x2, float y2) const;
    juce::Font makeScaledFont(juce::Typeface::Ptr typeface, float designSize) const;

    int getProfileIndex(const juce::String& parameterID) const;
    void stepProfile(const juce::String& parameterID, int delta);

    static float meterLevelToProportion(float dB);

    static juce::Image loadImageResource(const juce::String& fileName);
    static juce::Typeface::Ptr loadTypefaceResource(const juce::String& fileName);
    static juce::Image loadBinaryImage(const juce::String& fileName);
    static const void* findEmbeddedResource(const juce::String& fileName, int& size);
    static juce::File findResourceFile(const juce::String& fileName);

    static juce::Colour accentGreen() { return juce::Colour(0xff9fd167); }
    static juce::Colour profilePink() { return juce::Colour(0xffdc49ae); }
    static juce::Colour creamText() { return juce::Colour(0xb4fff5ec); }
    static juce::Colour transparentColour() { return juce::Colour(0x00000000); }
    // The printed cream of the panel labels, for the meter scales.
    static juce::Colour scaleColour() { return juce::Colour(0xd0eee4d4); }

    void timerCallback() override;

private:
    friend struct EditorTestAccess;

    // One meter tick at the given high-resolution millisecond time.
    void advanceMeters(double nowMs);

    void drawLevelMeter(juce::Graphics&, juce::Rectangle<int> bounds, float peakDb, float rmsDb);
    // dB marks and labels beside a meter, on its left or right.
    void drawMeterScale(juce::Graphics&, juce::Rectangle<int> meter, bool labelsOnLeft);
    void drawDbReadout(juce::Graphics&, juce::Rectangle<int> box, float firstDb, float secondDb);
    void drawProfileName(juce::Graphics&, const juce::String& parameterID,
                         juce::Rectangle<int> box);

    static void setArrowButtonImages(juce::ImageButton&, const juce::Image& normal,
                                     const juce::Image& over, const juce::Image& down);
    void styleProfileBox(juce::ComboBox&);
    void styleOutlineKnob(juce::Slider&);
    void styleFilmStripKnob(juce::Slider&);
    void loadImages();
    void loadFonts();
    void toggleAboutOverlay();
    void createAttachments();

    ThornvelleAudioProcessor& audioProcessor;
    float uiScale = 1.0f;
    juce::Point<int> uiOffset;

    juce::Image backgroundImage;
    juce::Image knobFilmStrip;
    juce::Image pedalToggleImage;
    juce::Image lightImage;
    juce::Image lightAImage;
    juce::Image lightBImage;
    juce::Image leftArrowImage;
    juce::Image leftArrowHoverImage;
    juce::Image leftArrowClickedImage;
    juce::Image rightArrowImage;
    juce::Image rightArrowHoverImage;
    juce::Image rightArrowClickedImage;
    juce::Image infoImage;
    juce::Image infoClickedImage;
    juce::Image aboutImage;

    juce::Typeface::Ptr uiTypeface;
    juce::Typeface::Ptr secondaryTypeface; // loaded and kept; nothing draws with it yet
    juce::Typeface::Ptr profileTypeface;

    FilmStripLookAndFeel filmStripLookAndFeel;
    OutlineKnobLookAndFeel outlineKnobLookAndFeel;
    ProfileComboLookAndFeel profileComboLookAndFeel;

    juce::Slider toneKnob, midKnob, shapeKnob;
    juce::Slider inputKnob, pedalAMixKnob, pedalBMixKnob, gateThresholdKnob, tightKnob, outputKnob;

    ImageToggleButton pedalABypassButton, pedalBBypassButton;
    ImageToggleButton pedalALight, pedalBLight;

    juce::ImageButton profileAPrevButton, profileANextButton, profileBPrevButton,
        profileBNextButton;
    juce::ImageButton infoButton;

    juce::ComboBox pedalAProfileBox, pedalBProfileBox;

    AboutOverlay aboutOverlay;

    // Declared after every control they bind, so they go first.
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 9>
        sliderAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, 4>
        buttonAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>, 2>
        comboBoxAttachments;

    float displayPeakDb[4] = {-60.0f, -60.0f, -60.0f, -60.0f};
    float displayRmsDb[4] = {-60.0f, -60.0f, -60.0f, -60.0f};
    double lastTickMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThornvelleAudioProcessorEditor)
};
