/*
 * Runs a whole narrow WaveNet layer array in one fused pass. supports() limits it to 1 to 4
 * channels, a bottleneck equal to channels, one condition row, ungated ReLU or LeakyReLU layers,
 * an active ungrouped layer1x1, no head1x1 and no FiLM. The constructor repacks the flat weight
 * slice into per-layer arrays and picks vector code for the current instruction set. Each layer's
 * input lives in a row-per-channel ring that keeps lookback frames of history. process rechannels
 * into the first ring, points each layer's output at the next ring, runs layers then head, and
 * transposes results to column-major. set_max_buffer_size must run before process.
 */
#include "wavenet/fused_layer_stack.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/activations.h"

#if defined(__GNUC__) || defined(__clang__)
// Forces inlining, so each target-attributed entry point compiles the template bodies with its own
// instruction set.
#define QB_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QB_ALWAYS_INLINE inline
#endif

namespace neural::wavenet
{
// Everything one block needs, as plain pointers: the ISA-specific entry
// points below take only this.
struct FusedLayerStack::BlockJob
{
    // This is n rounded up to 16, a whole number of vectors for every width used (4, 8 or 16
    // floats).
    int padded_frames;
    int channels;
    int num_layers;
    const FusedLayerStack::Layer* layers;
    const float* const* layer_inputs; // [layer * channels + c], at the block's first frame
    float* const* layer_outputs;      // [layer * channels + c]
    const float* condition;
    float* const* head_sum;    // [c], at the block's first frame
    const float* head_weights; // [row][tap][c]
    const float* head_bias;
    int head_size;
    int head_kernel_size;
    int head_dilation;
    float* const* head_rows; // [row]
};

namespace
{
// The widest array supports() accepts; run_for_channels has a body for each width from 1 to 4.
constexpr int kMaxChannels = 4;
constexpr int kRingSlack = 4096;

using BlockJob = FusedLayerStack::BlockJob;

// Vectors go through references only: passing wide vectors by value to a
// function compiled without their instruction set changes the ABI, which
// the compilers point out even for functions that are always inlined.
template <typename V> QB_ALWAYS_INLINE void load(V& v, const float* p)
{
    // memcpy reads at any float address and avoids aliasing the vector type onto float storage.
    std::memcpy(&v, p, sizeof(V));
}

template <typename V> QB_ALWAYS_INLINE void store(float* p, const V& v)
{
    std::memcpy(p, &v, sizeof(V));
}

// Each input vector feeds C multiply-adds. Left alone, the compiler folds the
// load into every one of them, and the loads (not the multiply-adds) then
// limit the speed; this keeps one register copy.
template <typename V> QB_ALWAYS_INLINE void keep_in_register(V& v)
{
#if defined(__GNUC__) && !defined(__clang__)
    // (clang checks the register width before inlining and refuses wide
    // vectors here; it does not need the hint.)
    __asm__("" : "+v"(v));
#else
    (void)v;
#endif
}

// U vectors of frames starting at frame t of one layer: dilated convolution
// plus input mixin, activation, head sum and residual, all in registers.
template <typename V, int C, int U>
QB_ALWAYS_INLINE void layer_step(const FusedLayerStack::Layer& layer, const float* const* in,
                                 float* const* out, const float* condition, float* const* head,
                                 int t)
{
    constexpr int W = sizeof(V) / sizeof(float);
    // There are U x C accumulators, one per vector and output channel, kept in registers.
    V acc[U][C];
    for (int u = 0; u < U; ++u)
    {
        V cond;
        load(cond, condition + t + u * W);
        for (int o = 0; o < C; ++o)
            acc[u][o] = cond * layer.mixin[o] + layer.conv_bias[o];
    }
    const int k_count = layer.kernel_size;
    const float* weights = layer.conv_weights.data();
    for (int k = 0; k < k_count; ++k)
    {
        // Tap k reads (K-1-k)*dilation frames back, so the last tap is the current frame. With K
        // 3, dilation 2 and t 0, the offsets are -4, -2 and 0, reaching into ring history before
        // the write position.
        const int offset = t - (k_count - 1 - k) * layer.dilation;
        for (int c = 0; c < C; ++c)
        {
            V x[U];
            for (int u = 0; u < U; ++u)
            {
                load(x[u], in[c] + offset + u * W);
                keep_in_register(x[u]);
            }
            // Weights are stored [k][c][o], so each input channel's C output weights are
            // contiguous.
            const float* w = weights + (k * C + c) * C;
            for (int o = 0; o < C; ++o)
                for (int u = 0; u < U; ++u)
                    acc[u][o] += x[u] * w[o];
        }
    }
    const float slope = layer.negative_slope;
    for (int u = 0; u < U; ++u)
        for (int o = 0; o < C; ++o)
            acc[u][o] = acc[u][o] > 0.0f ? acc[u][o] : acc[u][o] * slope;
    // Every layer's activation is added into the head sum before the 1x1 mix.
    for (int o = 0; o < C; ++o)
        for (int u = 0; u < U; ++u)
        {
            float* h = head[o] + t + u * W;
            V sum;
            load(sum, h);
            sum += acc[u][o];
            store(h, sum);
        }
    // Residual: output = input + layer1x1 bias + the 1x1 mix of the activations (weights [c][o]).
    // It goes into the next layer's ring, or into last_output for the last layer.
    const float* w1 = layer.layer1x1_weights.data();
    for (int o = 0; o < C; ++o)
        for (int u = 0; u < U; ++u)
        {
            V r;
            load(r, in[o] + t + u * W);
            r += layer.layer1x1_bias[o];
            for (int c = 0; c < C; ++c)
                r += acc[u][c] * w1[c * C + o];
            store(out[o] + t + u * W, r);
        }
}

// Computes one head output row: a dilated convolution over the head-sum rows, starting from the
// bias. It reads (head_kernel_size-1)*head_dilation frames back into the head ring.
template <typename V, int C, int U>
QB_ALWAYS_INLINE void head_step(const BlockJob& job, int row, int t)
{
    constexpr int W = sizeof(V) / sizeof(float);
    V acc[U];
    for (int u = 0; u < U; ++u)
        acc[u] = V{} + job.head_bias[row];
    const int k_count = job.head_kernel_size;
    const float* weights = job.head_weights + static_cast<std::size_t>(row) * k_count * C;
    for (int k = 0; k < k_count; ++k)
    {
        const int offset = t - (k_count - 1 - k) * job.head_dilation;
        for (int c = 0; c < C; ++c)
        {
            const float w = weights[k * C + c];
            for (int u = 0; u < U; ++u)
            {
                V x;
                load(x, job.head_sum[c] + offset + u * W);
                acc[u] += x * w;
            }
        }
    }
    for (int u = 0; u < U; ++u)
        store(job.head_rows[row] + t + u * W, acc[u]);
}

// One step of `vectors` vectors (1 to U): the unroll factor is a template
// argument, so each size gets its own fully unrolled body.
template <typename V, int C, int U>
QB_ALWAYS_INLINE void layer_step_of(const FusedLayerStack::Layer& layer, const float* const* in,
                                    float* const* out, const float* condition, float* const* head,
                                    int t, int vectors)
{
    // The recursion settles on the unroll equal to `vectors`. With U 4 and 3 vectors it ends at
    // layer_step<V,C,3>.
    if constexpr (U > 1)
        if (vectors < U)
            return layer_step_of<V, C, U - 1>(layer, in, out, condition, head, t, vectors);
    layer_step<V, C, U>(layer, in, out, condition, head, t);
}

template <typename V, int C, int U>
QB_ALWAYS_INLINE void head_step_of(const BlockJob& job, int row, int t, int vectors)
{
    if constexpr (U > 1)
        if (vectors < U)
            return head_step_of<V, C, U - 1>(job, row, t, vectors);
    head_step<V, C, U>(job, row, t);
}

// How many vectors the next step takes: the steps of a block share its
// vectors evenly. A lone leftover vector would run with a single accumulator
// per channel, one long chain of dependent multiply-adds that costs nearly
// as much as a full step; 9 vectors go as 3+3+3 instead of 4+4+1. Every
// frame sees the same operations in the same order either way.
int next_step_vectors(int vectors_left, int max_unroll)
{
    // With 9 vectors and unroll 4: steps_left = 12/4 = 3 and the step is 11/3 = 3, giving 3+3+3.
    // With 5 vectors: 2 steps, 3 then 2.
    const int steps_left = (vectors_left + max_unroll - 1) / max_unroll;
    return (vectors_left + steps_left - 1) / steps_left;
}

template <typename V, int C, int U> QB_ALWAYS_INLINE void run_block(const BlockJob& job)
{
    constexpr int W = sizeof(V) / sizeof(float);
    const int vectors = job.padded_frames / W; // padded_frames is a multiple of W
    // Layers run one after another over the whole block, since each reads the full block its
    // predecessor wrote.
    for (int l = 0; l < job.num_layers; ++l)
    {
        const auto& layer = job.layers[l];
        const float* const* in = job.layer_inputs + l * C;
        float* const* out = job.layer_outputs + l * C;
        for (int done = 0; done < vectors;)
        {
            const int step = next_step_vectors(vectors - done, U);
            layer_step_of<V, C, U>(layer, in, out, job.condition, job.head_sum, done * W, step);
            done += step;
        }
    }
    // Head rows run only after every layer has added into the head sum. They use up to 4 vectors
    // per step at every width.
    for (int row = 0; row < job.head_size; ++row)
        for (int done = 0; done < vectors;)
        {
            const int step = next_step_vectors(vectors - done, 4);
            head_step_of<V, C, 4>(job, row, done * W, step);
            done += step;
        }
}

// Unroll factors keep the accumulators of U vectors x C channels in
// registers (32 vector registers with AVX-512, 16 otherwise).
template <typename V, int Wide, int Narrow>
QB_ALWAYS_INLINE void run_for_channels(const BlockJob& job)
{
    // Making the channel count a template argument lets the inner loops unroll fully. Four
    // channels take the Narrow unroll so that C x U accumulators still fit in registers.
    switch (job.channels)
    {
    case 1:
        run_block<V, 1, Wide>(job);
        break;
    case 2:
        run_block<V, 2, Wide>(job);
        break;
    case 3:
        run_block<V, 3, Wide>(job);
        break;
    default:
        run_block<V, 4, Narrow>(job);
        break;
    }
}

// aligned(4) lets a vector of this type sit at any float address, which the loads and stores rely
// on.
typedef float Vec4 __attribute__((vector_size(16), aligned(4)));

void run_sse2(const BlockJob& job)
{
    run_for_channels<Vec4, 2, 2>(job);
}

typedef float Vec8 __attribute__((vector_size(32), aligned(4)));
typedef float Vec16 __attribute__((vector_size(64), aligned(4)));

// This function is compiled for AVX2 and FMA whatever the build flags; runner_for picks it by
// instruction set.
__attribute__((target("avx2,fma"))) void run_avx2(const BlockJob& job)
{
    run_for_channels<Vec8, 2, 2>(job);
}

// With 32 registers, this path affords unroll 4 for up to 3 channels and 3 for four channels.
__attribute__((target("avx512f,avx512vl,avx512dq,avx2,fma"))) void run_avx512(const BlockJob& job)
{
    run_for_channels<Vec16, 4, 3>(job);
}

// Example: round_up(37, 16) = 48.
int round_up(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// rows x n values, one row every row_stride floats, into a column-major
// matrix of `rows` rows.
void transpose_rows(const float* source, int row_stride, int rows, int n, float* destination)
{
    // A single row has the same layout in both forms.
    if (rows == 1)
    {
        std::memcpy(destination, source, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    // Source row r starts at r*row_stride; in the destination, frame t's rows sit together.
    for (int t = 0; t < n; ++t)
        for (int r = 0; r < rows; ++r)
            destination[static_cast<std::size_t>(t) * rows + r] =
                source[static_cast<std::size_t>(r) * row_stride + t];
}
} // namespace

bool FusedLayerStack::supports(const LayerArrayParams& p)
{
    if (p.channels < 1 || p.channels > kMaxChannels || p.bottleneck != p.channels ||
        p.condition_size != 1 || p.input_size < 1 || p.head_size < 1 || p.groups_input != 1 ||
        p.groups_input_mixin != 1 || !p.layer1x1_params.active || p.layer1x1_params.groups != 1 ||
        p.head1x1_params.active || p.head_dilation < 1)
        return false;
    for (const FiLMParams* film : {&p.conv_pre_film_params, &p.conv_post_film_params,
                                   &p.input_mixin_pre_film_params, &p.input_mixin_post_film_params,
                                   &p.activation_pre_film_params, &p.activation_post_film_params,
                                   &p.layer1x1_post_film_params, &p.head1x1_post_film_params})
    {
        if (film->active)
            return false;
    }
    for (int i = 0; i < p.num_layers(); ++i)
    {
        const auto type = p.activation_configs[i].type;
        if (p.gating_modes[i] != GatingMode::none || p.kernel_sizes[i] < 1 || p.dilations[i] < 1 ||
            (type != activations::ActivationType::LeakyReLU &&
             type != activations::ActivationType::ReLU))
            return false;
    }
    return true;
}

FusedLayerStack::FusedLayerStack(const LayerArrayParams& p, const std::vector<float>& w)
    : channels(p.channels), input_size(p.input_size), head_size(p.head_size),
      head_kernel_size(p.head_kernel_size), head_dilation(p.head_dilation)
{
    const int C = channels;
    std::size_t pos = 0;
    // Reads the slice strictly in order; reading past its end throws instead of reading out of
    // range.
    auto next = [&]()
    {
        if (pos >= w.size())
            throw std::logic_error("FusedLayerStack: weight slice too short");
        return w[pos++];
    };
    // Rechannel weights are stored [o][i], in file order.
    rechannel.resize(static_cast<std::size_t>(C) * input_size);
    for (int o = 0; o < C; ++o)
        for (int i = 0; i < input_size; ++i)
            rechannel[static_cast<std::size_t>(o) * input_size + i] = next();
    for (int l = 0; l < p.num_layers(); ++l)
    {
        Layer layer;
        layer.kernel_size = p.kernel_sizes[l];
        layer.dilation = p.dilations[l];
        layer.lookback = (layer.kernel_size - 1) * layer.dilation;
        const auto& act = p.activation_configs[l];
        layer.negative_slope = act.type == activations::ActivationType::ReLU
                                   ? 0.0f
                                   : act.negative_slope.value_or(0.01f);
        const int K = layer.kernel_size;
        layer.conv_weights.resize(static_cast<std::size_t>(K) * C * C);
        // File order is o, c, k; storage is [k][c][o], the order layer_step reads.
        for (int o = 0; o < C; ++o)
            for (int c = 0; c < C; ++c)
                for (int k = 0; k < K; ++k)
                    layer.conv_weights[(static_cast<std::size_t>(k) * C + c) * C + o] = next();
        for (int o = 0; o < C; ++o)
            layer.conv_bias.push_back(next());
        for (int o = 0; o < C; ++o)
            layer.mixin.push_back(next());
        // File order is [o][c]; storage is transposed to [c][o] for the residual mix.
        layer.layer1x1_weights.resize(static_cast<std::size_t>(C) * C);
        for (int o = 0; o < C; ++o)
            for (int c = 0; c < C; ++c)
                layer.layer1x1_weights[static_cast<std::size_t>(c) * C + o] = next();
        for (int o = 0; o < C; ++o)
            layer.layer1x1_bias.push_back(next());
        layers.push_back(std::move(layer));
    }
    const int HK = head_kernel_size;
    // File order is o, c, k; storage is [o][k][c], the order head_step reads.
    head_weights.resize(static_cast<std::size_t>(head_size) * HK * C);
    for (int o = 0; o < head_size; ++o)
        for (int c = 0; c < C; ++c)
            for (int k = 0; k < HK; ++k)
                head_weights[(static_cast<std::size_t>(o) * HK + k) * C + c] = next();
    // A zero bias when the params have none, so head_step can always add it.
    head_bias.assign(head_size, 0.0f);
    if (p.head_bias)
        for (int o = 0; o < head_size; ++o)
            head_bias[o] = next();
    // A slice longer or shorter than these params use throws logic_error either way.
    if (pos != w.size())
        throw std::logic_error("FusedLayerStack: weight slice has values left over");

    // The instruction set is read once per stack, at construction.
    isa = current_instruction_set();
    run_blocks = runner_for(isa);
}

FusedLayerStack::BlockRunner FusedLayerStack::runner_for(InstructionSet set)
{
    return code_for_instruction_set(set, &run_sse2, &run_avx2, &run_avx512);
}

void FusedLayerStack::set_max_buffer_size(int m)
{
    // m is rounded up to kFramePadding plus one more padding block; m below 1 counts as 1.
    max_frames = round_up(std::max(m, 1), kFramePadding) + kFramePadding;
    auto size_ring = [&](Ring& ring, int rows, int lookback)
    {
        ring.lookback = lookback;
        // The slack makes rewinds rare for short lookbacks, where they
        // would otherwise come every block.
        ring.capacity = max_frames + 2 * lookback + kRingSlack;
        ring.data.assign(static_cast<std::size_t>(rows) * ring.capacity, 0.0f);
        // Writing starts after lookback zeros, so the first block's earlier taps read silence.
        ring.write = lookback;
    };
    histories.resize(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l)
        size_ring(histories[l], channels, layers[l].lookback);
    // The head ring keeps (head_kernel_size-1)*head_dilation frames, as far back as head_step
    // reads in the head sum.
    size_ring(head_history, channels, (head_kernel_size - 1) * head_dilation);
    condition_row.assign(max_frames, 0.0f);
    last_output.assign(static_cast<std::size_t>(channels) * max_frames, 0.0f);
    head_rows.assign(static_cast<std::size_t>(head_size) * max_frames, 0.0f);
    layer_inputs_at.assign(layers.size() * channels, nullptr);
    layer_outputs_at.assign(layers.size() * channels, nullptr);
    head_sum_at.assign(channels, nullptr);
    head_rows_at.assign(head_size, nullptr);
}

// When the next padded block would run past capacity, the lookback frames just before write move
// to the row start and write returns to lookback. Example: capacity 100, lookback 4, write 90,
// padded 16: 106 > 100, so frames 86..89 move to 0..3 and write becomes 4.
void FusedLayerStack::rewind_if_needed(Ring& ring, int rows, int padded_frames)
{
    if (ring.write + padded_frames <= ring.capacity)
        return;
    for (int r = 0; r < rows; ++r)
    {
        float* row = ring.row(r);
        std::memmove(row, row + ring.write - ring.lookback,
                     static_cast<std::size_t>(ring.lookback) * sizeof(float));
    }
    ring.write = ring.lookback;
}

void FusedLayerStack::process(const Eigen::MatrixXf& layer_inputs_matrix,
                              const Eigen::MatrixXf& condition, const Eigen::MatrixXf* head_inputs,
                              int n, Eigen::MatrixXf& layer_output, Eigen::MatrixXf& head_output)
{
    const int C = channels;
    // 16 floats is the widest vector, so every path sees whole vectors.
    const int padded = round_up(n, 16);
    const int num_layers = static_cast<int>(layers.size());
    // Rewinds happen before any row pointer is taken, since a rewind moves the write position.
    for (auto& ring : histories)
        rewind_if_needed(ring, C, padded);
    rewind_if_needed(head_history, C, padded);

    // The condition row, zero-padded to whole vectors.
    std::memcpy(condition_row.data(), condition.data(),
                static_cast<std::size_t>(n) * sizeof(float));
    // Padded frames compute from zeros rather than from an earlier block's condition.
    std::fill(condition_row.begin() + n, condition_row.begin() + padded, 0.0f);

    // Rechannel into the first layer's history.
    {
        Ring& first = histories[0];
        // Column-major input with input_size rows: input i at frame t is in[t*input_size + i].
        const float* in = layer_inputs_matrix.data();
        for (int o = 0; o < C; ++o)
        {
            float* dst = first.row(o) + first.write;
            const float* r = rechannel.data() + static_cast<std::size_t>(o) * input_size;
            if (input_size == 1)
            {
                for (int t = 0; t < n; ++t)
                    dst[t] = r[0] * in[t];
            }
            else
            {
                for (int t = 0; t < n; ++t)
                {
                    float sum = 0.0f;
                    for (int i = 0; i < input_size; ++i)
                        sum += r[i] * in[static_cast<std::size_t>(t) * input_size + i];
                    dst[t] = sum;
                }
            }
            // Zeros the padded tail of the first ring, like the condition row.
            std::fill(dst + n, dst + padded, 0.0f);
        }
    }

    // The head sum starts at zero or at the preceding array's head output.
    for (int c = 0; c < C; ++c)
    {
        float* dst = head_history.row(c) + head_history.write;
        if (head_inputs)
        {
            const float* src = head_inputs->data();
            for (int t = 0; t < n; ++t)
                dst[t] = src[static_cast<std::size_t>(t) * C + c];
            std::fill(dst + n, dst + padded, 0.0f);
        }
        else
        {
            std::fill(dst, dst + padded, 0.0f);
        }
        head_sum_at[c] = dst;
    }

    for (int l = 0; l < num_layers; ++l)
    {
        Ring& ring = histories[l];
        for (int c = 0; c < C; ++c)
        {
            // Each layer reads its ring at the write position. Its output is the next layer's ring
            // at that ring's write position, or a last_output row (rows max_frames apart) for the
            // last layer.
            layer_inputs_at[l * C + c] = ring.row(c) + ring.write;
            layer_outputs_at[l * C + c] =
                l + 1 < num_layers ? histories[l + 1].row(c) + histories[l + 1].write
                                   : last_output.data() + static_cast<std::size_t>(c) * max_frames;
        }
    }
    for (int row = 0; row < head_size; ++row)
        head_rows_at[row] = head_rows.data() + static_cast<std::size_t>(row) * max_frames;

    const BlockJob job{padded,
                       C,
                       num_layers,
                       layers.data(),
                       layer_inputs_at.data(),
                       layer_outputs_at.data(),
                       condition_row.data(),
                       head_sum_at.data(),
                       head_weights.data(),
                       head_bias.data(),
                       head_size,
                       head_kernel_size,
                       head_dilation,
                       head_rows_at.data()};
    // Dispatches to the SSE2, AVX2 or AVX-512 runner chosen at construction.
    run_blocks(job);

    // Write positions advance by n, not padded, so the next block overwrites the padded tail and
    // its taps read only real frames.
    for (auto& ring : histories)
        ring.write += n;
    head_history.write += n;

    // Back to the column-major layout of the rest of the model.
    transpose_rows(last_output.data(), max_frames, C, n, layer_output.data());
    // head_rows are max_frames apart like last_output, so the same transpose serves both.
    transpose_rows(head_rows.data(), max_frames, head_size, n, head_output.data());
}
} // namespace neural::wavenet
