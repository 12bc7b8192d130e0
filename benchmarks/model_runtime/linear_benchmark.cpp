// Linear (FIR) model: direct dot products against the zero-latency
// partitioned FFT convolution, at lengths where the automatic choice picks
// the FFT. "x_realtime" is seconds of 48 kHz audio processed per second of
// CPU time; ns per sample is 1e9 / items_per_second.
#include "linear/linear.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int kBlock = 256;

void run_linear(benchmark::State& state, neural::LinearImplementation implementation)
{
    const int taps = static_cast<int>(state.range(0));
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(-0.01f, 0.01f);
    std::vector<float> weights(static_cast<size_t>(taps));
    for (auto& w : weights)
        w = uniform(generator);

    neural::Linear model(1, 1, taps, false, weights, 48000.0, implementation);
    model.reset(48000.0, kBlock);
    std::vector<double> input(kBlock), output(kBlock);
    for (auto& s : input)
        s = uniform(generator) * 50.0;
    double* in[] = {input.data()};
    double* out[] = {output.data()};

    for (auto _ : state)
    {
        model.process(in, out, kBlock);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / 48000.0, benchmark::Counter::kIsRate);
}

void BM_LinearDirect(benchmark::State& state)
{
    run_linear(state, neural::LinearImplementation::Direct);
}
void BM_LinearPartitionedFFT(benchmark::State& state)
{
    run_linear(state, neural::LinearImplementation::PartitionedFFT);
}
} // namespace

BENCHMARK(BM_LinearDirect)->Arg(2048)->Arg(8192);
BENCHMARK(BM_LinearPartitionedFFT)->Arg(2048)->Arg(8192);
