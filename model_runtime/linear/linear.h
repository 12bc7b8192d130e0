#pragma once

#include "core/dsp.h"
#include "linear/linear_fft_engine.h"
#include "linear/linear_implementation.h"

#include <Eigen/Core>
#include <memory>
#include <vector>

namespace neural
{
// A finite impulse response filter: every processed output channel is the
// input channel with the same index convolved with one shared set of taps,
// plus an optional constant bias. Short filters run as a direct dot product
// per sample; long ones as a zero-latency partitioned FFT convolution whose
// first block of taps is still computed directly.
class Linear : public Buffer
{
public:
    // Throws std::runtime_error when the weight count is not
    // receptive_field + (1 if bias), or receptive_field is negative.
    Linear(int in_channels, int out_channels, int receptive_field, bool bias,
           const std::vector<float>& weights, double expected_sample_rate,
           LinearImplementation implementation = LinearImplementation::Auto);
    ~Linear() override = default;

    void process(double** input, double** output, int num_frames) override;

    // Rebuilds the FFT engine (its pending tail starts from zero) and sizes the
    // histories for blocks of max_buffer_size frames. The input history of
    // the head is kept.
    void set_max_buffer_size(int max_buffer_size) override;

    // 1 direct, 2 partitioned FFT.
    int get_active_implementation() const { return active_implementation; }
    // The engine while the FFT path is active, else null.
    const LinearFFTEngine* get_fft_engine() const { return fft_engine.get(); }

private:
    void choose_implementation();
    void setup_fft_engine();
    void process_direct(double** input, double** output, int num_frames);
    void process_fft(double** input, double** output, int num_frames);
    void clear_unprocessed_outputs(double** output, int num_frames) const;
    int processed_channels() const;
    float history_dot(const Eigen::VectorXf& taps_reversed, int channel, int frame) const;

    Eigen::VectorXf reversed_taps;
    Eigen::VectorXf direct_taps_reversed;
    float bias_value = 0.0f;
    std::vector<float> file_order_taps;
    LinearImplementation requested_implementation;
    int active_implementation = 1;
    std::unique_ptr<LinearFFTEngine> fft_engine;
};
} // namespace neural
