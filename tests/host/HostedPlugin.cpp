/*
 * Loads the built VST3 bundle through JUCE's VST3 hosting and drives it as a host would: the
 * constructor scans the bundle and creates one instance or records an error, prepare and release
 * bracket processing, process runs buffers in host-sized blocks, and state and parameters go
 * through the instance. A global test environment sets up JUCE's GUI state once for the whole run.
 */
#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace host_test
{
namespace
{
// One JUCE GUI initialisation for the whole host-test run: it makes the
// thread that runs the tests the message thread.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registered during static initialisation, before any test runs; Google Test takes ownership of
// the environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
} // namespace

juce::String bundlePath()
{
    return QB_VST3_BUNDLE;
}

HostedPlugin::HostedPlugin(double sampleRate, int blockSize)
{
    // The format manager takes ownership of the format, and the raw pointer stays usable for
    // scanning below.
    auto* format = new juce::VST3PluginFormat();
    formatManager.addFormat(format);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, bundlePath());
    if (found.isEmpty())
    {
        error = "no plug-in found in " + bundlePath();
        return;
    }
    pluginDescription = *found.getFirst();
    // On failure createPluginInstance fills error and leaves instance null, which isLoaded
    // reports.
    instance = formatManager.createPluginInstance(pluginDescription, sampleRate, blockSize, error);
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
}

void HostedPlugin::prepare(double sampleRate, int blockSize)
{
    // The buses stay as the plug-in declares them: a host that honours its
    // defaults enables and lays out nothing by hand.
    instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
    instance->prepareToPlay(sampleRate, blockSize);
}

void HostedPlugin::release()
{
    instance->releaseResources();
}

juce::AudioBuffer<float> HostedPlugin::process(const juce::AudioBuffer<float>& input, int blockSize)
{
    // The working buffer has the larger of the plug-in's input and output channel counts; channels
    // missing from the input stay zero.
    const int channels =
        juce::jmax(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> output(channels, input.getNumSamples());
    output.clear();
    for (int c = 0; c < juce::jmin(channels, input.getNumChannels()); ++c)
        output.copyFrom(c, 0, input, c, 0, input.getNumSamples());

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int length = juce::jmin(blockSize, input.getNumSamples() - start);
        // Each block aliases a slice of output, so processing writes in place; 1000 samples in
        // blocks of 512 are 512 then 488.
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), channels, start, length);
        midi.clear();
        instance->processBlock(block, midi);
    }
    return output;
}

juce::MemoryBlock HostedPlugin::getState()
{
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    return state;
}

void HostedPlugin::setState(const juce::MemoryBlock& state)
{
    instance->setStateInformation(state.getData(), (int)state.getSize());
}

juce::AudioProcessorParameter* HostedPlugin::parameterNamed(const juce::String& name)
{
    for (auto* parameter : instance->getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    return nullptr;
}

void HostedPlugin::pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace host_test
