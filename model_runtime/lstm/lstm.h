#pragma once

#include "core/dsp.h"
#include "lstm/lstm_kernels.h"
#include "lstm/lstm_layer.h"

#include <Eigen/Dense>
#include <vector>

namespace neural
{
namespace lstm
{
// A stack of LSTM layers run frame by frame, then a linear projection of the
// last layer's hidden state to the output channels. The whole state is the
// layers' hidden and cell states; they start at values stored with the
// weights and are never reset (only rebuilding the model restores them).
class LSTM : public DSP
{
public:
    // Throws std::runtime_error when the sizes are inconsistent or the weight
    // list is too short for them; nothing is read past the end of the list.
    LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
         const std::vector<float>& weights, double expected_sample_rate);
    ~LSTM() override = default;

    void process(double** input, double** output, int num_frames) override;
    int prewarm_samples() override;

    // Half a second at 768 kHz: the longest pre-warm any model file gets.
    static constexpr int kMaxPrewarmSamples = 384000;

    // One frame through the stack and the projection: frame_input -> frame_output.
    void run_frame();

    // The kernels the projection runs with, and the layers (each steps with
    // its own kernels), for tests.
    const kernels::LSTMKernels& kernels_in_use() const { return *step_kernels; }
    const std::vector<LSTMLayer>& get_layers() const { return layers; }

    // Number of weights a model of these sizes reads from the file.
    static double required_weight_count(int num_layers, int input_size, int hidden_size,
                                        int out_channels);

private:
    const kernels::LSTMKernels* step_kernels;
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> projection_weights;
    Eigen::VectorXf projection_bias;
    std::vector<LSTMLayer> layers;
    Eigen::VectorXf frame_input;
    Eigen::VectorXf frame_output;
};
} // namespace lstm
} // namespace neural
