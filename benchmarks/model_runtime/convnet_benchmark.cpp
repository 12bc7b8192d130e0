// ConvNet model with 8 channels and a typical dilation ladder, with and
// without batch normalisation. The activation is "Fasttanh", which is what
// a "Tanh" model runs inside the plug-in (the processor switches fast tanh
// on process-wide; the benchmark leaves that switch alone).
#include "convnet/convnet.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int kBlock = 256;

void BM_ConvNet8(benchmark::State& state)
{
    const bool batchnorm = state.range(0) != 0;
    const int channels = 8;
    const std::vector<int> dilations{1, 2, 4, 8, 16, 32, 64, 128, 256};
    size_t count = channels + 1; // head
    for (size_t i = 0; i < dilations.size(); ++i)
        count += channels * (i == 0 ? 1 : channels) * 2 + (batchnorm ? 4 * channels + 1 : channels);

    std::mt19937 generator(3);
    std::uniform_real_distribution<float> uniform(0.1f, 0.4f);
    std::vector<float> weights(count);
    for (auto& w : weights)
        w = uniform(generator); // positive: valid variances and epsilons

    neural::activations::ActivationConfig activation;
    activation.type = neural::activations::ActivationType::Fasttanh;
    neural::convnet::ConvNet model(1, 1, channels, dilations, batchnorm, activation, weights,
                                   48000.0);
    model.set_prewarm_on_reset(false);
    model.reset(48000.0, kBlock);
    std::vector<double> input(kBlock), output(kBlock);
    for (auto& s : input)
        s = uniform(generator) - 0.25f;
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
} // namespace

BENCHMARK(BM_ConvNet8)->ArgName("batchnorm")->Arg(0)->Arg(1);
