#pragma once

#include <optional>
#include <vector>

#include "core/activations.h"

// The parsed settings of a WaveNet: the small per-layer-array records and
// the record of one layer array. They are plain values so that the slimmable
// WaveNet can derive reduced copies of them.
namespace neural
{
enum class GatingMode : int
{
    none = 0,
    gated = 1,
    blended = 2
};

// One FiLM hook point of a layer array.
struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;

    static FiLMParams inactive() { return FiLMParams{}; }
};

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

namespace wavenet
{
// The parameters of one layer array. The constructor checks that the
// per-layer lists agree in length, so a record always describes at least one
// complete layer.
struct LayerArrayParams
{
    LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation,
                     int head_kernel_size, int channels, int bottleneck,
                     const std::vector<int>& kernel_sizes, const std::vector<int>& dilations,
                     const std::vector<activations::ActivationConfig>& activation_configs,
                     const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                     int groups_input_mixin, const Layer1x1Params& layer1x1_params,
                     const Head1x1Params& head1x1_params,
                     const std::vector<activations::ActivationConfig>& secondary_activation_configs,
                     const FiLMParams& conv_pre_film_params,
                     const FiLMParams& conv_post_film_params,
                     const FiLMParams& input_mixin_pre_film_params,
                     const FiLMParams& input_mixin_post_film_params,
                     const FiLMParams& activation_pre_film_params,
                     const FiLMParams& activation_post_film_params,
                     const FiLMParams& layer1x1_post_film_params,
                     const FiLMParams& head1x1_post_film_params);

    int input_size;
    int condition_size;
    int head_size;
    int head_dilation;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    FiLMParams conv_pre_film_params;
    FiLMParams conv_post_film_params;
    FiLMParams input_mixin_pre_film_params;
    FiLMParams input_mixin_post_film_params;
    FiLMParams activation_pre_film_params;
    FiLMParams activation_post_film_params;
    FiLMParams layer1x1_post_film_params;
    FiLMParams head1x1_post_film_params;

    int num_layers() const { return static_cast<int>(dilations.size()); }
    // Rows of the head accumulator: what each layer contributes to the head.
    int head_input_channels() const
    {
        return head1x1_params.active ? head1x1_params.out_channels : bottleneck;
    }
};

// The optional stack of convolutions after the last layer array.
struct PostStackHeadConfig
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation_config;
};
} // namespace wavenet
} // namespace neural
