#pragma once

#include "convnet/convnet_block.h"
#include "convnet/convnet_head.h"
#include "core/activations.h"
#include "core/dsp.h"
#include "core/limits.h"

#include <Eigen/Dense>
#include <vector>

namespace neural
{
namespace convnet
{
// A stack of kernel-2 dilated convolution blocks (one per dilation), each
// with optional batch normalisation and an activation, followed by a linear
// head to the output channels. The convolutions keep their own histories;
// the base's input histories only supply the current block.
class ConvNet : public Buffer
{
public:
    // Throws std::runtime_error for an empty or out-of-range dilation list,
    // non-positive channels or groups, counts above core/limits.h or a plan
    // above the memory budget, a weight list too short for the
    // configuration (checked before anything is read or sized from it) or
    // one with values left over.
    ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
            bool batchnorm, const activations::ActivationConfig& activation_config,
            const std::vector<float>& weights, double expected_sample_rate, int groups = 1);
    ~ConvNet() override = default;

    void process(double** input, double** output, int num_frames) override;
    int prewarm_samples() override { return prewarm_sample_count; }
    void set_max_buffer_size(int max_buffer_size) override;
    void update_buffers(double** input, int num_frames) override;
    void rewind_buffers() override { Buffer::rewind_buffers(); }

    // Longest dilation a model file may ask for (about 1.4 s at 48 kHz);
    // anything longer is a damaged file, not a guitar effect.
    static constexpr int kMaxDilation = 1 << 16;
    // Pre-warming runs 1 + the sum of the dilations frames through every
    // block; a damaged file must not stall the building thread with it.
    static constexpr int kMaxPrewarmSamples = limits::kMaxReceptiveField;

private:
    void process_chunk(double** input, double** output, int offset, int num_frames);
    void size_block_vals();

    std::vector<ConvNetBlock> blocks;
    std::vector<Eigen::MatrixXf> block_vals;
    Eigen::MatrixXf head_output;
    ConvNetHead head;
    int prewarm_sample_count = 0;
    // in_channels x max_buffer_size: the current block read from the histories.
    Eigen::MatrixXf block_input;
    // Per-channel pointers of one chunk of the caller's buffers.
    std::vector<double*> chunk_input;
    std::vector<double*> chunk_output;
};
} // namespace convnet
} // namespace neural
