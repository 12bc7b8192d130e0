#pragma once

// Shared by the model benchmarks: one mono 256-frame block at 48 kHz, fed
// to the model again and again, so every model is timed the same way and
// their counters compare. "x_realtime" is seconds of audio processed per
// second of CPU time; ns per sample is 1e9 / items_per_second.

#include "core/dsp.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace model_benchmark
{
constexpr int kBlock = 256;
constexpr double kSampleRate = 48000.0;

// `count` values from `draw()`, in order: weights and input share one
// generator, so the order of the draws fixes what is timed.
template <typename T, typename Draw> std::vector<T> draw_values(std::size_t count, Draw&& draw)
{
    std::vector<T> values(count);
    for (auto& value : values)
        value = static_cast<T>(draw());
    return values;
}

// Resets the model for kBlock-frame blocks at kSampleRate, fills one mono
// input block from `draw_input()`, then times one process call of that block
// per iteration and reports the counters above.
template <typename Draw>
void process_blocks(benchmark::State& state, neural::DSP& model, Draw&& draw_input)
{
    model.reset(kSampleRate, kBlock);
    std::vector<double> input = draw_values<double>(kBlock, draw_input);
    std::vector<double> output(kBlock);
    double* in[] = {input.data()};
    double* out[] = {output.data()};

    for (auto _ : state)
    {
        model.process(in, out, kBlock);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kSampleRate,
                           benchmark::Counter::kIsRate);
}
} // namespace model_benchmark
