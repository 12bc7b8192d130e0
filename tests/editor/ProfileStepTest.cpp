/*
 * Checks profile stepping, both from the editor's arrow buttons and from its stepProfile call, and
 * the fitting of profile names to their panel. A HostListener attached to the processor counts
 * gesture begins, gesture ends and parameter changes, so each step can be checked as exactly one
 * host gesture carrying one change. Profile parameters hold indices 0 to 19, which the host sees
 * as index / 19. Name fitting goes through profile_name_fit::fittedSize with a font factory; the
 * last test wraps that factory to count how many sizes get measured.
 */
#include "EditorTestSupport.h"
#include "ProfileNameFit.h"

namespace
{
// Counts what the host would see of parameter changes.
struct HostListener : juce::AudioProcessorListener
{
    // A lastIndex and lastValue of -1 mean that no change has arrived yet.
    int gestureBegins = 0, gestureEnds = 0, changes = 0, lastIndex = -1;
    float lastValue = -1.0f;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        ++changes;
        lastIndex = index;
        lastValue = value;
    }
    // Processor-wide changes are not counted.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override
    {
        ++gestureBegins;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override
    {
        ++gestureEnds;
    }
};
} // namespace

using ProfileStepTest = EditorFixture;

TEST_F(ProfileStepTest, ArrowsWrapBothWaysAsOneHostGestureEach)
{
    const struct
    {
        const char* id;
        int arrow; // 0 A prev, 1 A next, 2 B prev, 3 B next
        int from, to;
    } cases[] = {
        {"pedalAProfile", 0, 0, 19}, // BOOST -> SPARK
        {"pedalAProfile", 1, 19, 0}, // SPARK -> BOOST
        {"pedalAProfile", 1, 4, 5},  {"pedalBProfile", 2, 0, 19},
        {"pedalBProfile", 3, 19, 0}, {"pedalBProfile", 2, 10, 9},
    };
    // Stepping past either end wraps: prev from 0 gives 19 and next from 19 gives 0. Every other
    // case moves by one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " from " + std::to_string(c.from));
        auto& p = parameter(c.id);
        // The start index is set through the parameter's own 0 to 1 mapping before the listener is
        // attached, so this change is not counted.
        p.setValueNotifyingHost(p.convertTo0to1(static_cast<float>(c.from)));

        HostListener host;
        // The explicit base qualifier selects juce::AudioProcessor's host-listener list.
        processor->juce::AudioProcessor::addListener(&host);
        // onClick is called directly, so the arrow's handler runs without any mouse event.
        EditorTestAccess::arrow(*editor, c.arrow).onClick();
        processor->juce::AudioProcessor::removeListener(&host);

        EXPECT_EQ(editor->getProfileIndex(c.id), c.to);
        EXPECT_EQ(host.gestureBegins, 1);
        EXPECT_EQ(host.gestureEnds, 1);
        EXPECT_EQ(host.changes, 1);
        EXPECT_EQ(host.lastIndex, p.getParameterIndex());
        // For example, index 19 is sent as 1.0 and index 5 as about 0.263.
        EXPECT_FLOAT_EQ(host.lastValue, static_cast<float>(c.to) / 19.0f);
    }
}

TEST_F(ProfileStepTest, BoxFollowsAndUnknownParametersAreIgnored)
{
    editor->stepProfile("pedalAProfile", -1);
    // Box ids are the index plus one, so id 20 is index 19.
    EXPECT_EQ(EditorTestAccess::profileBox(*editor, 0).getSelectedId(), 20);

    HostListener host;
    processor->juce::AudioProcessor::addListener(&host);
    editor->stepProfile("noSuchParameter", +1);
    processor->juce::AudioProcessor::removeListener(&host);
    // An unknown id starts no gesture and makes no change, and getProfileIndex reads it back as 0.
    EXPECT_EQ(host.changes + host.gestureBegins, 0);
    EXPECT_EQ(editor->getProfileIndex("noSuchParameter"), 0);
}

TEST_F(ProfileStepTest, ProfileNamesShrinkToFitAndStopAtEighteen)
{
    const auto profileFont = EditorTestAccess::typeface(*editor, 2);
    ASSERT_NE(profileFont, nullptr);
    // Builds a font from the profile typeface at each size tried, scaled the way the editor scales
    // it.
    auto fontAt = [&](float size) { return editor->makeScaledFont(profileFont, size); };

    // Every real name fits its 156-unit panel at some size of 19 or more.
    for (const auto& name : ThornvelleAudioProcessor::getProfileNames())
    {
        // The panel is 156 units wide and a name may use 95% of it, which is 148.2 units.
        const float size = profile_name_fit::fittedSize(name, 0.95f * 156.0f, fontAt);
        EXPECT_GE(size, 19.0f) << name;
        EXPECT_LE(fontAt(size).getStringWidthFloat(name), 0.95f * 156.0f) << name;
        // Sizes stop at 50, so a name that fits at 50 has no larger size to compare against.
        if (size < 50.0f) // the next size up would not have fitted
        {
            EXPECT_GT(fontAt(size + 1.0f).getStringWidthFloat(name), 0.95f * 156.0f) << name;
        }
    }

    // Too wide even at 19: drawn at 18 without measuring further.
    int measured = 0;
    // Wraps the font factory so that every size fittedSize measures is counted.
    auto countingFont = [&](float size)
    {
        ++measured;
        return fontAt(size);
    };
    EXPECT_FLOAT_EQ(
        profile_name_fit::fittedSize("WWWWWWWWWWWWWWWWWWWW", 0.95f * 156.0f, countingFont), 18.0f);
    // Each size from 50 down to 19 is measured once, 32 in all, and 18 comes back without being
    // measured.
    EXPECT_EQ(measured, 32); // sizes 50 down to 19
}
