#include "ThornvelleAudioProcessor.h"

#include "PedalModel.h"
#include "ProfileModelFiles.h"

#include "core/activations.h"
#include "loader/model_file.h"
#include "loader/registry.h"

#include <nlohmann/json.hpp>

// Pedal model slots and the loader thread.
//
// prepareToPlay builds both pedals on its own thread; every later profile
// change is built here on the loader thread and swapped in while the audio
// keeps running. The audio thread only reads the active pointers once per
// block and moves two counters, so a swap publishes the new pointers under
// modelSwapLock and then waits for any block that may still hold an old one
// before it destroys the old models on its own thread.

namespace
{
constexpr int pedalABit = 1;
constexpr int pedalBBit = 2;
constexpr int bothPedals = pedalABit | pedalBBit;
constexpr int idleWaitMs = 50;

int clampProfile(int index)
{
    return juce::jlimit(0, ThornvelleAudioProcessor::numProfiles - 1, index);
}

bool isEmptyModelFile(const nlohmann::json& file)
{
    return file.is_null() || ((file.is_object() || file.is_array()) && file.empty());
}
} // namespace

// A slimmable model starts at its smallest size: the pedals run four models
// at once and the smallest keeps them cheap.
void shrinkSlimmableModel(std::unique_ptr<neural::DSP>& model)
{
    if (auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get()))
        slimmable->set_slimmable_size(0.0);
}

void ThornvelleAudioProcessor::initialiseModelRuntime()
{
    neural::ensure_builtin_architectures_registered();
    neural::activations::enable_fast_tanh();
}

nlohmann::json ThornvelleAudioProcessor::loadProfileJson(int profileIndex)
{
    if (static_cast<unsigned>(profileIndex) >= static_cast<unsigned>(numProfiles))
        return nullptr;

    const auto fileName = getProfileResourceName(profileIndex);
    const auto file = profile_model_files::find(fileName.toRawUTF8());
    if (file.data == nullptr || file.size <= 0)
        return nullptr;

    return neural::select_smallest_submodel(
        nlohmann::json::parse(file.data, file.data + file.size));
}

std::unique_ptr<ResamplingModel>
ThornvelleAudioProcessor::buildPedalModel(int profileIndex, double sampleRate, int blockSize)
{
    // Every failure (missing or malformed file, unsupported model, memory)
    // leaves the channel without a model; the pedal then plays its delayed
    // dry signal and re-selecting the profile tries again.
    try
    {
        const auto modelFile = loadProfileJson(profileIndex);
        if (isEmptyModelFile(modelFile))
            return {};

        auto model = neural::create_dsp(modelFile, false);
        if (!model)
            return {};
        shrinkSlimmableModel(model);
        model->set_prewarm_on_reset(false);

        // The chain hands a pedal at most one work buffer per call, however
        // large a block the host announced.
        const int largestBlock = juce::jlimit(1, maximumBufferSize, blockSize);
        auto wrapper = std::make_unique<ResamplingModel>(std::move(model), sampleRate);
        wrapper->reset(sampleRate, largestBlock);
        if (wrapper->has_model())
            wrapper->prewarm();
        return wrapper;
    }
    catch (...)
    {
        return {};
    }
}

ThornvelleAudioProcessor::PedalModels
ThornvelleAudioProcessor::buildPedalModels(int profileIndex, double sampleRate, int blockSize)
{
    // One parse per channel: the two models share nothing.
    PedalModels models;
    models[0] = buildPedalModel(profileIndex, sampleRate, blockSize);
    models[1] = buildPedalModel(profileIndex, sampleRate, blockSize);
    return models;
}

void ThornvelleAudioProcessor::publishPedalModels(PedalModels& owners, ActivePedal& active,
                                                  PedalModels& fresh, PedalModels& old)
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        // Sequentially consistent, so that the wait below cannot read the
        // in-flight count from before a block that then sees the old pointer.
        active[ch].store(fresh[ch].get(), std::memory_order_seq_cst);
        old[ch] = std::move(owners[ch]);
        owners[ch] = std::move(fresh[ch]);
    }
}

void ThornvelleAudioProcessor::waitForBlocksUsingOldModels(int64_t processedAtSwap)
{
    // A block that may hold an old pointer started before the swap: it is
    // either still running (the completed count has not moved) or finished.
    while (blocksInFlight.load() != 0 && blocksProcessed.load() == processedAtSwap &&
           !threadShouldExit())
        juce::Thread::sleep(1);
}

void ThornvelleAudioProcessor::swapPedalModels(PedalModels& owners, ActivePedal& active,
                                               PedalModels fresh)
{
    PedalModels old;
    int64_t processedAtSwap = 0;
    {
        const juce::ScopedLock lock(modelSwapLock);
        publishPedalModels(owners, active, fresh, old);
        processedAtSwap = blocksProcessed.load();
    }
    waitForBlocksUsingOldModels(processedAtSwap);
    // Leaving destroys the old models, here on the swapping thread.
}

