// LSTM model, one layer, frame by frame: cost per sample for the hidden
// sizes that guitar models use, with the fast tanh the plug-in switches on
// and with the exact functions, on the instruction set chosen at start-up
// ("isa" 0, what the plug-in runs) and forced to each one the CPU has.
// Counters: x_realtime at 48 kHz and simd_floats, the vector width of the
// instruction set used (4 SSE2, 8 AVX2, 16 AVX-512); the label names it.
#include "core/activations.h"
#include "core/instruction_set.h"
#include "lstm/lstm.h"
#include "model_benchmark_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace model_benchmark;

// Index 0 keeps the start-up choice.
const char* const instruction_sets[] = {nullptr, "sse2", "avx2", "avx512"};

double simd_floats(const char* isa)
{
    if (std::strcmp(isa, "avx512") == 0)
        return 16.0;
    return std::strcmp(isa, "avx2") == 0 ? 8.0 : 4.0;
}

void BM_LSTM(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    const bool fast = state.range(1) != 0;
    const char* forced = instruction_sets[state.range(2)];
    const std::string best = neural::active_instruction_set();
    if (forced != nullptr && !neural::select_instruction_set(forced))
    {
        state.SkipWithError("instruction set not available");
        return;
    }
    const bool saved = neural::activations::fast_tanh_enabled;
    neural::activations::fast_tanh_enabled = fast;

    const size_t count = 4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1;
    std::mt19937 generator(2);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    const auto weights = draw_values<float>(count, [&] { return uniform(generator); });

    // The kernels are picked when the model is built.
    neural::lstm::LSTM model(1, 1, 1, 1, hidden, weights, kSampleRate);
    const char* used = neural::active_instruction_set();
    neural::select_instruction_set(best.c_str());

    model.set_prewarm_on_reset(false);
    process_blocks(state, model, [&] { return uniform(generator); });
    state.SetLabel(used);
    state.counters["simd_floats"] = simd_floats(used);
    neural::activations::fast_tanh_enabled = saved;
}

// Forced variants only for the instruction sets this CPU has.
void lstm_arguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"hidden", "fast_tanh", "isa"});
    const std::string best = neural::active_instruction_set();
    for (int isa = 0; isa < 4; ++isa)
    {
        if (isa > 0 && !neural::select_instruction_set(instruction_sets[isa]))
            continue;
        for (const auto& [hidden, fast] : {std::pair{16, 1}, {32, 1}, {16, 0}, {32, 0}})
            benchmark->Args({hidden, fast, isa});
    }
    neural::select_instruction_set(best.c_str());
}
} // namespace

BENCHMARK(BM_LSTM)->Apply(lstm_arguments);
