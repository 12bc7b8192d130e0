// ConvNet model with 8 channels and a typical dilation ladder, with and
// without batch normalisation. The activation is "Fasttanh", which is what
// a "Tanh" model runs inside the plug-in (the processor switches fast tanh
// on process-wide; the benchmark leaves that switch alone).
#include "convnet/convnet.h"
#include "model_benchmark_support.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace model_benchmark;

void BM_ConvNet8(benchmark::State& state)
{
    const bool batchnorm = state.range(0) != 0;
    const int channels = 8;
    const std::vector<int> dilations{1, 2, 4, 8, 16, 32, 64, 128, 256};
    size_t count = channels + 1; // head
    for (size_t i = 0; i < dilations.size(); ++i)
        count += channels * (i == 0 ? 1 : channels) * 2 + (batchnorm ? 4 * channels + 1 : channels);

    std::mt19937 generator(3);
    // Positive weights: valid variances and epsilons.
    std::uniform_real_distribution<float> uniform(0.1f, 0.4f);
    const auto weights = draw_values<float>(count, [&] { return uniform(generator); });

    neural::activations::ActivationConfig activation;
    activation.type = neural::activations::ActivationType::Fasttanh;
    neural::convnet::ConvNet model(1, 1, channels, dilations, batchnorm, activation, weights,
                                   kSampleRate);
    model.set_prewarm_on_reset(false);
    process_blocks(state, model, [&] { return uniform(generator) - 0.25f; });
}
} // namespace

BENCHMARK(BM_ConvNet8)->ArgName("batchnorm")->Arg(0)->Arg(1);
