#include "ThornvelleAudioProcessor.h"

#include "PedalModel.h"
#include "StateText.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr const char* stateType = "PARAMS";
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" read as little-endian

// Parameter values that are not finite would reach the filters and gains;
// such values are dropped, so the parameter takes its default as it does when
// the state leaves it out.
void dropNonFiniteValues(juce::ValueTree& tree)
{
    static const juce::Identifier valueProperty("value");
    for (auto child : tree)
    {
        if (!child.hasProperty(valueProperty))
            continue;
        const auto value = static_cast<double>(child.getProperty(valueProperty));
        if (!std::isfinite(value))
            child.removeProperty(valueProperty, nullptr);
    }
}
} // namespace

// Both main buses are stereo and active from the start: a host that honours
// the plug-in's bus defaults would otherwise hand it no channels at all.
ThornvelleAudioProcessor::ThornvelleAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread("Quillbrooke A2 model loader"),
      apvts(*this, nullptr, stateType, createParameterLayout())
{
    for (int i = 0; i < ParameterIds::count; ++i)
    {
        auto* parameter = apvts.getParameter(ParameterIds::all[i]);
        rawParameters[(size_t)i] = apvts.getRawParameterValue(ParameterIds::all[i]);
        parameterDefaults[(size_t)i] = parameter->convertFrom0to1(parameter->getDefaultValue());
    }

    initialiseModelRuntime();
    noiseGateTrigger.addListener(&noiseGateGain);
    apvts.addParameterListener(ParameterIds::pedalAProfile, this);
    apvts.addParameterListener(ParameterIds::pedalBProfile, this);
    resizeBuffers(minimumBufferSize);
    startThread(juce::Thread::Priority::normal);
}

ThornvelleAudioProcessor::~ThornvelleAudioProcessor()
{
    apvts.removeParameterListener(ParameterIds::pedalAProfile, this);
    apvts.removeParameterListener(ParameterIds::pedalBProfile, this);

    // A build under way can no longer be swapped in.
    prepared.store(false);
    ++prepareGeneration;
    reloadFlags.store(0);

    signalThreadShouldExit();
    notify();
    stopThread(10000);
}

void ThornvelleAudioProcessor::prepareToPlay(double hostSampleRate,
                                             int maximumExpectedSamplesPerBlock)
{
    // A rate that is not a positive number would turn every filter into NaN;
    // the processor then keeps working at its construction rate.
    const double sampleRate =
        std::isfinite(hostSampleRate) && hostSampleRate > 0.0 ? hostSampleRate : 44100.0;

    prepared.store(false);
    ++prepareGeneration;
    reloadFlags.store(0);

    currentSampleRate = sampleRate;
    currentBlockSize = juce::jmax(1, maximumExpectedSamplesPerBlock);
    loaderSampleRate.store(sampleRate);
    loaderBlockSize.store(currentBlockSize);

    // Longer host blocks are chunked anyway, so an absurd block size from a
    // host costs no more memory than maximumBufferSize samples.
    resizeBuffers(juce::jlimit(minimumBufferSize, maximumBufferSize, currentBlockSize));
    noiseGateTrigger.setSampleRate(sampleRate);

    for (auto& filter : tightFilters)
        filter.reset();
    lastTight = -1.0f;
    updateTightFilter();

    for (auto& filter : outputHighPass)
        filter.reset();
    for (auto& filter : toneFilters)
        filter.reset();

    const auto windowLength = (int)juce::jlimit(1L, 1L << 24, std::lround(sampleRate * 0.3));
    for (auto* window : {&inputRms[0], &outputRms[0], &inputRms[1], &outputRms[1]})
        window->resize(windowLength);

    lastEqSampleRate = -1.0;
    updateToneFilters();

    // JUCE's design, already normalised to b0 b1 b2 a1 a2.
    const auto highPass = juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, 20.0f);
    const float* c = highPass->getRawCoefficients();
    for (auto& filter : outputHighPass)
    {
        filter.b0 = c[0];
        filter.b1 = c[1];
        filter.b2 = c[2];
        filter.a1 = c[3];
        filter.a2 = c[4];
    }

    requestedProfileA.store(profileIndexFromValue(parameterValue(pedalAProfileParam)));
    requestedProfileB.store(profileIndexFromValue(parameterValue(pedalBProfileParam)));
    loadPedalANow(requestedProfileA.load(), sampleRate, currentBlockSize);
    loadPedalBNow(requestedProfileB.load(), sampleRate, currentBlockSize);

    prepared.store(true);

    // The host may have moved a profile while the models were being built.
    requestedProfileA.store(profileIndexFromValue(parameterValue(pedalAProfileParam)));
    requestedProfileB.store(profileIndexFromValue(parameterValue(pedalBProfileParam)));
    if (requestedProfileA.load() != loadedProfileA.load())
        requestReload(1);
    if (requestedProfileB.load() != loadedProfileB.load())
        requestReload(2);
}

void ThornvelleAudioProcessor::releaseResources()
{
    prepared.store(false);
    ++prepareGeneration;
    reloadFlags.store(0);
    notify();
}

void ThornvelleAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void ThornvelleAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // The same acceptance rules as the framework's getXmlFromBinary, spelled
    // out so that each refusal is visible here.
    if (data == nullptr || sizeInBytes <= 8)
        return;
    if (juce::ByteOrder::littleEndianInt(data) != stateMagic)
        return;
    const auto length =
        (juce::int32)juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (length <= 0)
        return;

    // The text ends at its first zero byte, as the framework reads it, and is
    // screened before the framework's XML reader sees it.
    const auto* utf8 = static_cast<const char*>(data) + 8;
    const auto numBytes = strnlen(utf8, (size_t)juce::jmin(length, sizeInBytes - 8));
    if (!state_text::isSafeForXmlReader(utf8, numBytes))
        return;
    const auto text = juce::String::fromUTF8(utf8, (int)numBytes);
    const auto xml = juce::parseXML(text);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return;
    dropNonFiniteValues(tree);
    apvts.replaceState(tree); // under the tree's own lock

    requestedProfileA.store(profileIndexFromValue(parameterValue(pedalAProfileParam)));
    requestedProfileB.store(profileIndexFromValue(parameterValue(pedalBProfileParam)));
    requestReload(3);
}
