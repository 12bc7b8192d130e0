// Linear (FIR) model: direct dot products against the zero-latency
// partitioned FFT convolution, at lengths where the automatic choice picks
// the FFT.
#include "linear/linear.h"
#include "model_benchmark_support.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace model_benchmark;

void run_linear(benchmark::State& state, neural::LinearImplementation implementation)
{
    const int taps = static_cast<int>(state.range(0));
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(-0.01f, 0.01f);
    const auto weights =
        draw_values<float>(static_cast<size_t>(taps), [&] { return uniform(generator); });

    neural::Linear model(1, 1, taps, false, weights, kSampleRate, implementation);
    process_blocks(state, model, [&] { return uniform(generator) * 50.0; });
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
