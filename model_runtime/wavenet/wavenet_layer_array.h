#pragma once

#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "core/dilated_conv.h"
#include "core/pointwise_conv.h"
#include "core/weight_cursor.h"
#include "wavenet/wavenet_layer.h"
#include "wavenet/wavenet_params.h"

namespace neural::wavenet
{
class FusedLayerStack;

// A rechannel 1x1 convolution, a stack of layers whose head contributions are
// summed, and a head convolution over that sum.
//
// Layer arrays of the small, plain shape every built-in profile has run
// through FusedLayerStack, a single-pass kernel over all layers; the layers
// below stay the reference path for every other shape and hold the weights.
class WaveNetLayerArray
{
public:
    explicit WaveNetLayerArray(const LayerArrayParams& params);
    WaveNetLayerArray(WaveNetLayerArray&&) noexcept;
    WaveNetLayerArray& operator=(WaveNetLayerArray&&) noexcept;
    ~WaveNetLayerArray();

    // First layer array: the head sum starts at zero.
    void process(const Eigen::MatrixXf& layer_inputs, const Eigen::MatrixXf& condition,
                 int num_frames);
    // Later layer arrays: the head sum starts at the preceding array's head
    // output.
    void process(const Eigen::MatrixXf& layer_inputs, const Eigen::MatrixXf& condition,
                 const Eigen::MatrixXf& head_inputs, int num_frames);
    void set_max_buffer_size(int max_buffer_size);
    void set_weights(WeightCursor& weights);
    std::size_t weight_count() const;

    int get_receptive_field() const;
    const Eigen::MatrixXf& get_layer_output() const { return layer_output; }
    const Eigen::MatrixXf& get_head_output() const;

    int get_channels() const { return channels; }
    int get_head_size() const { return head_size; }
    int get_head_input_channels() const { return head_input_channels; }
    int get_input_size() const { return input_size; }
    int get_condition_size() const { return condition_size; }

    // Whether the fused kernel runs this array (tests compare both paths).
    bool uses_fused_kernel() const { return fused != nullptr; }
    void set_fused_kernel_enabled(bool enabled);
    FusedLayerStack* get_fused_kernel();

private:
    void process_layers(const Eigen::MatrixXf& layer_inputs, const Eigen::MatrixXf& condition,
                        int num_frames);

    PointwiseConv rechannel;
    std::vector<WaveNetLayer> layers;
    Eigen::MatrixXf layer_output;
    Eigen::MatrixXf head_accumulator;
    DilatedConv head_rechannel;
    int head_input_channels;

    int input_size;
    int condition_size;
    int channels;
    int head_size;
    int head_kernel_size;
    int head_dilation;
    bool head_bias;
    LayerArrayParams params;
    std::vector<float> own_weights; // this array's part of the weight list
    std::unique_ptr<FusedLayerStack> fused;
    Eigen::MatrixXf fused_head_output;
    int max_buffer_size = 0;
};
} // namespace neural::wavenet
