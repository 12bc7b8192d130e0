#pragma once

#include "BlockInFlightGuard.h"
#include "BypassDelayLine.h"
#include "DryDelayLine.h"
#include "NoiseGate.h"
#include "ParameterIds.h"
#include "RmsWindow.h"
#include "TightBiquad.h"
#include "ToneBiquad.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Defined by ResamplingModel.h; the code that needs it includes PedalModel.h.
class ResamplingModel;

namespace neural
{
class DSP;
}

// Sets a slimmable model to its smallest size; other models are left as they are.
void shrinkSlimmableModel(std::unique_ptr<neural::DSP>& model);

// QUILLBROOKE's audio processor: the fourteen parameters and the saved state,
// the signal chain with its meters and noise gate, the two pedal slots, and the
// loader thread that builds pedal models off the audio thread.
class ThornvelleAudioProcessor : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener,
                                 public juce::Thread
{
public:
    static constexpr int numProfiles = 20;
    // The chain's buffers hold the host's block size, but never fewer than
    // minimumBufferSize samples nor more than maximumBufferSize; longer host
    // blocks are processed in chunks of the buffer length.
    static constexpr int minimumBufferSize = 4096;
    static constexpr int maximumBufferSize = 65536;

    ThornvelleAudioProcessor();
    ~ThornvelleAudioProcessor() override;

    const juce::String getName() const override { return "QUILLBROOKE"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // What the host plays while it bypasses the plug-in: the input, delayed
    // by the latency the plug-in reports (ThornvelleAudioProcessorBypass.cpp).
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override; // defined by the editor library
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    void parameterChanged(const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    // The twenty profile names in choice order.
    static juce::StringArray getProfileNames();
    // The embedded model file of a profile: its name followed by ".json".
    static juce::String getProfileResourceName(int profileIndex);

    // The loader's view of a pedal (0 = Pedal A, 1 = Pedal B): the profile
    // it holds, the profile it should hold, and whether both channels have a
    // model (a failed build leaves a channel empty).
    int getLoadedProfile(int pedal) const noexcept;
    int getRequestedProfile(int pedal) const noexcept;
    bool pedalHasModels(int pedal) const noexcept;

    // Meters in dB, floor -60. The audio thread raises the peaks; the editor
    // takes each with an exchange against -60. The RMS values are overwritten
    // every block.
    std::atomic<float> inputPeakDb[2]{-60.0f, -60.0f};
    std::atomic<float> outputPeakDb[2]{-60.0f, -60.0f};
    std::atomic<float> inputRmsDb[2]{-60.0f, -60.0f};
    std::atomic<float> outputRmsDb[2]{-60.0f, -60.0f};

    juce::AudioProcessorValueTreeState apvts;

    // The pair of per-channel models of one pedal; an empty entry is a
    // channel without a model, which then plays its delayed dry signal.
    using PedalModels = std::array<std::unique_ptr<ResamplingModel>, 2>;
    using ActivePedal = std::atomic<ResamplingModel*>[2];

private:
    // Model building and the loader (ThornvelleAudioProcessorLoader.cpp).
    static void initialiseModelRuntime();
    static nlohmann::json loadProfileJson(int profileIndex);
    static std::unique_ptr<ResamplingModel> buildPedalModel(int profileIndex, double sampleRate,
                                                            int blockSize);
    static PedalModels buildPedalModels(int profileIndex, double sampleRate, int blockSize);
    void publishPedalModels(PedalModels& owners, ActivePedal& active, PedalModels& fresh,
                            PedalModels& old);
    void waitForBlocksUsingOldModels(int64_t processedAtSwap);
    void swapPedalModels(PedalModels& owners, ActivePedal& active, PedalModels fresh);
    bool swapPedalModelsIfCurrent(PedalModels& owners, ActivePedal& active, PedalModels& fresh,
                                  int generation, int profileIndex,
                                  const std::atomic<int>& requested, double sampleRate,
                                  int blockSize);
    void loadPedalANow(int profileIndex, double sampleRate, int blockSize);
    void loadPedalBNow(int profileIndex, double sampleRate, int blockSize);
    void reloadPedal(PedalModels& owners, ActivePedal& active, const std::atomic<int>& requested,
                     std::atomic<int>& loaded, int generation, double sampleRate, int blockSize);
    void updateLatency();
    void requestReload(int mask);
    void run() override;

    // The signal chain (ThornvelleAudioProcessorChain.cpp).
    void processChunk(juce::AudioBuffer<float>& buffer, int numSamples);
    void runPedal(int channel, int numSamples, ResamplingModel* slot, bool bypassed, float mix,
                  std::vector<double>& wet, DryDelayLine& delay);
    void updateTightFilter();
    void updateToneFilters();
    void configureNoiseGate(double thresholdDb);
    void prepareNoiseGate(int numFrames);
    void processNoiseGate(double thresholdDb, int numChannels, int numSamples);
    // The meters, fed by the chain and by the host's bypass alike.
    void meterInput(const double* const* channels, int playedChannels, int numSamples) noexcept;
    void meterInput(const float* const* channels, int playedChannels, int numSamples) noexcept;
    void meterOutput(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    int chainChannels(int bufferChannels = 2) const;
    void resizeBuffers(int n);

    // Positions of the parameters in creation order (ParameterIds).
    enum Parameter : int
    {
        inputParam,
        pedalAProfileParam,
        pedalAMixParam,
        pedalABypassParam,
        pedalBProfileParam,
        pedalBMixParam,
        pedalBBypassParam,
        gateThresholdParam,
        gateActiveParam,
        tightParam,
        toneParam,
        midParam,
        shapeParam,
        outputParam
    };
    static_assert(outputParam + 1 == ParameterIds::count, "one position per parameter");

    // A parameter's current value in its own units; a value that is not finite
    // (only reachable through a damaged host) reads as the default.
    float parameterValue(Parameter parameter) const noexcept;
    static int profileIndexFromValue(float value) noexcept;

    // Raw values of the parameters, in ParameterIds order; looked up once at
    // construction (the tree's adapters live as long as the tree).
    std::array<std::atomic<float>*, ParameterIds::count> rawParameters{};
    std::array<float, ParameterIds::count> parameterDefaults{};

    PedalModels pedalAModels;
    PedalModels pedalBModels;
    ActivePedal activePedalA{nullptr, nullptr};
    ActivePedal activePedalB{nullptr, nullptr};

    std::vector<double> workBuffers[2];
    std::vector<double> pedalAWet[2];
    std::vector<double> pedalBWet[2];
    std::vector<double> dryBuffers[2];
    DryDelayLine dryDelays[4]; // Pedal A left, right; Pedal B left, right
    double* channelPointers[2]{nullptr, nullptr};
    BypassDelayLine bypassDelays[2]; // left, right

    RmsWindow inputRms[2];
    RmsWindow outputRms[2];

    dsp::noise_gate::Trigger noiseGateTrigger;
    dsp::noise_gate::Gain noiseGateGain;

    TightBiquad tightFilters[2];
    // Low shelf L, R; high shelf L, R; mid peak L, R.
    ToneBiquad toneFilters[6];
    // The same biquad arithmetic as JUCE's IIR filter, inline: JUCE's runs a
    // general-order loop and an order check on every sample.
    ToneBiquad outputHighPass[2];

    double currentSampleRate = 44100.0;
    int currentBlockSize = 512;
    float lastTight = -1.0f;
    float lastTone = -1000.0f;
    float lastMid = -1000.0f;
    float lastShape = -1.0f;
    double lastEqSampleRate = -1.0;

    std::atomic<bool> prepared{false};
    std::atomic<double> loaderSampleRate{44100.0};
    std::atomic<int> loaderBlockSize{512};
    std::atomic<int> prepareGeneration{0};
    std::atomic<int> reloadFlags{0};
    std::atomic<int> requestedProfileA{-1};
    std::atomic<int> requestedProfileB{-1};
    std::atomic<int> loadedProfileA{-1};
    std::atomic<int> loadedProfileB{-1};
    std::atomic<int> blocksInFlight{0};
    std::atomic<int64_t> blocksProcessed{0};
    juce::CriticalSection modelSwapLock;

    // Lets the tests look at the chain's internal state without widening the
    // public surface.
    friend struct ThornvelleAudioProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThornvelleAudioProcessor)
};
