/*
 * Shrinks a slimmable WaveNet to fewer channels per layer array. slice_layer_array_params derives
 * the reduced array sizes. slice_weights walks the full weight list block by block and keeps the
 * leading rows, columns and biases of each block. Both give an array the previous array's count as
 * input and the next array's count as head size, with the model's own sizes at the two ends, so
 * the reduced list fits the reduced sizes. Both check the counts before any other work.
 */
#include "slimmable_wavenet/slicing.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace neural::slimmable_wavenet
{
namespace
{
// Copies the kept part of each block from the full list into the reduced
// one, block by block in the order the WaveNet reads its weights.
class WeightWalk
{
public:
    // The list is held by reference, so the walk must not outlive it.
    explicit WeightWalk(const std::vector<float>& full) : full(full) {}

    // A matrix of `rows` x `columns` stored row by row (every tap of a pair
    // together), optionally followed by a bias of `rows` values; keeps the
    // leading new_rows x new_columns pairs and the leading new_rows biases.
    void keep(int rows, int columns, int taps, bool bias, int new_rows, int new_columns)
    {
        // The whole block, bias included, is checked before anything is copied, so the inserts
        // never read past the list.
        require(static_cast<std::size_t>(rows) * columns * taps + (bias ? rows : 0));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
            {
                // Every pair is skipped, kept or not, so position ends after the block. For
                // example, rows 4, columns 3, taps 2 and new sizes 2 x 2 walk 24 values and keep
                // 8.
                if (r < new_rows && c < new_columns)
                    kept.insert(kept.end(), full.begin() + position,
                                full.begin() + position + taps);
                position += static_cast<std::size_t>(taps);
            }
        if (bias)
        {
            kept.insert(kept.end(), full.begin() + position, full.begin() + position + new_rows);
            // Only new_rows biases are kept, but all rows are skipped.
            position += static_cast<std::size_t>(rows);
        }
    }

    void copy(std::size_t count)
    {
        require(count);
        kept.insert(kept.end(), full.begin() + position, full.begin() + position + count);
        position += count;
    }

    std::vector<float> finish()
    {
        if (position != full.size())
            throw std::runtime_error(
                "SlimmableWavenet: full weight list does not match the layer arrays");
        return std::move(kept);
    }

private:
    void require(std::size_t count) const
    {
        // position never exceeds the size, since every advance is checked first, so the
        // subtraction cannot wrap.
        if (count > full.size() - position)
            throw std::runtime_error(
                "SlimmableWavenet: full weight list does not match the layer arrays");
    }

    const std::vector<float>& full;
    std::size_t position = 0;
    std::vector<float> kept;
};

// The walk can only cut blocks whose rows hold every column. The head rechannel is also walked
// with one tap per pair.
void check_sliceable(const LayerArrayParams& p)
{
    if (p.head_kernel_size != 1)
        throw std::runtime_error("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming "
                                 "with head kernel_size > 1 is not implemented)");
    if (p.groups_input != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1_params.active && p.layer1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1_params.active && p.head1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
}

// One FiLM block: a 1x1 convolution from the condition (S rows) to E x D
// rows with a bias. Its leading E x new_rows rows are kept; a block whose
// rows do not change is copied whole, whatever its grouping.
void keep_film(WeightWalk& walk, const FiLMParams& film, const char* name, int condition_size,
               int rows, int new_rows)
{
    if (!film.active)
        return;
    // A block with a shift stores scale and shift rows, so its rows double.
    const int e = film.shift ? 2 : 1;
    if (new_rows == rows)
    {
        // max keeps a zero group count from dividing. For example, S 8, groups 2, rows 4 and e 1
        // copy 4 x 4 weights plus 4 biases.
        const int groups = std::max(film.groups, 1);
        walk.copy(static_cast<std::size_t>(e) * rows * (condition_size / groups) +
                  static_cast<std::size_t>(e) * rows);
        return;
    }
    // A grouped block stores only its group's columns per row, and its
    // leading rows no longer form whole groups: it cannot be cut this way.
    if (film.groups != 1)
        throw std::runtime_error(std::string("SlimmableWavenet: ") + name +
                                 " groups > 1 not supported when the layer array shrinks");
    // All condition columns are kept, since the condition size never shrinks.
    walk.keep(e * rows, condition_size, 1, true, e * new_rows, condition_size);
}

// The block order here must match the order in which the WaveNet reads one layer's weights.
void keep_layer(WeightWalk& walk, const LayerArrayParams& p, int layer, int c, int b)
{
    const int C = p.channels;
    const int B = p.bottleneck;
    const int S = p.condition_size;
    const int G = p.gating_modes[layer] == GatingMode::none ? 1 : 2;
    const int h1 = p.head1x1_params.out_channels;

    // Keeps the leading G x b rows over the leading c channels, with every tap of each kept pair.
    walk.keep(G * B, C, p.kernel_sizes[layer], true, G * b, c); // dilated convolution
    walk.keep(G * B, S, 1, false, G * b, S);                    // input mixin
    if (p.layer1x1_params.active)
        walk.keep(C, B, 1, true, c, b);
    if (p.head1x1_params.active)
        walk.keep(h1, B, 1, true, h1, b);

    keep_film(walk, p.conv_pre_film_params, "conv_pre_film", S, C, c);
    keep_film(walk, p.conv_post_film_params, "conv_post_film", S, G * B, G * b);
    // This block, like the head1x1 post FiLM, keeps all its rows and is always copied whole.
    keep_film(walk, p.input_mixin_pre_film_params, "input_mixin_pre_film", S, S, S);
    keep_film(walk, p.input_mixin_post_film_params, "input_mixin_post_film", S, G * B, G * b);
    keep_film(walk, p.activation_pre_film_params, "activation_pre_film", S, G * B, G * b);
    keep_film(walk, p.activation_post_film_params, "activation_post_film", S, B, b);
    if (p.layer1x1_params.active)
        keep_film(walk, p.layer1x1_post_film_params, "layer1x1_post_film", S, C, c);
    if (p.head1x1_params.active)
        keep_film(walk, p.head1x1_post_film_params, "head1x1_post_film", S, h1, h1);
}

void check_counts(const std::vector<LayerArrayParams>& full, const std::vector<int>& counts)
{
    if (counts.size() != full.size())
        throw std::runtime_error("SlimmableWavenet: one channel count per layer array required");
    for (std::size_t i = 0; i < full.size(); ++i)
        if (counts[i] < 1 || counts[i] > full[i].channels)
            throw std::runtime_error("SlimmableWavenet: channel count " +
                                     std::to_string(counts[i]) + " of layer array " +
                                     std::to_string(i) + " must be between 1 and " +
                                     std::to_string(full[i].channels));
}
} // namespace

// Without a layer 1x1 the bottleneck follows the count. With one, it shrinks in proportion,
// rounded down and at least 1: with channels 16 and bottleneck 8, count 6 gives 3 and count 1
// gives 1.
int sliced_bottleneck(const LayerArrayParams& full, int count)
{
    if (!full.layer1x1_params.active)
        return count;
    return std::max(1, count * full.bottleneck / full.channels);
}

std::vector<LayerArrayParams> slice_layer_array_params(const std::vector<LayerArrayParams>& full,
                                                       const std::vector<int>& counts)
{
    check_counts(full, counts);
    std::vector<LayerArrayParams> sliced;
    sliced.reserve(full.size());
    for (std::size_t i = 0; i < full.size(); ++i)
    {
        const LayerArrayParams& p = full[i];
        const bool last = i + 1 == full.size();
        // Kernel sizes, dilations, activations, gating and FiLM settings are carried over
        // unchanged; only the channel counts and bottleneck change.
        sliced.emplace_back(
            i == 0 ? p.input_size : counts[i - 1], p.condition_size,
            last ? p.head_size : counts[i + 1], p.head_dilation, p.head_kernel_size, counts[i],
            sliced_bottleneck(p, counts[i]), p.kernel_sizes, p.dilations, p.activation_configs,
            p.gating_modes, p.head_bias, p.groups_input, p.groups_input_mixin, p.layer1x1_params,
            p.head1x1_params, p.secondary_activation_configs, p.conv_pre_film_params,
            p.conv_post_film_params, p.input_mixin_pre_film_params, p.input_mixin_post_film_params,
            p.activation_pre_film_params, p.activation_post_film_params,
            p.layer1x1_post_film_params, p.head1x1_post_film_params);
    }
    return sliced;
}

std::vector<float> slice_weights(const std::vector<LayerArrayParams>& full,
                                 const std::vector<float>& full_weights,
                                 const std::vector<int>& counts)
{
    check_counts(full, counts);
    WeightWalk walk(full_weights);
    for (std::size_t i = 0; i < full.size(); ++i)
    {
        const LayerArrayParams& p = full[i];
        // This is checked as each array is reached, so an unsupported later array still throws and
        // no partial list is returned.
        check_sliceable(p);
        const int c = counts[i];
        const int b = sliced_bottleneck(p, c);
        const int new_input = i == 0 ? p.input_size : counts[i - 1];
        const int new_head = i + 1 == full.size() ? p.head_size : counts[i + 1];

        // The input rechannel has one tap and no bias; it keeps c rows over the new input columns.
        walk.keep(p.channels, p.input_size, 1, false, c, new_input); // rechannel
        for (int layer = 0; layer < p.num_layers(); ++layer)
            keep_layer(walk, p, layer, c, b);
        const int head_input =
            p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck;
        // With head1x1 the head reads its unchanged outputs; without it, the reduced bottleneck.
        const int new_head_input = p.head1x1_params.active ? head_input : b;
        walk.keep(p.head_size, head_input, 1, p.head_bias, new_head, new_head_input);
    }
    // The single head scale value ends the list and is kept as is.
    walk.copy(1); // head scale
    // This throws if any value of the full list is left unread.
    return walk.finish();
}
} // namespace neural::slimmable_wavenet
