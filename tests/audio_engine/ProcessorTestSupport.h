#pragma once

#include "PedalModel.h"
#include "ThornvelleAudioProcessor.h"

#include <cmath>
#include <memory>
#include <vector>

// Reaches the processor's internal state for the tests, without widening its
// public surface.
struct ThornvelleAudioProcessorTestAccess
{
    using Processor = ThornvelleAudioProcessor;

    static int64_t blocksProcessed(const Processor& p) { return p.blocksProcessed.load(); }
    static int blocksInFlight(const Processor& p) { return p.blocksInFlight.load(); }
    static size_t workBufferSize(const Processor& p) { return p.workBuffers[0].size(); }
    static int currentBlockSize(const Processor& p) { return p.currentBlockSize; }
    static bool isPrepared(const Processor& p) { return p.prepared.load(); }
    static int requestedProfileA(const Processor& p) { return p.requestedProfileA.load(); }
    static int requestedProfileB(const Processor& p) { return p.requestedProfileB.load(); }
    static int loadedProfileA(const Processor& p) { return p.loadedProfileA.load(); }
    static int loadedProfileB(const Processor& p) { return p.loadedProfileB.load(); }
    static int profileIndexFromValue(float v) { return Processor::profileIndexFromValue(v); }
    static const DryDelayLine& dryDelay(const Processor& p, int i) { return p.dryDelays[i]; }
    static const TightBiquad& tightFilter(const Processor& p, int c) { return p.tightFilters[c]; }
    static const ToneBiquad& toneFilter(const Processor& p, int i) { return p.toneFilters[i]; }
    static size_t rmsWindowLength(const Processor& p) { return p.inputRms[0].squares.size(); }
    static juce::CriticalSection& modelSwapLock(Processor& p) { return p.modelSwapLock; }
    static const dsp::noise_gate::Trigger& gateTrigger(const Processor& p)
    {
        return p.noiseGateTrigger;
    }
    // The model a pedal (0 = A, 1 = B) runs on a channel, as the audio thread sees it.
    static const ResamplingModel* activeModel(const Processor& p, int pedal, int channel)
    {
        return (pedal == 0 ? p.activePedalA : p.activePedalB)[channel].load();
    }
    // Offers Pedal A a pair built for the given rate and block size through
    // the loader's swap, as a pass that read the current generation and
    // request would; true when it was swapped in.
    static bool offerPedalAModels(Processor& p, int profile, double rate, int blockSize)
    {
        auto fresh = Processor::buildPedalModels(profile, rate, blockSize);
        return p.swapPedalModelsIfCurrent(p.pedalAModels, p.activePedalA, fresh,
                                          p.prepareGeneration.load(), profile, p.requestedProfileA,
                                          rate, blockSize);
    }
};

namespace engine_test
{
using Access = ThornvelleAudioProcessorTestAccess;

// Sets a parameter in its own units, as the host or the editor would.
inline void setParameter(ThornvelleAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

inline float parameterValue(ThornvelleAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue(id)->load();
}

// A processor with the given bus widths, prepared for the rate and block size.
inline std::unique_ptr<ThornvelleAudioProcessor> makePrepared(double sampleRate, int blockSize,
                                                              int inputs = 2, int outputs = 2)
{
    auto p = std::make_unique<ThornvelleAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inputs));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outputs));
    p->setBusesLayout(layout);
    p->setRateAndBufferSizeDetails(sampleRate, blockSize);
    p->prepareToPlay(sampleRate, blockSize);
    return p;
}

// A processor whose only effect is its filters: gate off, both pedals bypassed.
inline std::unique_ptr<ThornvelleAudioProcessor> makeFilterProbe(double sampleRate)
{
    auto p = makePrepared(sampleRate, 512);
    setParameter(*p, ParameterIds::gateActive, 0.0f);
    setParameter(*p, ParameterIds::pedalABypass, 1.0f);
    setParameter(*p, ParameterIds::pedalBBypass, 1.0f);
    return p;
}

inline void fillSine(juce::AudioBuffer<float>& buffer, double frequency, double sampleRate,
                     double amplitude, int64_t& phaseIndex)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = (double)(phaseIndex + i) / sampleRate;
        const auto value =
            (float)(amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * t));
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample(c, i, value);
    }
    phaseIndex += buffer.getNumSamples();
}

// Gain of the whole chain at one frequency, in dB, measured on a sine after
// the filters have settled.
inline double chainGainDb(ThornvelleAudioProcessor& p, double frequency, double sampleRate,
                          double settleSeconds = 0.3, double measureSeconds = 0.2,
                          double amplitude = 0.25)
{
    const int block = 512;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    int64_t phase = 0;
    const auto settle = (int64_t)(settleSeconds * sampleRate);
    const auto measure = (int64_t)(measureSeconds * sampleRate);
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int64_t done = 0; done < settle + measure; done += block)
    {
        fillSine(buffer, frequency, sampleRate, amplitude, phase);
        juce::AudioBuffer<float> input(buffer);
        p.processBlock(buffer, midi);
        if (done >= settle)
            for (int i = 0; i < block; ++i)
            {
                inEnergy += (double)input.getSample(0, i) * input.getSample(0, i);
                outEnergy += (double)buffer.getSample(0, i) * buffer.getSample(0, i);
            }
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
}
} // namespace engine_test
