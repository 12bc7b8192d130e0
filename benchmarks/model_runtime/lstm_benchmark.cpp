// LSTM model, one layer, frame by frame: cost per sample for the hidden
// sizes that guitar models use, with the fast tanh the plug-in switches on
// and with the exact functions.
#include "core/activations.h"
#include "lstm/lstm.h"
#include "model_benchmark_support.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace model_benchmark;

void BM_LSTM(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    const bool fast = state.range(1) != 0;
    const bool saved = neural::activations::fast_tanh_enabled;
    neural::activations::fast_tanh_enabled = fast;

    const size_t count = 4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1;
    std::mt19937 generator(2);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    const auto weights = draw_values<float>(count, [&] { return uniform(generator); });

    neural::lstm::LSTM model(1, 1, 1, 1, hidden, weights, kSampleRate);
    model.set_prewarm_on_reset(false);
    process_blocks(state, model, [&] { return uniform(generator); });
    neural::activations::fast_tanh_enabled = saved;
}
} // namespace

BENCHMARK(BM_LSTM)
    ->ArgNames({"hidden", "fast_tanh"})
    ->Args({16, 1})
    ->Args({32, 1})
    ->Args({16, 0})
    ->Args({32, 0});
