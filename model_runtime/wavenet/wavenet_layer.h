/*
 * Declares one WaveNet layer and the per-layer record it is built from. The layer owns its conv,
 * mixin, optional 1x1 blocks and FiLM hooks, along with the buffers that hold one block of frames.
 * Callers read the layer's residual and head outputs after each process call, and those outputs
 * stay valid until the next call or resize.
 */
#pragma once

#include <memory>

#include <Eigen/Dense>

#include "core/activations.h"
#include "core/dilated_conv.h"
#include "core/pointwise_conv.h"
#include "core/weight_cursor.h"
#include "wavenet/film.h"
#include "wavenet/gating_activation.h"
#include "wavenet/wavenet_params.h"

namespace neural::wavenet
{
// The settings of one layer, taken from entry i of its layer array.
struct WaveNetLayerParams
{
    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation_config;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    // This config is only used when gating_mode is gated or blended, for the second input of the
    // combining activation.
    activations::ActivationConfig secondary_activation_config;
    FiLMParams conv_pre_film_params;
    FiLMParams conv_post_film_params;
    FiLMParams input_mixin_pre_film_params;
    FiLMParams input_mixin_post_film_params;
    FiLMParams activation_pre_film_params;
    FiLMParams activation_post_film_params;
    FiLMParams layer1x1_post_film_params;
    FiLMParams head1x1_post_film_params;

    static WaveNetLayerParams from_layer_array(const LayerArrayParams& params, int layer);
};

// One layer: dilated convolution plus input mixin, activation (plain, gated
// or blended), optional layer1x1 back to the residual path and head1x1 to the
// head, with optional FiLM hooks around each step.
class WaveNetLayer
{
public:
    explicit WaveNetLayer(const WaveNetLayerParams& params);
    WaveNetLayer(WaveNetLayer&&) = default;
    WaveNetLayer& operator=(WaveNetLayer&&) = default;

    void process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames);
    void set_max_buffer_size(int max_buffer_size);
    void set_weights(WeightCursor& weights);
    // How many values set_weights takes.
    std::size_t weight_count() const;

    const Eigen::MatrixXf& get_residual_output() const { return residual_output; }
    const Eigen::MatrixXf& get_head_output() const
    {
        // The rows returned are head1x1_out_channels when head1x1 is active and bottleneck
        // otherwise, matching the layer array's head accumulator.
        return head_output_is_sum_buffer ? sum_buffer : head_output;
    }
    int get_kernel_size() const { return kernel_size; }
    int get_dilation() const { return dilation; }

private:
    void apply_activation(int num_frames);
    void write_head_output(const Eigen::Ref<const Eigen::MatrixXf>& activated,
                           const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames);

    DilatedConv conv;
    PointwiseConv input_mixin;
    std::unique_ptr<PointwiseConv> layer1x1;
    std::unique_ptr<PointwiseConv> head1x1;
    // Holds gating_factor·bottleneck rows: first the conv and mixin sum, then the activated values
    // in its top bottleneck rows.
    Eigen::MatrixXf sum_buffer;
    Eigen::MatrixXf residual_output;
    Eigen::MatrixXf head_output;
    // This pointer is shared with the gating or blending helper, which uses it as its first
    // activation.
    std::shared_ptr<activations::Activation> activation;
    GatingMode gating_mode;
    int bottleneck;
    // Set only when there is no head1x1 and the mode is plain, so that sum_buffer serves as the
    // head output.
    bool head_output_is_sum_buffer = false;
    std::unique_ptr<GatingActivation> gating_activation;
    std::unique_ptr<BlendingActivation> blending_activation;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;

    // Shape, kept for weight counting and the receptive field.
    int channels;
    int condition_size;
    // The receptive field is built from kernel_size and dilation, each layer adding
    // (kernel_size-1)·dilation.
    int kernel_size;
    int dilation;
    int groups_input;
    int groups_input_mixin;
    int layer1x1_groups;
    int head1x1_out_channels;
    int head1x1_groups;
};
} // namespace neural::wavenet
