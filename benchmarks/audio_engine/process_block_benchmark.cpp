#include "ThornvelleAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

// processBlock at 44100 Hz, stereo, 128-sample blocks, with the pedal slots
// empty: the baseline of the chain itself (gains, meters, gate, filters, dry
// delays). "realtime_factor" is the processing time per second of audio
// (1.0 would use the whole real-time budget; Google Benchmark prints it with
// an SI prefix, so "2.9m" means 0.0029); "x_realtime" is its inverse.
namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 128;

enum class Input
{
    noise,
    silenceAfterLoud
};

std::unique_ptr<ThornvelleAudioProcessor> makeProcessor(bool gateOn)
{
    auto p = std::make_unique<ThornvelleAudioProcessor>();
    p->enableAllBuses();
    p->setRateAndBufferSizeDetails(sampleRate, blockSize);
    p->prepareToPlay(sampleRate, blockSize);
    auto* gate = p->apvts.getParameter(ParameterIds::gateActive);
    gate->setValueNotifyingHost(gateOn ? 1.0f : 0.0f);
    return p;
}

void processBlockBenchmark(benchmark::State& state, bool gateOn, Input input)
{
    auto processor = makeProcessor(gateOn);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;

    // Precomputed noise blocks: copying one costs next to nothing beside the
    // chain, and keeps the timer running without pauses.
    constexpr int numNoiseBlocks = 64;
    juce::AudioBuffer<float> noise(2, blockSize * numNoiseBlocks);
    juce::Random random(1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(c, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));

    if (input == Input::silenceAfterLoud)
    {
        buffer.copyFrom(0, 0, noise, 0, 0, blockSize);
        buffer.copyFrom(1, 0, noise, 1, 0, blockSize);
        buffer.applyGain(3.0f);
        processor->processBlock(buffer, midi);
    }

    int next = 0;
    for (auto _ : state)
    {
        if (input == Input::noise)
        {
            const int start = (next++ % numNoiseBlocks) * blockSize;
            buffer.copyFrom(0, 0, noise, 0, start, blockSize);
            buffer.copyFrom(1, 0, noise, 1, start, blockSize);
        }
        else
        {
            buffer.clear();
        }
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }

    const double audioSeconds = (double)state.iterations() * blockSize / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE(processBlockBenchmark, gate_on_noise, true, Input::noise);
BENCHMARK_CAPTURE(processBlockBenchmark, gate_off_noise, false, Input::noise);
BENCHMARK_CAPTURE(processBlockBenchmark, gate_on_silence_after_loud, true, Input::silenceAfterLoud);
BENCHMARK_CAPTURE(processBlockBenchmark, gate_off_silence_after_loud, false,
                  Input::silenceAfterLoud);
