#pragma once

#include "ModelRateResampler.h"
#include "core/dsp.h"

#include <memory>

// Wraps a model trained at 48 kHz so that it can be run at the host's rate.
// It owns the model; at a host rate within 0.5 Hz of 48 kHz the model sees
// the caller's buffers directly, at any other rate the resampler converts
// around it and adds `ModelRateResampler::latency_samples` of delay.
class ResamplingModel : public neural::DSP
{
public:
    ResamplingModel(std::unique_ptr<neural::DSP> model, double sampleRate);
    ~ResamplingModel() override;

    void prewarm() override;
    void process(double** input, double** output, int numFrames) override;
    void reset(double sampleRate, int maxBufferSize) override;

    // The one-channel case of process, on plain sample pointers.
    void process_mono(double* input, double* output, int numFrames);

    bool has_model() const { return model != nullptr; }
    neural::DSP* get_model() const { return model.get(); }
    const ModelRateResampler& get_resampler() const { return resampler; }

    // Marks the calling thread as an audio thread while it lives. A model
    // destroyed there would free its memory on the audio thread, which the
    // loader protocol rules out; such destructions are counted, so that tests
    // can prove they never happen.
    class AudioThreadScope
    {
    public:
        AudioThreadScope() noexcept;
        ~AudioThreadScope();
        AudioThreadScope(const AudioThreadScope&) = delete;
        AudioThreadScope& operator=(const AudioThreadScope&) = delete;
    };
    static long long destructions_on_audio_threads() noexcept;

private:
    void prepare_for(double sampleRate, int maxBlock);

    std::unique_ptr<neural::DSP> model;
    ModelRateResampler resampler;
};
