/*
 * Checks the processor's parameter layout and identity through the test helpers. The checks cover
 * each parameter's ID, name, type, range, skew, default and label, the profile choice table,
 * rounding of profile values, clamping of out-of-range host values, and the fixed bus and program
 * answers. Each test builds its own processor, so no state is shared between them. The last two
 * tests check how prepareToPlay sizes buffers and loads the profiles the parameters select.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace engine_test;

namespace
{
// One row per parameter, in the order the processor must expose them; start, end, step and skew
// are compared with the parameter's NormalisableRange, and defaultValue is in plain units, not
// normalised.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    char kind; // 'f' float, 'c' choice, 'b' bool
    float start, end, step, skew, defaultValue;
    const char* label;
};

// Chosen so that the middle of the knob lands on 1.0: the range spans 3.65 and 1.0 sits 0.65 above
// its start, so pow(0.65 / 3.65, skew) must equal 0.5, giving about 0.40171.
const float shapeSkew = std::log(0.5f) / std::log(0.65f / 3.65f);

// Indexed by position, so reordering the processor's parameters breaks this table as well as the
// loop below.
const ExpectedParameter expectedLayout[] = {
    {"input", "Input", 'f', -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, ""},
    {"pedalAProfile", "Pedal A", 'c', 0.0f, 19.0f, 1.0f, 1.0f, 0.0f, ""},
    {"pedalAMix", "A Mix", 'f', 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f, ""},
    {"pedalABypass", "A Bypass", 'b', 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, ""},
    {"pedalBProfile", "Pedal B", 'c', 0.0f, 19.0f, 1.0f, 1.0f, 9.0f, ""},
    {"pedalBMix", "B Mix", 'f', 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f, ""},
    {"pedalBBypass", "B Bypass", 'b', 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, ""},
    {"gateThreshold", "Gate Thresh", 'f', -100.0f, 0.0f, 0.01f, 1.0f, -70.0f, ""},
    {"gateActive", "Gate On", 'b', 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, ""},
    {"tight", "Tight", 'f', 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f, ""},
    {"tone", "Tone", 'f', -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"},
    {"mid", "Mid", 'f', -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"},
    {"shape", "Shape", 'f', 0.35f, 4.0f, 0.001f, shapeSkew, 1.0f, "Q"},
    {"output", "Output", 'f', -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, ""},
};
} // namespace

TEST(ParameterLayout, FourteenParametersInOrderWithRangesDefaultsAndLabels)
{
    ThornvelleAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // ASSERT rather than EXPECT, because the loop indexes 14 entries and would read past a shorter
    // list.
    ASSERT_EQ(parameters.size(), 14);

    for (int i = 0; i < 14; ++i)
    {
        const auto& expected = expectedLayout[i];
        SCOPED_TRACE(expected.id);
        // Every parameter must be ranged; the concrete float, choice or bool class is checked
        // separately at the end.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), expected.id);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        // A maximum length of 100 characters keeps the returned name from being shortened.
        EXPECT_EQ(parameter->getName(100), expected.name);
        EXPECT_EQ(parameter->getLabel(), expected.label);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, expected.start);
        EXPECT_FLOAT_EQ(range.end, expected.end);
        EXPECT_FLOAT_EQ(range.interval, expected.step);
        EXPECT_FLOAT_EQ(range.skew, expected.skew);
        EXPECT_FALSE(range.symmetricSkew);
        // getDefaultValue is normalised, so it is mapped back through the range before being
        // compared with the plain-unit default.
        EXPECT_FLOAT_EQ(parameter->convertFrom0to1(parameter->getDefaultValue()),
                        expected.defaultValue);
        // The value actually stored in the state tree must also start at the default, not just the
        // declared default.
        EXPECT_FLOAT_EQ(parameterValue(processor, expected.id), expected.defaultValue);

        switch (expected.kind)
        {
        case 'f':
            EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(parameter), nullptr);
            break;
        case 'c':
            EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(parameter), nullptr);
            break;
        // Any kind other than 'f' or 'c' is treated as a bool.
        default:
            EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(parameter), nullptr);
        }
    }
}

TEST(ParameterLayout, ShapeCentresOnQOfOne)
{
    ThornvelleAudioProcessor processor;
    auto* shape = processor.apvts.getParameter(ParameterIds::shape);
    EXPECT_NEAR(shape->getNormalisableRange().skew, 0.40171f, 1e-5f);
    // Normalised 0.5 maps back to a Q of 1.0, within rounding of the derived skew.
    EXPECT_NEAR(shape->convertFrom0to1(0.5f), 1.0f, 1e-3f);
}

TEST(ParameterLayout, ProfileTableAndChoices)
{
    const juce::StringArray expected{"BOOST", "CLSSC", "DRIVE", "DUEL",  "FATTY", "FULL", "GLASS",
                                     "GNAR",  "GRAY",  "GREEN", "HAMRD", "KENT",  "LINE", "LOVE",
                                     "MOD",   "PREC",  "PUSH",  "SCREM", "SING",  "SPARK"};
    EXPECT_EQ(ThornvelleAudioProcessor::getProfileNames(), expected);
    EXPECT_EQ(ThornvelleAudioProcessor::getProfileResourceName(0), "BOOST.json");
    EXPECT_EQ(ThornvelleAudioProcessor::getProfileResourceName(19), "SPARK.json");
    // Indices outside 0 to 19 give an empty resource name rather than failing.
    EXPECT_EQ(ThornvelleAudioProcessor::getProfileResourceName(20), "");
    EXPECT_EQ(ThornvelleAudioProcessor::getProfileResourceName(-1), "");

    ThornvelleAudioProcessor processor;
    for (const char* id : {ParameterIds::pedalAProfile, ParameterIds::pedalBProfile})
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(processor.apvts.getParameter(id));
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->choices, expected);
    }
    // Pedal B's default of 9 selects the tenth entry, GREEN.
    EXPECT_EQ(processor.apvts.getParameter(ParameterIds::pedalBProfile)->getCurrentValueAsText(),
              "GREEN");
}

// Exactly 9.5 goes up to 10, while 9.49 stays at 9.
TEST(ParameterLayout, ProfileIndexRoundsHalfUpFromTheParameterValue)
{
    EXPECT_EQ(Access::profileIndexFromValue(9.5f), 10);
    EXPECT_EQ(Access::profileIndexFromValue(9.49f), 9);
    EXPECT_EQ(Access::profileIndexFromValue(0.0f), 0);
    EXPECT_EQ(Access::profileIndexFromValue(19.0f), 19);
}

TEST(ParameterLayout, OutOfRangeHostValuesAreClampedToTheRange)
{
    ThornvelleAudioProcessor processor;
    struct Case
    {
        const char* id;
        float normalised;
        float expected;
    };
    // Each case gives a normalised value outside 0 to 1: for example 1.7 on input must read back
    // as its end, 24, and -1.0 on shape as its start, 0.35.
    const Case cases[] = {{ParameterIds::input, 1.7f, 24.0f},
                          {ParameterIds::input, -3.0f, -24.0f},
                          {ParameterIds::pedalAMix, 2.0f, 1.0f},
                          {ParameterIds::shape, -1.0f, 0.35f},
                          {ParameterIds::pedalAProfile, 5.0f, 19.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        processor.apvts.getParameter(c.id)->setValueNotifyingHost(c.normalised);
        EXPECT_FLOAT_EQ(parameterValue(processor, c.id), c.expected);
    }
}

// Fixed answers of the processor that do not depend on any prepare call.
TEST(ProcessorIdentity, NameBusesAndFixedAnswers)
{
    ThornvelleAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "QUILLBROOKE");
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
    EXPECT_EQ(processor.getThreadName(), "Quillbrooke A2 model loader");
    // The loader thread is already running once the constructor returns.
    EXPECT_TRUE(processor.isThreadRunning());
}

TEST(ProcessorLifecycle, PrepareSizesBuffersAndKeepsAtLeast4096)
{
    // A block size of 0 is raised to 1, and the work buffer never drops below 4096 samples.
    auto small = makePrepared(44100.0, 0);
    EXPECT_EQ(Access::currentBlockSize(*small), 1);
    EXPECT_EQ(Access::workBufferSize(*small), 4096u);
    EXPECT_TRUE(Access::isPrepared(*small));
    EXPECT_EQ(Access::rmsWindowLength(*small), 13230u); // 300 ms

    auto large = makePrepared(96000.0, 8192);
    EXPECT_EQ(Access::workBufferSize(*large), 8192u);
    // The RMS window follows the rate: 96000 × 0.3 = 28800 samples.
    EXPECT_EQ(Access::rmsWindowLength(*large), 28800u);

    large->releaseResources();
    // Releasing clears only the prepared flag.
    EXPECT_FALSE(Access::isPrepared(*large));
    EXPECT_EQ(Access::workBufferSize(*large), 8192u); // nothing is freed
}

TEST(ProcessorLifecycle, PrepareLoadsTheProfilesOfTheParameters)
{
    ThornvelleAudioProcessor processor;
    setParameter(processor, ParameterIds::pedalAProfile, 7.0f);
    EXPECT_EQ(Access::requestedProfileA(processor), 7); // only stored while unprepared
    // No model is loaded before prepare, so the loaded index keeps its initial -1.
    EXPECT_EQ(Access::loadedProfileA(processor), -1);
    processor.prepareToPlay(48000.0, 256);
    EXPECT_EQ(Access::loadedProfileA(processor), 7);
    // Pedal B, never set, loads its default profile 9.
    EXPECT_EQ(Access::loadedProfileB(processor), 9);
    EXPECT_EQ(Access::requestedProfileA(processor), 7);
}