bool ThornvelleAudioProcessor::swapPedalModelsIfCurrent(PedalModels& owners, ActivePedal& active,
                                                        PedalModels& fresh, int generation,
                                                        int profileIndex,
                                                        const std::atomic<int>& requested,
                                                        double sampleRate, int blockSize)
{
    PedalModels old;
    int64_t processedAtSwap = 0;
    {
        const juce::ScopedLock lock(modelSwapLock);
        // A newer prepareToPlay, a releaseResources or a newer request makes
        // this build stale; it then goes with the caller's pair. The rate and
        // block size are compared as well: prepareToPlay moves the generation
        // before it stores them, so a pass that started in between carries
        // the new generation with the old rate. While prepared they are the
        // ones prepareToPlay stored.
        if (threadShouldExit() || !prepared.load() || prepareGeneration.load() != generation ||
            requested.load() != profileIndex || loaderSampleRate.load() != sampleRate ||
            loaderBlockSize.load() != blockSize)
            return false;
        publishPedalModels(owners, active, fresh, old);
        processedAtSwap = blocksProcessed.load();
    }
    waitForBlocksUsingOldModels(processedAtSwap);
    return true;
}

void ThornvelleAudioProcessor::loadPedalANow(int profileIndex, double sampleRate, int blockSize)
{
    const int index = clampProfile(profileIndex);
    swapPedalModels(pedalAModels, activePedalA, buildPedalModels(index, sampleRate, blockSize));
    loadedProfileA.store(index); // also when the build failed: re-selecting retries
    updateLatency();
}

void ThornvelleAudioProcessor::loadPedalBNow(int profileIndex, double sampleRate, int blockSize)
{
    const int index = clampProfile(profileIndex);
    swapPedalModels(pedalBModels, activePedalB, buildPedalModels(index, sampleRate, blockSize));
    loadedProfileB.store(index);
    updateLatency();
}

void ThornvelleAudioProcessor::updateLatency()
{
    const int latency = ModelRateResampler::latency_samples(currentSampleRate);
    // The delay lines belong to the audio thread while it runs; only an
    // unprepared processor (inside prepareToPlay) may resize them. The bypass
    // delay spans both pedals' dry delays.
    if (!prepared.load())
    {
        for (auto& delay : dryDelays)
            delay.reset(latency);
        for (auto& delay : bypassDelays)
            delay.reset(2 * juce::jlimit(0, DryDelayLine::capacity, latency));
    }
    // Two adapters in series, one per pedal.
    if (getLatencySamples() != 2 * latency)
        setLatencySamples(2 * latency);
}

void ThornvelleAudioProcessor::requestReload(int mask)
{
    // Until prepared the request is dropped: the next prepareToPlay loads
    // whatever the profile parameters say then.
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

    // Clamped here so that every request names a profile that can be
    // loaded; an index outside the table could never be swapped in and the
    // loader would rebuild it forever.
    const int index = clampProfile(profileIndexFromValue(newValue));
    auto& requested = isA ? requestedProfileA : requestedProfileB;
    const auto& loaded = isA ? loadedProfileA : loadedProfileB;
    const auto& active = isA ? activePedalA : activePedalB;
    requested.store(index);
    if (index == loaded.load() && active[0].load() != nullptr && active[1].load() != nullptr)
        return;
    requestReload(isA ? pedalABit : pedalBBit);
}

void ThornvelleAudioProcessor::reloadPedal(PedalModels& owners, ActivePedal& active,
                                           const std::atomic<int>& requested,
                                           std::atomic<int>& loaded, int generation,
                                           double sampleRate, int blockSize)
{
    const int index = clampProfile(requested.load());
    auto fresh = buildPedalModels(index, sampleRate, blockSize);
    // The latency is left alone here. It follows the host rate only, which
    // this generation's prepareToPlay has already reported; and reading the
    // rate or the reported latency from this thread would race with the
    // next prepareToPlay writing them on the host's thread.
    if (swapPedalModelsIfCurrent(owners, active, fresh, generation, index, requested, sampleRate,
                                 blockSize))
        loaded.store(index);
    // A refused pair is destroyed here, on the loader thread.
}

void ThornvelleAudioProcessor::run()
{
    while (!threadShouldExit())
    {
        const int bits = reloadFlags.exchange(0);
        if (bits == 0 || !prepared.load())
        {
            wait(idleWaitMs);
            continue;
        }

        // One rate, block size and generation for the whole pass: a
        // prepareToPlay meanwhile makes what is built here stale.
        const int generation = prepareGeneration.load();
        const double sampleRate = loaderSampleRate.load();
        const int blockSize = loaderBlockSize.load();

        if ((bits & pedalABit) != 0)
            reloadPedal(pedalAModels, activePedalA, requestedProfileA, loadedProfileA, generation,
                        sampleRate, blockSize);
        if ((bits & pedalBBit) != 0)
            reloadPedal(pedalBModels, activePedalB, requestedProfileB, loadedProfileB, generation,
                        sampleRate, blockSize);

        // A request that arrived while building went unserved: ask again for
        // both pedals and start the next pass without waiting.
        if (loadedProfileA.load() != requestedProfileA.load() ||
            loadedProfileB.load() != requestedProfileB.load())
        {
            reloadFlags.fetch_or(bothPedals);
            notify();
        }
    }
}

int ThornvelleAudioProcessor::getLoadedProfile(int pedal) const noexcept
{
    return (pedal == 0 ? loadedProfileA : loadedProfileB).load();
}

int ThornvelleAudioProcessor::getRequestedProfile(int pedal) const noexcept
{
    return (pedal == 0 ? requestedProfileA : requestedProfileB).load();
}

bool ThornvelleAudioProcessor::pedalHasModels(int pedal) const noexcept
{
    const auto& active = pedal == 0 ? activePedalA : activePedalB;
    return active[0].load() != nullptr && active[1].load() != nullptr;
}
