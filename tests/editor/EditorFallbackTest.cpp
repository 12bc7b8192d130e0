#include "EditorAssets.h"
#include "EditorLayout.h"
#include "EditorTestSupport.h"

#include <cstring>

namespace
{
using Editor = ThornvelleAudioProcessorEditor;

// Puts a lookup in place of the resource table for one scope, in a scratch
// working directory with no "Resources" folder, so nothing comes from disk.
struct ResourceSourceScope
{
    juce::File previousDirectory = juce::File::getCurrentWorkingDirectory();
    juce::TemporaryFile scratch;
    editor_assets::EmbeddedSource previous;

    explicit ResourceSourceScope(editor_assets::EmbeddedSource source)
        : previous(editor_assets::setEmbeddedSourceForTesting(source))
    {
        scratch.getFile().createDirectory();
        scratch.getFile().setAsCurrentWorkingDirectory();
    }
    ~ResourceSourceScope()
    {
        editor_assets::setEmbeddedSourceForTesting(previous);
        previousDirectory.setAsCurrentWorkingDirectory();
        scratch.getFile().deleteRecursively();
    }
};

const void* everythingButLightA(const char* fileName, int& size)
{
    if (std::strcmp(fileName, "lightA.png") == 0)
    {
        size = 0;
        return nullptr;
    }
    return editor_assets::findInResourceTable(fileName, size);
}

const void* nothing(const char*, int& size)
{
    size = 0;
    return nullptr;
}

juce::Image snapshotOf(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return differing;
}
} // namespace

TEST(EditorFallbacks, MissingPedalLampShowsTheSharedLamp)
{
    ResourceSourceScope scope(everythingButLightA);
    ThornvelleAudioProcessor processor;
    Editor editor(processor);

    // Pedal A's lamp draws the shared lamp, frame for frame; pedal B keeps
    // its own.
    auto& lampA = EditorTestAccess::light(editor, 0);
    auto& lampB = EditorTestAccess::light(editor, 1);
    for (const bool bypassed : {false, true})
    {
        SCOPED_TRACE(bypassed ? "bypassed" : "active");
        lampA.setToggleState(bypassed, juce::dontSendNotification);
        lampB.setToggleState(bypassed, juce::dontSendNotification);
        for (auto* lamp : {&lampA, &lampB})
        {
            Editor::ImageToggleButton reference;
            reference.setImage(Editor::loadImageResource("light.png"));
            reference.setToggleState(bypassed, juce::dontSendNotification);
            reference.setSize(lamp->getWidth(), lamp->getHeight());
            const int differing = differingPixels(snapshotOf(*lamp), snapshotOf(reference));
            if (lamp == &lampA)
                EXPECT_EQ(differing, 0);
            else
                EXPECT_GT(differing, lamp->getWidth() * lamp->getHeight() / 10);
        }
    }
}

TEST(EditorFallbacks, WithoutAnyResourcesTheEditorWorksOnAFlatBackground)
{
    ResourceSourceScope scope(nothing);
    for (const char* name : {"background_new.png", "lightA.png", "orangeknob101.png"})
        EXPECT_FALSE(Editor::loadImageResource(name).isValid()) << name;
    EXPECT_EQ(Editor::loadTypefaceResource("Roboto-Regular.ttf"), nullptr);

    ThornvelleAudioProcessor processor;
    Editor editor(processor);
    for (const auto& [w, h] : {std::pair<int, int>{750, 600}, {1000, 800}, {2000, 1600}})
    {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        editor.timerCallback();
        const auto shot = renderEditor(editor, w, h);
        // Flat background where the art would be: above the meters and in
        // the gap between the two pedals.
        const auto transform = editor_layout::DesignTransform::forSize(w, h);
        for (const auto& point : {juce::Point<float>{40, 40}, {500, 620}, {980, 790}})
        {
            const auto p = transform.toPixels({point.x, point.y, 1, 1}).getPosition();
            EXPECT_EQ(shot.getPixelAt(p.x, p.y).getARGB(), 0xff181716u)
                << point.x << ", " << point.y;
        }
        // The knobs fall back to green discs and the meters still draw.
        const auto knob = transform.toPixels(editor_layout::rects::inputKnob).getCentre();
        EXPECT_EQ(shot.getPixelAt(knob.x, knob.y), Editor::accentGreen());
    }

    // Every control is still bound: a click on an arrow steps the profile,
    // and the box follows the parameter.
    EditorTestAccess::arrow(editor, 1).onClick();
    EXPECT_EQ(editor.getProfileIndex("pedalAProfile"), 1);
    EXPECT_EQ(EditorTestAccess::profileBox(editor, 0).getSelectedId(), 2);
    auto& bypass = *processor.apvts.getParameter("pedalBBypass");
    bypass.setValueNotifyingHost(0.0f);
    EXPECT_FALSE(EditorTestAccess::bypass(editor, 1).getToggleState());
    bypass.setValueNotifyingHost(1.0f);
    EXPECT_TRUE(EditorTestAccess::bypass(editor, 1).getToggleState());
}
