/*
 * Host-level tests of the built plug-in loaded through HostedPlugin: its identity, its parameters
 * and their default texts, level-flat processing at several rates and block sizes, state round
 * trips between two instances, and recovery from damaged state. Each test loads its own instance
 * and asserts it loaded before use. State changes are followed by pumpMessages, since the restored
 * values are read only after the message loop has run.
 */
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>

using host_test::HostedPlugin;

namespace
{
// One row of the expected parameter table: name, normalised default, default display text and unit
// label.
struct ExpectedParameter
{
    const char* name;
    float defaultValue; // normalised
    const char* defaultText;
    const char* label;
};

// The fourteen parameters as a host sees them, in order.
const ExpectedParameter expectedParameters[] = {
    {"Input", 0.5f, "0.00", ""},
    {"Pedal A", 0.0f, "BOOST", ""},
    {"A Mix", 0.5f, "0.5000", ""},
    {"A Bypass", 0.0f, "Off", ""},
    {"Pedal B", 9.0f / 19.0f, "GREEN", ""},
    {"B Mix", 0.5f, "0.5000", ""},
    {"B Bypass", 1.0f, "On", ""},
    {"Gate Thresh", 0.3f, "-70.00", ""},
    {"Gate On", 1.0f, "On", ""},
    {"Tight", 0.0f, "0.0000", ""},
    {"Tone", 0.5f, "0.0", "%"},
    {"Mid", 0.5f, "0.00", "dB"},
    {"Shape", 0.5f, "1.000", "Q"},
    {"Output", 0.5f, "0.00", ""},
};

// Same sine on both channels; the length truncates seconds times rate, so 0.5 s at 44100 Hz is
// 22050 samples.
juce::AudioBuffer<float> sine(double sampleRate, double seconds, double frequency, float amplitude)
{
    juce::AudioBuffer<float> buffer(2, (int)(seconds * sampleRate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto v = amplitude * (float)std::sin(2.0 * juce::MathConstants<double>::pi *
                                                   frequency * i / sampleRate);
        buffer.setSample(0, i, v);
        buffer.setSample(1, i, v);
    }
    return buffer;
}

// RMS over the last tail samples; tail must not exceed the buffer length.
double rmsOfTail(const juce::AudioBuffer<float>& buffer, int channel, int tail)
{
    const int n = buffer.getNumSamples();
    return buffer.getRMSLevel(channel, n - tail, tail);
}

// EXPECT rather than ASSERT, so the error is reported and the object still returned; each test
// then asserts isLoaded itself.
std::unique_ptr<HostedPlugin> load(double sampleRate = 44100.0, int blockSize = 512)
{
    auto hosted = std::make_unique<HostedPlugin>(sampleRate, blockSize);
    EXPECT_TRUE(hosted->isLoaded()) << hosted->loadError();
    return hosted;
}
} // namespace

TEST(HostedPlugin, IdentityAsTheHostSeesIt)
{
    auto hosted = load();
    ASSERT_TRUE(hosted->isLoaded());
    const auto& description = hosted->description();
    EXPECT_EQ(description.name, "QUILLBROOKE");
    EXPECT_EQ(description.manufacturerName, "Quillbrooke Audio");
    EXPECT_EQ(description.version, "3.2.0");
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(hosted->plugin().getName(), "QUILLBROOKE");
    EXPECT_FALSE(hosted->plugin().acceptsMidi());
    EXPECT_TRUE(hosted->plugin().hasEditor());
}

TEST(HostedPlugin, FourteenParametersWithNamesDefaultsAndTexts)
{
    auto hosted = load();
    ASSERT_TRUE(hosted->isLoaded());
    const auto& parameters = hosted->plugin().getParameters();
    // The VST3 wrapper adds its own host bypass after the plug-in's parameters.
    ASSERT_EQ(parameters.size(), 15);
    // The extra parameter is accepted as a meta parameter or one named Bypass.
    EXPECT_TRUE(parameters[14]->isMetaParameter() || parameters[14]->getName(100) == "Bypass");

    for (int i = 0; i < 14; ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE(expected.name);
        auto* parameter = parameters[i];
        EXPECT_EQ(parameter->getName(100), expected.name);
        EXPECT_NEAR(parameter->getDefaultValue(), expected.defaultValue, 1e-4);
        // Checks both the declared default and the current value, so a freshly loaded instance
        // must sit at its defaults.
        EXPECT_NEAR(parameter->getValue(), expected.defaultValue, 1e-4);
        EXPECT_EQ(parameter->getText(parameter->getValue(), 100), expected.defaultText);
        EXPECT_EQ(parameter->getLabel(), expected.label);
        EXPECT_TRUE(parameter->isAutomatable());
    }
    auto* profile = hosted->parameterNamed("Pedal A");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->getText(1.0f, 100), "SPARK");
    EXPECT_EQ(profile->getNumSteps(), 20);
}

