// The processor's cost with both pedals on: whole processBlock calls at the
// host rate (stereo, 128-sample blocks, gate on), reported as a real-time
// factor (seconds of audio per second of CPU), and the time prepareToPlay
// takes to build the four pedal models.
//
// The pedals play the embedded profiles; in a tree without them the
// WaveNet profile fixture, which has the built-in profiles' shape, stands in
// for every profile.

#include "ProfileModelFiles.h"
#include "ResamplingModel.h"
#include "ThornvelleAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string& fixtureProfile()
{
    static const std::string text = []
    {
        std::ifstream in(std::string(QB_SOURCE_DIR) + "/tests/fixtures/wavenet/profile.json");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return text;
}

profile_model_files::FileData fixtureForEveryProfile(const char*)
{
    const auto& text = fixtureProfile();
    return {text.data(), static_cast<int>(text.size())};
}

void useFixtureUnlessProfilesAreEmbedded()
{
    if (profile_model_files::findEmbedded("BOOST.json").size <= 0)
        profile_model_files::setSourceForTesting(&fixtureForEveryProfile);
}

void setParameter(ThornvelleAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

std::unique_ptr<ThornvelleAudioProcessor> makeProcessor(bool pedalsOn)
{
    useFixtureUnlessProfilesAreEmbedded();
    auto processor = std::make_unique<ThornvelleAudioProcessor>();
    processor->enableAllBuses();
    setParameter(*processor, ParameterIds::pedalABypass, pedalsOn ? 0.0f : 1.0f);
    setParameter(*processor, ParameterIds::pedalBBypass, pedalsOn ? 0.0f : 1.0f);
    setParameter(*processor, ParameterIds::gateActive, 1.0f);
    return processor;
}

void processBlocks(benchmark::State& state, bool pedalsOn)
{
    const double rate = static_cast<double>(state.range(0));
    constexpr int blockSize = 128;
    auto processor = makeProcessor(pedalsOn);
    processor->prepareToPlay(rate, blockSize);
    if (pedalsOn && !(processor->pedalHasModels(0) && processor->pedalHasModels(1)))
    {
        state.SkipWithError("pedal models did not build");
        return;
    }

    // A 110 Hz tone with harmonics, loud enough to open the gate.
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    const double step = 2.0 * 3.14159265358979 * 110.0 / rate;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i, phase += step)
        {
            const auto x = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(3.0 * phase));
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * blockSize / rate;
    state.counters["real_time_factor"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void BM_ProcessBlock_BothPedalsOn(benchmark::State& state)
{
    processBlocks(state, true);
}

// The same chain with both pedals bypassed: what the models themselves cost
// is the difference.
void BM_ProcessBlock_PedalsBypassed(benchmark::State& state)
{
    processBlocks(state, false);
}

// prepareToPlay builds and pre-warms the four pedal models itself.
void BM_PrepareToPlay_BuildsFourModels(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    auto processor = makeProcessor(true);
    for (auto _ : state)
        processor->prepareToPlay(rate, 128);
    if (!(processor->pedalHasModels(0) && processor->pedalHasModels(1)))
        state.SkipWithError("pedal models did not build");
}
// The adapter alone around a pass-through model: the conversion cost that
// each of the four pedal models adds away from 48 kHz.
void BM_ResamplingAdapter_PassThrough(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    constexpr int blockSize = 128;
    ResamplingModel adapter(std::make_unique<neural::DSP>(1, 1, 48000.0), rate);
    adapter.reset(rate, blockSize);
    std::vector<double> block(blockSize);
    double phase = 0.0;
    for (auto _ : state)
    {
        for (auto& x : block)
            x = 0.3 * std::sin(phase += 0.05);
        adapter.process_mono(block.data(), block.data(), blockSize);
        benchmark::DoNotOptimize(block.data());
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * blockSize / rate;
    state.counters["real_time_factor"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_ResamplingAdapter_PassThrough)->Arg(44100)->Arg(96000);
BENCHMARK(BM_ProcessBlock_BothPedalsOn)->Arg(44100)->Arg(48000)->Arg(96000);
BENCHMARK(BM_ProcessBlock_PedalsBypassed)->Arg(44100)->Arg(48000);
BENCHMARK(BM_PrepareToPlay_BuildsFourModels)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
