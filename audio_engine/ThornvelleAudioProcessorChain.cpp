#include "ThornvelleAudioProcessor.h"

#include "HostSampleGuard.h"
#include "LevelMeters.h"
#include "PedalModel.h"

#include <algorithm>
#include <cmath>

using levels::blockPeakDb;
using levels::decibelsToGain;
using levels::rmsToDisplayDb;
using levels::storeMaxAtomic;

namespace
{
// Single-precision Q used by the tight filter and both shelves.
constexpr float shelfAndTightQ = 0.7071f;

float clampMix(float mix)
{
    return mix < 0.0f ? 0.0f : (mix > 1.0f ? 1.0f : mix);
}

// Feeds one meter pair with a block of its two channels: the peaks are only
// raised (the editor takes them), the RMS readings are overwritten.
template <typename Sample>
void feedMeterPair(const Sample* first, const Sample* second, int numSamples,
                   std::atomic<float> (&peakDb)[2], std::atomic<float> (&rmsDb)[2],
                   RmsWindow (&windows)[2]) noexcept
{
    const Sample* channels[2] = {first, second};
    for (int k = 0; k < 2; ++k)
    {
        storeMaxAtomic(peakDb[k], blockPeakDb(channels[k], numSamples));
        rmsDb[k].store(rmsToDisplayDb(windows[k].process(channels[k], numSamples)),
                       std::memory_order_relaxed);
    }
}
} // namespace

void ThornvelleAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer,
                                            juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int ins = getTotalNumInputChannels();
    const int outs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int c = ins; c < outs; ++c)
        buffer.clear(c, 0, numSamples);
    if (numSamples <= 0 || outs <= 0)
        return;

    // Blocks longer than the work buffers run as consecutive chunks; the chunk
    // buffers refer to the host's memory, so nothing is allocated.
    const int bufferLength = (int)workBuffers[0].size();
    if (numSamples > bufferLength)
    {
        for (int start = 0; start < numSamples; start += bufferLength)
        {
            juce::AudioBuffer<float> chunk(buffer.getArrayOfWritePointers(),
                                           buffer.getNumChannels(), start,
                                           std::min(bufferLength, numSamples - start));
            processBlock(chunk, midi);
        }
        return;
    }

    processChunk(buffer, numSamples);
}

void ThornvelleAudioProcessor::processChunk(juce::AudioBuffer<float>& buffer, int numSamples)
{
    const int outs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    const int n = chainChannels(buffer.getNumChannels());

    updateTightFilter();
    if (n <= 0)
        return;

    const BlockInFlightGuard inFlight(blocksInFlight, blocksProcessed);

    for (int c = 0; c < n; ++c)
        host_samples::guard(buffer.getWritePointer(c), numSamples);

    // The bypass delay hears the input all the time, so that the host's
    // bypass, when it comes, continues the stream without a gap.
    for (int c = 0; c < n; ++c)
        bypassDelays[c].push(buffer.getReadPointer(c), numSamples);

    const float inputGain = decibelsToGain(parameterValue(inputParam));
    for (int c = 0; c < n; ++c)
    {
        const float* in = buffer.getReadPointer(c);
        double* work = workBuffers[c].data();
        for (int i = 0; i < numSamples; ++i)
            work[i] = (double)(inputGain * in[i]);
    }

    // The input meters read the signal after the input gain, before the gate.
    meterInput(channelPointers, n, numSamples);

    if (parameterValue(gateActiveParam) > 0.5f)
        processNoiseGate(parameterValue(gateThresholdParam), n, numSamples);

    for (int c = 0; c < n; ++c)
        tightFilters[c].process(workBuffers[c], numSamples);

    // One block uses one set of models throughout: the loader's swap waits for
    // the block counters before it frees what it replaced.
    ResamplingModel* slotA[2] = {nullptr, nullptr};
    ResamplingModel* slotB[2] = {nullptr, nullptr};
    for (int c = 0; c < n; ++c)
    {
        slotA[c] = activePedalA[c].load(std::memory_order_acquire);
        slotB[c] = activePedalB[c].load(std::memory_order_acquire);
    }

    const bool bypassA = parameterValue(pedalABypassParam) > 0.5f;
    const bool bypassB = parameterValue(pedalBBypassParam) > 0.5f;
    const float mixA = clampMix(parameterValue(pedalAMixParam));
    const float mixB = clampMix(parameterValue(pedalBMixParam));

    for (int c = 0; c < n; ++c)
        runPedal(c, numSamples, slotA[c], bypassA, mixA, pedalAWet[c], dryDelays[c]);
    for (int c = 0; c < n; ++c)
        runPedal(c, numSamples, slotB[c], bypassB, mixB, pedalBWet[c], dryDelays[2 + c]);

    updateToneFilters();
    const float outputGain = decibelsToGain(parameterValue(outputParam));
    for (int c = 0; c < n; ++c)
    {
        const double* work = workBuffers[c].data();
        float* out = buffer.getWritePointer(c);
        auto& lowShelf = toneFilters[c];
        auto& highShelf = toneFilters[2 + c];
        auto& midPeak = toneFilters[4 + c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = (float)work[i];
            out[i] = outputGain *
                     midPeak.processSample(highShelf.processSample(lowShelf.processSample(x)));
        }
    }

    for (int c = n; c < outs; ++c)
        buffer.clear(c, 0, numSamples);

    for (int c = 0; c < std::min(outs, 2); ++c)
    {
        float* out = buffer.getWritePointer(c);
        for (int i = 0; i < numSamples; ++i)
            out[i] = outputHighPass[c].processSample(out[i]);
    }

    meterOutput(buffer, numSamples);
}

