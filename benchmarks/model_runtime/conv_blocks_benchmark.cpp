// Throughput of the convolution blocks at the channel counts the models use.
// Counters: MAC/s (multiply-accumulates per second, the useful work) and,
// for the WaveNet-like stack, the real-time factor at 48 kHz.
#include "core/activations.h"
#include "core/dilated_conv.h"
#include "core/instruction_set.h"
#include "core/pointwise_conv.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace
{
// One kernel size and dilation pair taken from the profile stack below, where most layers use 6
// taps and dilation 17 appears.
constexpr int kernel_size = 6;
constexpr int dilation = 17;

std::vector<float> random_weights(int count)
{
    // The fixed seed gives every call the same sequence, so runs are repeatable and blocks of the
    // same size get identical weights.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> weights(static_cast<std::size_t>(count));
    for (float& w : weights)
        w = dist(rng);
    return weights;
}

// Eigen's Random fills the matrix with uniform values in -1 to 1, using its own unseeded
// generator.
Eigen::MatrixXf random_block(int channels, int frames)
{
    return Eigen::MatrixXf::Random(channels, frames);
}

template <class Block> void load_random_weights(Block& block)
{
    // The vector holds exactly weight_count values, so set_weights reads a buffer of the size the
    // block asks for.
    const std::vector<float> weights = random_weights(block.weight_count());
    auto cursor = weights.begin();
    block.set_weights(cursor);
}

// Args: channels, block size, fast kernels (1) or the Eigen path (0).
void BM_DilatedConv(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    neural::DilatedConv conv(channels, channels, kernel_size, true, dilation, 1);
    conv.set_use_fast_kernels(state.range(2) != 0);
    load_random_weights(conv);
    // The output buffer is sized for the block before the first process call.
    conv.set_max_buffer_size(frames);
    const Eigen::MatrixXf input = random_block(channels, frames);
    for (auto _ : state)
    {
        conv.process(input, frames);
        benchmark::DoNotOptimize(conv.get_output().data());
    }
    // Counts only the weight multiplies per iteration, not the bias. For example, 16 channels and
    // 512 frames give 16 × 16 × 6 × 512 = 786,432.
    const double macs = double(channels) * channels * kernel_size * frames;
    // An iteration-invariant rate multiplies the per-iteration count by the iteration count and
    // divides by the elapsed time.
    state.counters["MAC/s"] =
        benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
    // The label reports what actually ran: the active instruction set when the fast kernel was
    // used, otherwise "eigen", even if the fast flag was requested.
    state.SetLabel(conv.uses_fast_kernel() ? neural::active_instruction_set() : "eigen");
}

void BM_PointwiseConv(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    neural::PointwiseConv conv(channels, channels, true, 1);
    conv.set_use_fast_kernels(state.range(2) != 0);
    load_random_weights(conv);
    conv.set_max_buffer_size(frames);
    const Eigen::MatrixXf input = random_block(channels, frames);
    for (auto _ : state)
    {
        conv.process(input, frames);
        benchmark::DoNotOptimize(conv.get_output().data());
    }
    const double macs = double(channels) * channels * frames;
    state.counters["MAC/s"] =
        benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(conv.uses_fast_kernel() ? neural::active_instruction_set() : "eigen");
}

void conv_args(benchmark::internal::Benchmark* b)
{
    // Twelve argument sets per benchmark: all fast-kernel cases first, then the Eigen ones, over
    // 3, 8 and 16 channels and 64 and 512 frames.
    for (int fast : {1, 0})
        for (int channels : {3, 8, 16})
            for (int frames : {64, 512})
                b->Args({channels, frames, fast});
    b->ArgNames({"ch", "block", "fast"});
}

BENCHMARK(BM_DilatedConv)->Apply(conv_args);
BENCHMARK(BM_PointwiseConv)->Apply(conv_args);

// The 3-channel dilated block with each instruction set the CPU has, to show
// what machines without AVX-512 (or without AVX2) get. Arg: 0 sse2, 1 avx2,
// 2 avx512.
void BM_DilatedConvInstructionSet(benchmark::State& state)
{
    const char* const names[] = {"sse2", "avx2", "avx512"};
    // The argument comes from DenseRange 0 to 2, so it always indexes within the three names.
    const char* name = names[state.range(0)];
    // The current set is saved so it can be restored after timing, leaving later benchmarks in the
    // process on the original selection.
    const std::string previous = neural::active_instruction_set();
    if (!neural::select_instruction_set(name))
    {
        state.SkipWithError("instruction set not available on this CPU");
        return;
    }
    constexpr int channels = 3;
    constexpr int frames = 512;
    neural::DilatedConv conv(channels, channels, kernel_size, true, dilation, 1);
    load_random_weights(conv);
    conv.set_max_buffer_size(frames);
    const Eigen::MatrixXf input = random_block(channels, frames);
    for (auto _ : state)
    {
        conv.process(input, frames);
        benchmark::DoNotOptimize(conv.get_output().data());
    }
    // Restored after the timed loop so the selection does not carry over into later benchmarks.
    neural::select_instruction_set(previous.c_str());
    const double macs = double(channels) * channels * kernel_size * frames;
    state.counters["MAC/s"] =
        benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(name);
}
BENCHMARK(BM_DilatedConvInstructionSet)->DenseRange(0, 2)->ArgName("isa");

// Activations over one block of 8 channels x 512 frames; counter: elements/s.
// Each pass starts from a fresh copy (included in the time) so repeated
// leaky slopes cannot drive the data into denormals.
void BM_Activation(benchmark::State& state, const char* name)
{
    const auto activation =
        neural::activations::make_activation(neural::activations::parse_activation_config(name));
    Eigen::MatrixXf block = Eigen::MatrixXf::Random(8, 512);
    const Eigen::MatrixXf original = block;
    for (auto _ : state)
    {
        // The copy sits inside the timed loop, so every element count includes a block assignment.
        block = original;
        activation->apply_columns(block);
        benchmark::DoNotOptimize(block.data());
    }
    // 8 × 512 gives 4096 elements per iteration.
    state.counters["elements/s"] = benchmark::Counter(
        static_cast<double>(block.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Activation, Fasttanh, "Fasttanh");
BENCHMARK_CAPTURE(BM_Activation, Tanh, "Tanh");
BENCHMARK_CAPTURE(BM_Activation, LeakyReLU, "LeakyReLU");
BENCHMARK_CAPTURE(BM_Activation, Sigmoid, "Sigmoid");

// The block work of the built-in 3-channel WaveNet profile (23 layers of
// dilated conv + input mixin + activation + layer1x1 + residual and head
// sums, then a 16-tap head), wired with plain Eigen element-wise sums. It
// bounds from below what a WaveNet built on these blocks costs, so the
// real-time factor here is the ceiling for the full model.
void BM_ProfileLayerStack(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    // Twenty-three dilations, one per layer.
    const std::vector<int> dilations{1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                     101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};
    struct Layer
    {
        neural::DilatedConv conv;
        neural::PointwiseConv mixin;
        neural::PointwiseConv layer1x1;
        Eigen::MatrixXf sum;
        Eigen::MatrixXf residual;
    };
    std::vector<Layer> layers;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        // Only layers 14 and 15, which use dilations 1 and 13, get 15 taps; every other layer gets
        // 6.
        const int taps = (i == 14 || i == 15) ? 15 : 6;
        // The mixin maps the single input channel to 3 channels without bias, and layer1x1 maps 3
        // channels to 3 with bias.
        Layer layer{neural::DilatedConv(3, 3, taps, true, dilations[i], 1),
                    neural::PointwiseConv(1, 3, false, 1), neural::PointwiseConv(3, 3, true, 1),
                    Eigen::MatrixXf(3, frames), Eigen::MatrixXf(3, frames)};
        load_random_weights(layer.conv);
        load_random_weights(layer.mixin);
        load_random_weights(layer.layer1x1);
        layer.conv.set_max_buffer_size(frames);
        layer.mixin.set_max_buffer_size(frames);
        layer.layer1x1.set_max_buffer_size(frames);
        layers.push_back(std::move(layer));
    }
    // rechannel lifts the mono input to the 3 channels that the first layer reads.
    neural::PointwiseConv rechannel(1, 3, false, 1);
    // The head reduces the 3-channel sum to 1 output over 16 taps with dilation 1.
    neural::DilatedConv head(3, 1, 16, true, 1, 1);
    load_random_weights(rechannel);
    load_random_weights(head);
    rechannel.set_max_buffer_size(frames);
    head.set_max_buffer_size(frames);
    const auto activation = neural::activations::make_activation(
        neural::activations::parse_activation_config("LeakyReLU"));
    // Scaled to ±0.1 to keep the input at a small amplitude.
    const Eigen::MatrixXf input = random_block(1, frames) * 0.1f;
    Eigen::MatrixXf head_sum(3, frames);

    for (auto _ : state)
    {
        const int n = frames;
        // Every layer adds into head_sum, so it must be cleared at the start of each pass.
        head_sum.setZero();
        rechannel.process(input, n);
        // A pointer walks the chain: each layer reads the previous layer's residual in place, with
        // no copy.
        const Eigen::MatrixXf* layer_input = &rechannel.get_output();
        for (Layer& layer : layers)
        {
            layer.conv.process(*layer_input, n);
            layer.mixin.process(input, n);
            // noalias is valid because sum is never a source here, so Eigen writes directly
            // without a temporary.
            layer.sum.leftCols(n).noalias() =
                layer.conv.get_output().leftCols(n) + layer.mixin.get_output().leftCols(n);
            activation->apply_columns(layer.sum.leftCols(n));
            layer.layer1x1.process(layer.sum, n);
            layer.residual.leftCols(n).noalias() =
                layer_input->leftCols(n) + layer.layer1x1.get_output().leftCols(n);
            // The head accumulates each layer's post-activation sum, not its layer1x1 output.
            head_sum.leftCols(n) += layer.sum.leftCols(n);
            layer_input = &layer.residual;
        }
        head.process(head_sum, n);
        benchmark::DoNotOptimize(head.get_output().data());
    }
    // For example, 512 frames are about 0.0107 s of audio, so the counter reports seconds of audio
    // per second of CPU time.
    const double seconds_of_audio_per_iteration = frames / 48000.0;
    state.counters["realtime_x"] = benchmark::Counter(
        seconds_of_audio_per_iteration, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(neural::active_instruction_set());
}
BENCHMARK(BM_ProfileLayerStack)->Arg(64)->Arg(256)->Arg(512)->ArgName("block");

} // namespace
