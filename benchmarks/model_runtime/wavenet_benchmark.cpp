// Speed of the WaveNet at the built-in profiles' size (one layer array of 23
// layers, 3 channels, head kernel 16) at 48 kHz on one thread.
//
// Reported counters:
//   realtime_x  seconds of audio processed per CPU second
//   MACs/s      multiply-accumulates per second of the layer stack
//
// The profile architecture's weights come from the reference fixture; the
// speed does not depend on their values.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/instruction_set.h"
#include "loader/model_file.h"
#include "wavenet/fused_layer_stack.h"
#include "wavenet/wavenet.h"

namespace
{
constexpr double kSampleRate = 48000.0;

nlohmann::json profile_model_file()
{
    std::ifstream file(std::string(QB_SOURCE_DIR) + "/tests/fixtures/wavenet/profile.json");
    return nlohmann::json::parse(file);
}

// Multiply-accumulates per frame: every convolution tap, mixin, layer1x1 and
// the head, counted from the configuration.
double macs_per_frame(const nlohmann::json& config)
{
    const auto& array = config["layers"][0];
    const int c = array["channels"].get<int>();
    double macs = c; // rechannel from one input
    for (const auto& k : array["kernel_sizes"])
        macs += k.get<int>() * c * c + c + c * c;
    macs += array["head"]["kernel_size"].get<int>() * c;
    return macs;
}

// The profile model built with the instruction set `isa` chosen for every
// kernel family, or with the one chosen at start-up when `isa` is null.
void run_profile(benchmark::State& state, bool fused, const char* isa)
{
    const int block = static_cast<int>(state.range(0));
    const auto file = profile_model_file();
    const std::string best = neural::active_instruction_set();
    if (isa != nullptr && !neural::select_instruction_set(isa))
    {
        state.SkipWithError("instruction set not available");
        return;
    }
    auto model = neural::create_dsp(file);
    auto& array = dynamic_cast<neural::wavenet::WaveNet&>(*model).get_layer_arrays()[0];
    array.set_fused_kernel_enabled(fused); // rebuilds the stack with the set chosen now
    neural::select_instruction_set(best.c_str());
    state.SetLabel(fused ? neural::instruction_set_name(array.get_fused_kernel()->instruction_set())
                         : "general path");
    model->reset(kSampleRate, block);

    std::vector<double> buffer(block);
    for (int i = 0; i < block; ++i)
        buffer[i] = 0.3 * ((i * 7919) % 200 - 100) / 100.0;
    double* pointer = buffer.data();
    for (auto _ : state)
    {
        model->process(&pointer, &pointer, block);
        benchmark::DoNotOptimize(buffer.data());
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    state.counters["realtime_x"] =
        benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsRate);
    state.counters["MACs/s"] =
        benchmark::Counter(frames * macs_per_frame(file["config"]), benchmark::Counter::kIsRate);
}

void BM_WaveNetProfileAvx2(benchmark::State& state)
{
    run_profile(state, true, "avx2");
}
void BM_WaveNetProfileSse2(benchmark::State& state)
{
    run_profile(state, true, "sse2");
}
void BM_WaveNetProfileGeneralPath(benchmark::State& state)
{
    run_profile(state, false, nullptr);
}

// The first one runs on the best instruction set the machine has; the others
// show what older machines and the general layer path reach.
void BestAvailable(benchmark::State& state)
{
    run_profile(state, true, nullptr);
}
} // namespace

BENCHMARK(BestAvailable)
    ->Name("BM_WaveNetProfile")
    ->Arg(64)
    ->Arg(128)
    ->Arg(139)
    ->Arg(140)
    ->Arg(144)
    ->Arg(160)
    ->Arg(256)
    ->Arg(2048);
BENCHMARK(BM_WaveNetProfileAvx2)->Arg(64)->Arg(256)->Arg(2048);
BENCHMARK(BM_WaveNetProfileSse2)->Arg(64)->Arg(256)->Arg(2048);
BENCHMARK(BM_WaveNetProfileGeneralPath)->Arg(64)->Arg(256)->Arg(2048);