// The input meters show the channels the chain plays; with one, both show it.
void ThornvelleAudioProcessor::meterInput(const double* const* channels, int playedChannels,
                                          int numSamples) noexcept
{
    feedMeterPair(channels[0], channels[playedChannels > 1 ? 1 : 0], numSamples, inputPeakDb,
                  inputRmsDb, inputRms);
}

void ThornvelleAudioProcessor::meterInput(const float* const* channels, int playedChannels,
                                          int numSamples) noexcept
{
    feedMeterPair(channels[0], channels[playedChannels > 1 ? 1 : 0], numSamples, inputPeakDb,
                  inputRmsDb, inputRms);
}

// The output meters follow the host's output channels: a mono output shows
// channel 0 on both, a stereo output its second channel even when only one
// channel was played.
void ThornvelleAudioProcessor::meterOutput(const juce::AudioBuffer<float>& buffer,
                                           int numSamples) noexcept
{
    const int outs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    if (outs <= 0)
        return;
    feedMeterPair(buffer.getReadPointer(0), buffer.getReadPointer(outs > 1 ? 1 : 0), numSamples,
                  outputPeakDb, outputRmsDb, outputRms);
}

void ThornvelleAudioProcessor::runPedal(int channel, int numSamples, ResamplingModel* slot,
                                        bool bypassed, float mix, std::vector<double>& wet,
                                        DryDelayLine& delay)
{
    auto& work = workBuffers[channel];
    auto& dry = dryBuffers[channel];
    std::copy_n(work.begin(), numSamples, dry.begin());
    std::fill_n(wet.begin(), numSamples, 0.0);

    const bool plain = bypassed || slot == nullptr;
    if (!plain)
        slot->process_mono(work.data(), wet.data(), numSamples);

    // The dry path is delayed by the model's latency so that both line up;
    // a bypassed or empty pedal plays just that delayed dry signal.
    const double wetGain = (double)mix;
    const double dryGain = (double)(1.0f - mix);
    for (int i = 0; i < numSamples; ++i)
    {
        const double d = delay.process(dry[(size_t)i]);
        const double w = plain ? d : wet[(size_t)i];
        work[(size_t)i] = wetGain * w + dryGain * d;
    }
}

void ThornvelleAudioProcessor::updateTightFilter()
{
    const float t = parameterValue(tightParam);
    if (std::abs(t - lastTight) <= 0.00001f)
        return;
    for (auto& filter : tightFilters)
        filter.setHighPass(currentSampleRate, (double)t * 1000.0, shelfAndTightQ);
    lastTight = t;
}