// Every rate and host block size passes the signal: with both pedals bypassed
// the chain is flat at 1 kHz, and nothing is NaN.
TEST(HostedPlugin, ProcessesAtEveryRateAndBlockSize)
{
    auto hosted = load();
    ASSERT_TRUE(hosted->isLoaded());
    hosted->parameterNamed("A Bypass")->setValueNotifyingHost(1.0f); // Pedal B is off by default
    for (double sampleRate : {44100.0, 48000.0, 96000.0})
        for (int blockSize : {1, 64, 512, 10000})
        {
            SCOPED_TRACE(juce::String(sampleRate) + " Hz, block " + juce::String(blockSize));
            hosted->prepare(sampleRate, blockSize);
            const auto input = sine(sampleRate, 0.5, 1000.0, 0.25f);
            const auto output = hosted->process(input, blockSize);
            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < output.getNumSamples(); ++i)
                    ASSERT_TRUE(std::isfinite(output.getSample(c, i))) << c << ":" << i;
                // Only the last 0.1 s is compared (4410 samples at 44100 Hz), leaving out the
                // start-up transient and any latency; the gain must be within 0.1 dB of 0.
                const int tail = (int)(0.1 * sampleRate);
                const double gainDb = juce::Decibels::gainToDecibels(rmsOfTail(output, c, tail) /
                                                                     rmsOfTail(input, c, tail));
                EXPECT_NEAR(gainDb, 0.0, 0.1);
            }
            // Released before the next prepare at a new rate and block size.
            hosted->release();
        }
}

TEST(HostedPlugin, StateRoundTripThroughTheHost)
{
    auto source = load();
    ASSERT_TRUE(source->isLoaded());
    source->prepare(48000.0, 256);
    const std::pair<const char*, float> changes[] = {{"Input", 0.75f},
                                                     {"Pedal A", 5.0f / 19.0f},
                                                     {"B Bypass", 0.0f},
                                                     {"Tone", 0.2f},
                                                     {"Shape", 0.9f}};
    for (const auto& [name, value] : changes)
        source->parameterNamed(name)->setValueNotifyingHost(value);
    const auto state = source->getState();

    auto restored = load();
    ASSERT_TRUE(restored->isLoaded());
    restored->prepare(48000.0, 256);
    restored->setState(state);
    // Restored values may land through the message thread, so the loop runs before reading them.
    HostedPlugin::pumpMessages(50);
    for (int i = 0; i < 14; ++i)
    {
        auto* from = source->plugin().getParameters()[i];
        auto* to = restored->plugin().getParameters()[i];
        EXPECT_NEAR(to->getValue(), from->getValue(), 1e-4) << from->getName(100);
    }
    EXPECT_EQ(restored->parameterNamed("Pedal A")->getText(
                  restored->parameterNamed("Pedal A")->getValue(), 100),
              "FULL");
}

// A damaged state reaches the plug-in's own state reader through the host's
// wrapper; the plug-in keeps its settings and keeps processing.
TEST(HostedPlugin, GarbageStateLeavesThePluginWorking)
{
    auto hosted = load();
    ASSERT_TRUE(hosted->isLoaded());
    hosted->prepare(44100.0, 512);
    hosted->parameterNamed("A Bypass")->setValueNotifyingHost(1.0f); // a flat chain
    hosted->parameterNamed("Output")->setValueNotifyingHost(0.25f);
    const auto good = hosted->getState();

    // The host's state is an XML wrapper whose IComponent child holds the plug-in's own state as
    // base64 text; the garbage replaces that text, so it reaches the plug-in's reader through a
    // valid wrapper.
    auto wrapped = juce::AudioProcessor::getXmlFromBinary(good.getData(), (int)good.getSize());
    ASSERT_NE(wrapped, nullptr);
    auto* component = wrapped->getChildByName("IComponent");
    ASSERT_NE(component, nullptr);

    // A fixed seed makes every run use the same garbage; sizes range from 0 to 599 bytes.
    juce::Random random(99);
    for (int round = 0; round < 50; ++round)
    {
        juce::MemoryBlock garbage((size_t)random.nextInt(600));
        random.fillBitsRandomly(garbage.getData(), garbage.getSize());
        if (round % 2 == 0 && garbage.getSize() > 8)
            std::memcpy(garbage.getData(), "VC2!", 4); // reaches the XML reader
        component->deleteAllTextElements();
        component->addTextElement(garbage.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*wrapped, block);
        hosted->setState(block);

        // Bare garbage never gets past the host's own wrapper.
        hosted->setState(garbage);
    }
    HostedPlugin::pumpMessages(50);
    // Output keeps the 0.25 it was set to before the garbage.
    EXPECT_NEAR(hosted->parameterNamed("Output")->getValue(), 0.25f, 1e-4);
    const auto input = sine(44100.0, 0.3, 1000.0, 0.25f);
    const auto output = hosted->process(input, 512);
    const int tail = 4410;
    // With Pedal A bypassed and Pedal B off by default, the test expects Output at 0.25 to give -6
    // dB within 0.1 dB.
    EXPECT_NEAR(
        juce::Decibels::gainToDecibels(rmsOfTail(output, 0, tail) / rmsOfTail(input, 0, tail)),
        -6.0, 0.1);

    // The same road with a sound state does reach the plug-in.
    juce::MemoryBlock sound;
    // A well-formed state sets the output parameter to 6, which must show as normalised 0.75,
    // proving the wrapped path does reach the plug-in.
    juce::AudioProcessor::copyXmlToBinary(
        *juce::parseXML("<PARAMS><PARAM id=\"output\" value=\"6\"/></PARAMS>"), sound);
    component->deleteAllTextElements();
    component->addTextElement(sound.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*wrapped, block);
    hosted->setState(block);
    HostedPlugin::pumpMessages(50);
    EXPECT_NEAR(hosted->parameterNamed("Output")->getValue(), 0.75f, 1e-4);
}
