/*
 * Validates a layer array's parameters when they are built. The constructor copies every argument
 * and then checks the head kernel size and that each per-layer list has exactly one entry per
 * dilation, throwing invalid_argument on the first mismatch. Only these lengths and
 * head_kernel_size are checked here.
 */
#include "wavenet/wavenet_params.h"

#include <stdexcept>
#include <string>

namespace neural::wavenet
{
namespace
{
// The dilations count serves as the reference length, and the error names the other list along
// with both sizes.
void require_per_layer_length(std::size_t n, std::size_t length, const char* list_name)
{
    if (length != n)
    {
        throw std::invalid_argument("LayerArrayParams: dilations size (" + std::to_string(n) +
                                    ") must match " + list_name + " size (" +
                                    std::to_string(length) + ")");
    }
}
} // namespace

LayerArrayParams::LayerArrayParams(
    int input_size_, int condition_size_, int head_size_, int head_dilation_, int head_kernel_size_,
    int channels_, int bottleneck_, const std::vector<int>& kernel_sizes_,
    const std::vector<int>& dilations_,
    const std::vector<activations::ActivationConfig>& activation_configs_,
    const std::vector<GatingMode>& gating_modes_, bool head_bias_, int groups_input_,
    int groups_input_mixin_, const Layer1x1Params& layer1x1_params_,
    const Head1x1Params& head1x1_params_,
    const std::vector<activations::ActivationConfig>& secondary_activation_configs_,
    const FiLMParams& conv_pre_film_params_, const FiLMParams& conv_post_film_params_,
    const FiLMParams& input_mixin_pre_film_params_, const FiLMParams& input_mixin_post_film_params_,
    const FiLMParams& activation_pre_film_params_, const FiLMParams& activation_post_film_params_,
    const FiLMParams& layer1x1_post_film_params_, const FiLMParams& head1x1_post_film_params_)
    : input_size(input_size_), condition_size(condition_size_), head_size(head_size_),
      head_dilation(head_dilation_), head_kernel_size(head_kernel_size_), channels(channels_),
      bottleneck(bottleneck_), kernel_sizes(kernel_sizes_), dilations(dilations_),
      activation_configs(activation_configs_), gating_modes(gating_modes_), head_bias(head_bias_),
      groups_input(groups_input_), groups_input_mixin(groups_input_mixin_),
      layer1x1_params(layer1x1_params_), head1x1_params(head1x1_params_),
      secondary_activation_configs(secondary_activation_configs_),
      conv_pre_film_params(conv_pre_film_params_), conv_post_film_params(conv_post_film_params_),
      input_mixin_pre_film_params(input_mixin_pre_film_params_),
      input_mixin_post_film_params(input_mixin_post_film_params_),
      activation_pre_film_params(activation_pre_film_params_),
      activation_post_film_params(activation_post_film_params_),
      layer1x1_post_film_params(layer1x1_post_film_params_),
      head1x1_post_film_params(head1x1_post_film_params_)
{
    // This check runs before any length check, so a head kernel below 1 is reported even when the
    // lists also disagree.
    if (head_kernel_size < 1)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    // Because every per-layer list must match dilations in length, a non-empty kernel_sizes
    // guarantees at least one layer; e.g. empty kernel_sizes with empty dilations is rejected
    // here.
    if (kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    const std::size_t n = dilations.size();
    // Checked in this order: kernel_sizes, activation_configs, gating_modes,
    // secondary_activation_configs; only the first mismatch is reported.
    require_per_layer_length(n, kernel_sizes.size(), "kernel_sizes");
    require_per_layer_length(n, activation_configs.size(), "activation_configs");
    require_per_layer_length(n, gating_modes.size(), "gating_modes");
    require_per_layer_length(n, secondary_activation_configs.size(),
                             "secondary_activation_configs");
}
} // namespace neural::wavenet
