#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "core/dsp.h"
#include "wavenet/post_stack_head.h"
#include "wavenet/wavenet_layer_array.h"
#include "wavenet/wavenet_params.h"

namespace neural::wavenet
{
// The WaveNet model: input (optionally through a condition model), a chain of
// layer arrays, the last head output scaled by head_scale, and an optional
// post-stack head.
class WaveNet : public DSP
{
public:
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params,
            float head_scale, bool with_head, std::optional<PostStackHeadConfig> head_config,
            std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
            double expected_sample_rate);
    ~WaveNet() override;

    void process(double** input, double** output, int num_frames) override;
    int prewarm_samples() override { return receptive_field; }
    void set_prewarm_on_reset(bool prewarm_on_reset) override;
    void set_max_buffer_size(int max_buffer_size) override;

    virtual void compute_condition(int num_frames);
    virtual void load_input(double** input, int num_frames);
    virtual int condition_input_channels() const { return in_channels; }

    float get_head_scale() const { return head_scale; }
    bool has_condition_dsp() const { return condition_dsp != nullptr; }
    bool has_post_stack_head() const { return post_stack_head != nullptr; }
    std::vector<WaveNetLayerArray>& get_layer_arrays() { return layer_arrays; }

private:
    void set_weights(const std::vector<float>& weights);
    void process_chunk(double** input, double** output, int offset, int num_frames);

    Eigen::MatrixXf input_matrix;
    Eigen::MatrixXf condition_matrix;
    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<double>> condition_input_buffers;
    std::vector<std::vector<double>> condition_output_buffers;
    std::vector<double*> condition_input_pointers;
    std::vector<double*> condition_output_pointers;
    std::vector<WaveNetLayerArray> layer_arrays;
    float head_scale;
    std::unique_ptr<PostStackHead> post_stack_head;
    Eigen::MatrixXf post_stack_head_input;
    int receptive_field = 0;
    // Where a chunk of the caller's block starts (blocks longer than the
    // prepared size are run in pieces).
    int chunk_offset = 0;
};
} // namespace neural::wavenet
