#include "ResamplingModel.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace
{
thread_local int audioThreadDepth = 0;
std::atomic<long long> destructionsOnAudioThreads{0};

// The block the adapter is set up for until the first reset.
constexpr int initialMaxBlock = 2048;
} // namespace

ResamplingModel::ResamplingModel(std::unique_ptr<neural::DSP> wrapped, double sampleRate)
    : neural::DSP(1, 1, sampleRate), model(std::move(wrapped))
{
    if (model)
    {
        // Callers that level-match read these from the wrapper.
        if (model->has_loudness())
            set_loudness(model->get_loudness());
        if (model->has_input_level())
            set_input_level(model->get_input_level());
        if (model->has_output_level())
            set_output_level(model->get_output_level());
    }
    prepare_for(sampleRate, initialMaxBlock);
}

// Members go in reverse order: the resampler first, then the model.
ResamplingModel::~ResamplingModel()
{
    if (audioThreadDepth > 0)
        destructionsOnAudioThreads.fetch_add(1, std::memory_order_relaxed);
}

ResamplingModel::AudioThreadScope::AudioThreadScope() noexcept
{
    ++audioThreadDepth;
}

ResamplingModel::AudioThreadScope::~AudioThreadScope()
{
    --audioThreadDepth;
}

long long ResamplingModel::destructions_on_audio_threads() noexcept
{
    return destructionsOnAudioThreads.load(std::memory_order_relaxed);
}

void ResamplingModel::prewarm()
{
    if (model)
        model->prewarm();
}

void ResamplingModel::process(double** input, double** output, int numFrames)
{
    if (input == nullptr || output == nullptr)
        return;
    process_mono(input[0], output[0], numFrames);
}

void ResamplingModel::process_mono(double* input, double* output, int numFrames)
{
    if (!model || numFrames <= 0)
        return;
    resampler.process(model.get(), input, output, numFrames);
}

// Deliberately does not call the base reset: the wrapper never pre-warms on
// reset, and the builder pre-warms the inner model once, explicitly.
void ResamplingModel::reset(double sampleRate, int maxBufferSize)
{
    prepare_for(sampleRate, std::max(1, maxBufferSize));
}

void ResamplingModel::prepare_for(double sampleRate, int maxBlock)
{
    const double rate = ModelRateResampler::usable_rate(sampleRate);
    expected_sample_rate = rate;
    resampler.prepare(rate, maxBlock);
    if (model)
    {
        model->set_prewarm_on_reset(false);
        model->reset(ModelRateResampler::modelRate,
                     ModelRateResampler::model_frames_per_block(rate, maxBlock));
    }
}
