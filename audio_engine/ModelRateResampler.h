#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "LagrangeResampler.h"

#include <cstddef>
#include <vector>

namespace neural
{
class DSP;
}

// Runs a model trained at 48 kHz inside any host rate. Host samples are
// low-passed (above 48 kHz), interpolated to 48 kHz, run through the model,
// low-passed again (below 48 kHz) and interpolated back. Two FIFOs decouple
// the host's block sizes from the model's: the output FIFO starts with 16
// zero samples so that a steady stream never runs dry. Together with the
// interpolators and filters that makes a delay of a few host samples and a
// fraction; the output interpolator's starting phase then tops it up to
// exactly the whole samples `latency_samples` reports, so that a dry signal
// delayed by that many samples lines up with the model's output, and the
// plug-in's real delay is the latency it reports.
class ModelRateResampler
{
public:
    static constexpr double modelRate = 48000.0;
    // Longer blocks are processed in chunks of this many samples; it bounds
    // what prepare reserves when a host announces an absurd block size.
    static constexpr int largestChunk = 65536;

    ModelRateResampler();

    // The rate the adapter works at for a host's rate: a rate of 1 Hz or
    // less, or one that is not a number, is taken as the model rate.
    static double usable_rate(double hostRate);

    // The adapter's delay in host samples at hostRate; 0 at the model rate.
    // Whole samples, as a host takes a latency: what the plug-in reports
    // for each adapter.
    static int latency_samples(double hostRate);

    // The delay the adapter really gives low and middle frequencies at
    // hostRate, in host samples with any fraction; 0 at the model rate, and
    // latency_samples wherever the alignment reaches (every rate from about
    // 12 kHz up). Measured on an adapter prepared like the real one, fed a
    // ramp through a pass-through model. Allocates: not for the audio thread.
    static double group_delay_samples(double hostRate);

    // The largest block the model is reset for: what one chunk of maxBlock
    // host samples becomes at the model rate. The model is never called with
    // more.
    static int model_frames_per_block(double hostRate, int maxBlock);

    // Configures for a host rate and largest block and drops all history.
    // Everything process needs is sized here.
    void prepare(double hostRate, int maxBlock);

    // One host block through the model; input and output may be the same.
    // A null model passes the samples through: the adapter alone, as
    // group_delay_samples measures it.
    void process(neural::DSP* model, double* input, double* output, int numFrames);

    bool is_resampling() const { return resampling; }
    int get_max_block() const { return max_block; }

private:
    // A fourth-order low-pass as two transposed direct form II biquads.
    // JUCE's IIR::Filter computes the same sums, but through a general
    // any-order loop with a coefficient-order check on every sample, which
    // made the filters a large share of the adapter's cost.
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s0 = 0.0f, s1 = 0.0f;

        float process(float x) noexcept
        {
            const float y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;
            return y;
        }
    };
    using Cascade = Biquad[2];
    static void set_low_pass(Cascade& cascade, double rate, float cutoff);
    static void filter_block(Cascade& cascade, float* samples, int n) noexcept;

    // Where the adapter's output starts: whole model-rate zeros the output
    // FIFO holds beyond the usual prefill, and the output interpolator's
    // starting position. Together they add the fraction that brings the
    // adapter's delay to its reported latency.
    struct OutputAlignment
    {
        int extra_prefill = 0;
        double start_position = 1.0;
    };
    static OutputAlignment alignment_for(double hostRate);
    static OutputAlignment measure_alignment(double hostRate);
    // The lag of a ramp through a pass-through adapter aligned so.
    static double ramp_delay(double hostRate, const OutputAlignment& alignment);
    void prepare_aligned(double hostRate, int maxBlock, const OutputAlignment& alignment);

    void process_chunk(neural::DSP* model, float* samples, int n);
    void run_model(neural::DSP* model, float* samples, int n);

    bool resampling = false;
    bool filter_host_rate = false;
    bool filter_model_rate = false;
    double host_rate = modelRate;
    double host_to_model_ratio = 1.0;
    double model_to_host_ratio = 1.0;
    int max_block = 1;
    LagrangeResampler to_model_interpolator;
    LagrangeResampler to_host_interpolator;
    Cascade input_filters;
    Cascade output_filters;
    Cascade model_output_filters;
    std::vector<float> conversion_buffer;
    std::vector<float> input_fifo;
    std::vector<float> output_fifo;
    std::vector<float> model_block;
    std::vector<double> model_buffer;
    std::size_t input_read_pos = 0;
    std::size_t output_read_pos = 0;
    int model_call_frames = 1;
};
