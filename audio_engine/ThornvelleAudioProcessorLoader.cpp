#include "ThornvelleAudioProcessor.h"

#include "PedalModel.h"

#include <nlohmann/json.hpp>

// Pedal model slots and the loader thread. Until the model runtime and the
// resampling adapter are part of the build, no model is built: every pedal
// slot stays empty and passes its delayed dry signal, and the latency is 0.

void ThornvelleAudioProcessor::initialiseModelRuntime() {}

nlohmann::json ThornvelleAudioProcessor::loadProfileJson(int)
{
    return nullptr;
}

std::unique_ptr<ResamplingModel> ThornvelleAudioProcessor::buildPedalModel(int, double, int)
{
    return nullptr;
}

ThornvelleAudioProcessor::PedalModels
ThornvelleAudioProcessor::buildPedalModels(int profileIndex, double sampleRate, int blockSize)
{
    return {buildPedalModel(profileIndex, sampleRate, blockSize),
            buildPedalModel(profileIndex, sampleRate, blockSize)};
}

void ThornvelleAudioProcessor::swapPedalModels(PedalModels& owners, ActivePedal& active,
                                               PedalModels fresh)
{
    PedalModels old;
    {
        const juce::ScopedLock lock(modelSwapLock);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            active[ch].store(fresh[ch].get(), std::memory_order_release);
            old[ch] = std::move(owners[ch]);
            owners[ch] = std::move(fresh[ch]);
        }
    }
    // Nothing built yet ever needs to wait for a running block before the
    // old models go; the full protocol arrives with the model loader.
}

bool ThornvelleAudioProcessor::swapPedalModelsIfCurrent(PedalModels&, ActivePedal&, PedalModels&,
                                                        int, int, const std::atomic<int>&)
{
    return false;
}

void ThornvelleAudioProcessor::loadPedalANow(int profileIndex, double sampleRate, int blockSize)
{
    const int index = juce::jlimit(0, numProfiles - 1, profileIndex);
    swapPedalModels(pedalAModels, activePedalA, buildPedalModels(index, sampleRate, blockSize));
    loadedProfileA.store(index);
    updateLatency();
}

void ThornvelleAudioProcessor::loadPedalBNow(int profileIndex, double sampleRate, int blockSize)
{
    const int index = juce::jlimit(0, numProfiles - 1, profileIndex);
    swapPedalModels(pedalBModels, activePedalB, buildPedalModels(index, sampleRate, blockSize));
    loadedProfileB.store(index);
    updateLatency();
}

void ThornvelleAudioProcessor::updateLatency()
{
    const int latency = 0;
    if (!prepared.load())
        for (auto& delay : dryDelays)
            delay.reset(latency);
    if (getLatencySamples() != 2 * latency)
        setLatencySamples(2 * latency);
}

void ThornvelleAudioProcessor::requestReload(int mask)
{
    if (!prepared.load())
        return;
    reloadFlags.fetch_or(mask);
    notify();
}

void ThornvelleAudioProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    const bool isA = parameterID == ParameterIds::pedalAProfile;
    if (!isA && parameterID != ParameterIds::pedalBProfile)
        return;

    const int index = profileIndexFromValue(newValue);
    auto& requested = isA ? requestedProfileA : requestedProfileB;
    const auto& loaded = isA ? loadedProfileA : loadedProfileB;
    const auto& active = isA ? activePedalA : activePedalB;
    requested.store(index);
    if (index == loaded.load() && active[0].load() != nullptr && active[1].load() != nullptr)
        return;
    requestReload(isA ? 1 : 2);
}

void ThornvelleAudioProcessor::run()
{
    while (!threadShouldExit())
    {
        // Requests are served once models can be built; until then they are
        // only acknowledged.
        reloadFlags.exchange(0);
        wait(50);
    }
}
