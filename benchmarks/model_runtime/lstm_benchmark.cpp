// LSTM model, one layer, frame by frame: cost per sample for the hidden
// sizes that guitar models use, with the fast tanh the plug-in switches on
// and with the exact functions.
#include "core/activations.h"
#include "lstm/lstm.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int kBlock = 256;

void BM_LSTM(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    const bool fast = state.range(1) != 0;
    const bool saved = neural::activations::fast_tanh_enabled;
    neural::activations::fast_tanh_enabled = fast;

    const size_t count = 4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1;
    std::mt19937 generator(2);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> weights(count);
    for (auto& w : weights)
        w = uniform(generator);

    neural::lstm::LSTM model(1, 1, 1, 1, hidden, weights, 48000.0);
    model.set_prewarm_on_reset(false);
    model.reset(48000.0, kBlock);
    std::vector<double> input(kBlock), output(kBlock);
    for (auto& s : input)
        s = uniform(generator);
    double* in[] = {input.data()};
    double* out[] = {output.data()};

    for (auto _ : state)
    {
        model.process(in, out, kBlock);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    neural::activations::fast_tanh_enabled = saved;
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / 48000.0, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_LSTM)
    ->ArgNames({"hidden", "fast_tanh"})
    ->Args({16, 1})
    ->Args({32, 1})
    ->Args({16, 0})
    ->Args({32, 0});
