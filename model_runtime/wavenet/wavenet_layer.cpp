/*
 * Builds and runs one WaveNet layer from its layer array's settings. For each block of frames, the
 * input goes through a dilated conv and the condition through a 1x1 mixin. Their sum is activated
 * in place in sum_buffer, and the activated rows feed an optional head1x1 to the head and an
 * optional layer1x1 back to the residual path. Optional FiLM hooks modulate the signal between
 * these steps. set_max_buffer_size must size the buffers before process runs, and set_weights
 * reads the blocks in the same fixed order that weight_count adds them up.
 */
#include "wavenet/wavenet_layer.h"

#include <stdexcept>
#include <string>

namespace neural::wavenet
{
namespace
{
// Gated and blended modes need twice the rows, because their activation reads 2·bottleneck rows
// and writes bottleneck; e.g. bottleneck 8 gated gives conv and mixin outputs of 16 rows.
int gating_factor(GatingMode mode)
{
    return mode == GatingMode::none ? 1 : 2;
}

// Both the activation and the gate run on the bottleneck's rows.
std::shared_ptr<activations::Activation>
make_layer_activation(const activations::ActivationConfig& config, int rows)
{
    // Row counts are checked first; a null from make_activation then means the type has no
    // implementation, reported with its numeric type value.
    activations::check_activation_rows(config, rows, "WaveNet layer");
    auto activation = activations::make_activation(config);
    if (!activation)
        throw std::invalid_argument("WaveNet layer: unsupported activation type " +
                                    std::to_string(static_cast<int>(config.type)));
    return activation;
}

std::unique_ptr<FiLM> make_film(const FiLMParams& params, int condition_size, int rows)
{
    // A null FiLM pointer marks an absent hook, and every use in the layer tests for it.
    if (!params.active)
        return nullptr;
    return std::make_unique<FiLM>(condition_size, rows, params);
}

} // namespace

WaveNetLayerParams WaveNetLayerParams::from_layer_array(const LayerArrayParams& p, int i)
{
    // Takes entry i of the five per-layer lists and shares the rest; the LayerArrayParams
    // constructor makes those lists equal in length, so any i below num_layers() indexes all of
    // them.
    return WaveNetLayerParams{p.condition_size,
                              p.channels,
                              p.bottleneck,
                              p.kernel_sizes[i],
                              p.dilations[i],
                              p.activation_configs[i],
                              p.gating_modes[i],
                              p.groups_input,
                              p.groups_input_mixin,
                              p.layer1x1_params,
                              p.head1x1_params,
                              p.secondary_activation_configs[i],
                              p.conv_pre_film_params,
                              p.conv_post_film_params,
                              p.input_mixin_pre_film_params,
                              p.input_mixin_post_film_params,
                              p.activation_pre_film_params,
                              p.activation_post_film_params,
                              p.layer1x1_post_film_params,
                              p.head1x1_post_film_params};
}

// conv maps channels to gating_factor·bottleneck rows and input_mixin maps condition_size to the
// same rows (without bias), so their outputs can be summed row for row.
WaveNetLayer::WaveNetLayer(const WaveNetLayerParams& p)
    : conv(p.channels, gating_factor(p.gating_mode) * p.bottleneck, p.kernel_size, true, p.dilation,
           p.groups_input),
      input_mixin(p.condition_size, gating_factor(p.gating_mode) * p.bottleneck, false,
                  p.groups_input_mixin),
      activation(make_layer_activation(p.activation_config, p.bottleneck)),
      gating_mode(p.gating_mode), bottleneck(p.bottleneck), channels(p.channels),
      condition_size(p.condition_size), kernel_size(p.kernel_size), dilation(p.dilation),
      groups_input(p.groups_input), groups_input_mixin(p.groups_input_mixin),
      layer1x1_groups(p.layer1x1_params.groups),
      head1x1_out_channels(p.head1x1_params.out_channels), head1x1_groups(p.head1x1_params.groups)
{
    const int b = p.bottleneck;
    const int gb = gating_factor(p.gating_mode) * b;
    if (p.layer1x1_params.active)
    {
        layer1x1 = std::make_unique<PointwiseConv>(b, p.channels, true, p.layer1x1_params.groups);
    }
    else
    {
        // Without layer1x1 the constructor demands channels equal to bottleneck and no
        // post-layer1x1 FiLM, and throws invalid_argument otherwise.
        if (p.channels != b)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" +
                                        std::to_string(b) + ") must equal channels (" +
                                        std::to_string(p.channels) + ")");
        if (p.layer1x1_post_film_params.active)
            throw std::invalid_argument(
                "layer1x1_post_film cannot be active when layer1x1 is not active");
    }
    if (p.head1x1_params.active)
    {
        head1x1 = std::make_unique<PointwiseConv>(b, p.head1x1_params.out_channels, true,
                                                  p.head1x1_params.groups);
    }
    else if (p.head1x1_post_film_params.active)
    {
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
    }
    // With no head1x1 and plain activation, sum_buffer has exactly bottleneck rows and holds the
    // activated values, so get_head_output returns it directly instead of a copy.
    head_output_is_sum_buffer = !p.head1x1_params.active && p.gating_mode == GatingMode::none;