void ThornvelleAudioProcessor::updateToneFilters()
{
    const float tone = parameterValue(toneParam);
    const float mid = parameterValue(midParam);
    const float shape = parameterValue(shapeParam);
    if (tone == lastTone && mid == lastMid && shape == lastShape &&
        currentSampleRate == lastEqSampleRate)
        return;

    lastTone = tone;
    lastEqSampleRate = currentSampleRate;
    lastMid = mid;
    lastShape = shape;

    using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    // The tilt: +100 % lowers the lows and raises the highs by 6 dB each.
    const float tilt = juce::jlimit(-6.0f, 6.0f, tone * 0.06f);
    const auto lowShelf = Coefficients::makeLowShelf(currentSampleRate, 500.0f, shelfAndTightQ,
                                                     decibelsToGain(-tilt));
    const auto highShelf = Coefficients::makeHighShelf(currentSampleRate, 2000.0f, shelfAndTightQ,
                                                       decibelsToGain(tilt));
    const auto midPeak = Coefficients::makePeakFilter(
        currentSampleRate, 850.0f, juce::jlimit(0.35f, 4.0f, shape), decibelsToGain(mid));

    for (int c = 0; c < 2; ++c)
    {
        toneFilters[c].setCoefficients(lowShelf);
        toneFilters[2 + c].setCoefficients(highShelf);
        toneFilters[4 + c].setCoefficients(midPeak);
    }
}

void ThornvelleAudioProcessor::configureNoiseGate(double thresholdDb)
{
    dsp::noise_gate::GateSettings settings;
    settings.followerTime = 0.01;
    settings.thresholdDb = thresholdDb;
    settings.ratio = 0.1;
    settings.openTime = 0.005;
    settings.holdTime = 0.01;
    settings.closeTime = 0.05;
    noiseGateTrigger.setSettings(settings);
    noiseGateTrigger.setSampleRate(currentSampleRate);
}

// The gate grows its outputs, pointer arrays and reduction rows to the block
// it is handed. Grown here once, for the most channels the chain plays and
// the longest chunk it hands over, blocks only ever shorten them within what
// they hold, and a host buffer with fewer channels runs just those (the
// others keep their state): the audio thread allocates nothing and no
// channel restarts closed. The settings come first: a gate that starts with
// a new channel count starts closed at their depth.
void ThornvelleAudioProcessor::prepareNoiseGate(int numFrames)
{
    const int channels = chainChannels();
    if (channels <= 0)
        return;
    configureNoiseGate(parameterValue(gateThresholdParam));
    noiseGateTrigger.prepareBuffers((size_t)channels, (size_t)numFrames);
    noiseGateGain.prepareBuffers((size_t)channels, (size_t)numFrames);
    noiseGateGain.setReductionDb(noiseGateTrigger.reductionRows());
}

// The channels the chain plays: as many as the input, the output and the
// host's buffer all have, at most two.
int ThornvelleAudioProcessor::chainChannels(int bufferChannels) const
{
    return std::max(
        0, std::min({getTotalNumInputChannels(), getTotalNumOutputChannels(), bufferChannels, 2}));
}

void ThornvelleAudioProcessor::processNoiseGate(double thresholdDb, int numChannels, int numSamples)
{
    configureNoiseGate(thresholdDb);

    const auto channels = (size_t)numChannels;
    const auto frames = (size_t)numSamples;
    noiseGateTrigger.processFirstChannels(channelPointers, channels, frames);
    // The Gain takes its own copy of the Trigger's rows. Copying straight from
    // the Trigger's storage into rows the Gain already holds at this size
    // reuses their memory, so a running gate allocates nothing.
    noiseGateGain.setReductionDb(noiseGateTrigger.reductionRows());
    double** gated = noiseGateGain.processFirstChannels(channelPointers, channels, frames);

    for (int c = 0; c < numChannels; ++c)
        std::copy_n(gated[c], numSamples, workBuffers[c].data());
}

void ThornvelleAudioProcessor::resizeBuffers(int n)
{
    const auto size = (size_t)std::max(1, n);
    for (int c = 0; c < 2; ++c)
    {
        workBuffers[c].assign(size, 0.0);
        pedalAWet[c].assign(size, 0.0);
        pedalBWet[c].assign(size, 0.0);
        dryBuffers[c].assign(size, 0.0);
        channelPointers[c] = workBuffers[c].data();
    }
    prepareNoiseGate((int)size);
}