    // Gated and blended modes share `activation` with a second activation built from the secondary
    // config; plain mode builds neither helper.
    if (p.gating_mode == GatingMode::gated)
        gating_activation = std::make_unique<GatingActivation>(
            activation, make_layer_activation(p.secondary_activation_config, p.bottleneck), b);
    else if (p.gating_mode == GatingMode::blended)
        blending_activation = std::make_unique<BlendingActivation>(
            activation, make_layer_activation(p.secondary_activation_config, p.bottleneck), b);

    const int s = p.condition_size;
    // Each FiLM is sized to the signal it modulates: the input (channels), conv, mixin and
    // pre-activation sums (gating_factor·bottleneck), the condition (condition_size), the
    // activated rows (bottleneck), the layer1x1 output (channels) and the head1x1 output.
    conv_pre_film = make_film(p.conv_pre_film_params, s, p.channels);
    conv_post_film = make_film(p.conv_post_film_params, s, gb);
    input_mixin_pre_film = make_film(p.input_mixin_pre_film_params, s, s);
    input_mixin_post_film = make_film(p.input_mixin_post_film_params, s, gb);
    activation_pre_film = make_film(p.activation_pre_film_params, s, gb);
    activation_post_film = make_film(p.activation_post_film_params, s, b);
    layer1x1_post_film = make_film(p.layer1x1_post_film_params, s, p.channels);
    head1x1_post_film = make_film(p.head1x1_post_film_params, s, p.head1x1_params.out_channels);
}

// Only the first n columns are read and written; n must not exceed the size last passed to
// set_max_buffer_size, with input holding channels rows and condition condition_size rows.
void WaveNetLayer::process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int n)
{
    if (conv_pre_film)
    {
        conv_pre_film->process(input, condition, n);
        conv.process(conv_pre_film->get_output(), n);
    }
    else
    {
        conv.process(input, n);
    }
    if (conv_post_film)
        conv_post_film->process_in_place(conv.get_output(), condition, n);

    if (input_mixin_pre_film)
    {
        // The pre-mixin FiLM modulates the condition by the condition itself before the mixin
        // reads it.
        input_mixin_pre_film->process(condition, condition, n);
        input_mixin.process(input_mixin_pre_film->get_output(), n);
    }
    else
    {
        input_mixin.process(condition, n);
    }
    if (input_mixin_post_film)
        input_mixin_post_film->process_in_place(input_mixin.get_output(), condition, n);

    // The pre-activation FiLM below works in place on the whole of sum_buffer, both halves in
    // gated or blended mode.
    sum_buffer.leftCols(n).noalias() =
        conv.get_output().leftCols(n) + input_mixin.get_output().leftCols(n);
    if (activation_pre_film)
        activation_pre_film->process_in_place(sum_buffer, condition, n);

    apply_activation(n);
    // This view aliases sum_buffer, so the post-activation FiLM changes what both layer1x1 and the
    // head read.
    auto activated = sum_buffer.topRows(bottleneck);
    if (activation_post_film)
        activation_post_film->process_in_place(activated, condition, n);

    if (layer1x1)
    {
        layer1x1->process(activated, n);
        if (layer1x1_post_film)
            layer1x1_post_film->process_in_place(layer1x1->get_output(), condition, n);
    }
    // The head output is written from the activated rows after all activation FiLMs have run.
    write_head_output(activated, condition, n);

    // Without layer1x1 the input is copied unchanged, so the activated values reach only the head
    // output.
    if (layer1x1)
        residual_output.leftCols(n).noalias() =
            input.leftCols(n) + layer1x1->get_output().leftCols(n);
    else
        residual_output.leftCols(n) = input.leftCols(n);
}

void WaveNetLayer::apply_activation(int n)
{
    switch (gating_mode)
    {
    case GatingMode::none:
        // In plain mode sum_buffer has exactly bottleneck rows and all of them are activated in
        // place.
        activation->apply_columns(sum_buffer.leftCols(n));
        break;
    case GatingMode::gated:
        // The helper reads all 2·bottleneck rows and writes the combined result into the top
        // bottleneck rows, which become `activated`.
        gating_activation->apply(sum_buffer.leftCols(n),
                                 sum_buffer.topRows(bottleneck).leftCols(n));
        break;
    case GatingMode::blended:
        blending_activation->apply(sum_buffer.leftCols(n),
                                   sum_buffer.topRows(bottleneck).leftCols(n));
        break;
    }
}

void WaveNetLayer::write_head_output(const Eigen::Ref<const Eigen::MatrixXf>& activated,
                                     const Eigen::Ref<const Eigen::MatrixXf>& condition, int n)
{
    if (head1x1)
    {
        head1x1->process(activated, n);
        if (head1x1_post_film)
            head1x1_post_film->process_in_place(head1x1->get_output(), condition, n);
        head_output.leftCols(n) = head1x1->get_output().leftCols(n);
    }
    else if (gating_mode != GatingMode::none)
    {
        // Gated or blended without head1x1: sum_buffer's lower rows are not part of the result, so
        // only the top bottleneck rows are copied out.
        head_output.leftCols(n) = activated.leftCols(n);
    }
    // Otherwise the head reads sum_buffer itself.
}

void WaveNetLayer::set_max_buffer_size(int m)
{
    conv.set_max_buffer_size(m);
    input_mixin.set_max_buffer_size(m);
    // Eigen's resize does not keep the old contents, so every buffer sized here must be rewritten
    // before it is read.
    sum_buffer.resize(gating_factor(gating_mode) * bottleneck, m);
    if (layer1x1)
        layer1x1->set_max_buffer_size(m);
    residual_output.resize(channels, m);
    head_output.resize(head1x1 ? head1x1_out_channels : bottleneck, m);
    // head_output starts at zero; in plain mode without head1x1 it is never written, since the
    // head reads sum_buffer instead.
    head_output.setZero();
    if (head1x1)
        head1x1->set_max_buffer_size(m);
    for (FiLM* film :
         {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
          input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
          layer1x1_post_film.get(), head1x1_post_film.get()})
    {
        if (film)
            film->set_max_buffer_size(m);
    }
}

void WaveNetLayer::set_weights(WeightCursor& weights)
{
    // This read order (conv, mixin, layer1x1, head1x1, then the FiLMs in a fixed order) is the
    // layout of the layer's part of the weight list, and weight_count adds up the same blocks.
    conv.set_weights(weights);
    input_mixin.set_weights(weights);
    if (layer1x1)
        layer1x1->set_weights(weights);
    if (head1x1)
        head1x1->set_weights(weights);
    for (FiLM* film :
         {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
          input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
          layer1x1_post_film.get(), head1x1_post_film.get()})
    {
        if (film)
            film->set_weights(weights);
    }
}

std::size_t WaveNetLayer::weight_count() const
{
    // The counts match set_weights block for block, so WaveNetLayerArray can take exactly this
    // many values for each layer.
    std::size_t count = static_cast<std::size_t>(conv.weight_count()) +
                        static_cast<std::size_t>(input_mixin.weight_count());
    for (const PointwiseConv* block : {layer1x1.get(), head1x1.get()})
        if (block)
            count += static_cast<std::size_t>(block->weight_count());
    for (const FiLM* film :
         {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
          input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
          layer1x1_post_film.get(), head1x1_post_film.get()})
        if (film)
            count += film->weight_count();
    return count;
}
} // namespace neural::wavenet
