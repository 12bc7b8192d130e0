#include "ModelRateResampler.h"

#include "core/dsp.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
// Two biquads with these Q values make a fourth-order Butterworth low-pass.
constexpr float butterworthQ1 = 0.5411961f;
constexpr float butterworthQ2 = 1.3065629f;
constexpr float antiAliasCutoffHz = 21500.0f;

// Rates this close to the model rate run the model directly.
constexpr double sameRateTolerance = 0.5;

// Input samples kept back from the host-to-model interpolator, so it never
// reads past what has arrived.
constexpr int inputMargin = 4;

// Model-rate zeros the output FIFO starts with: the slack that lets the
// host-rate side always find a full block of model output.
constexpr int outputPrefill = 16;

// The most model-rate zeros the alignment adds to them: only rates of a few
// hundred hertz would want more.
constexpr int maxExtraPrefill = 1024;

// The FIFOs drop their consumed front only past this many read samples, so
// the copy happens once every many blocks.
constexpr std::size_t compactionThreshold = 4096;

float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

void compact(std::vector<float>& fifo, std::size_t& readPos)
{
    if (readPos > compactionThreshold && 2 * readPos > fifo.size())
    {
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(readPos));
        readPos = 0;
    }
}
} // namespace

ModelRateResampler::ModelRateResampler() = default;

void ModelRateResampler::set_low_pass(Cascade& cascade, double rate, float cutoff)
{
    const float qs[] = {butterworthQ1, butterworthQ2};
    for (int i = 0; i < 2; ++i)
    {
        // JUCE's designs, normalised to b0 b1 b2 a1 a2.
        const auto designed = juce::dsp::IIR::Coefficients<float>::makeLowPass(rate, cutoff, qs[i]);
        const float* c = designed->getRawCoefficients();
        Biquad section;
        section.b0 = c[0];
        section.b1 = c[1];
        section.b2 = c[2];
        section.a1 = c[3];
        section.a2 = c[4];
        cascade[i] = section;
    }
}

void ModelRateResampler::filter_block(Cascade& cascade, float* samples, int n) noexcept
{
    // The states live in locals for the loop: kept in the member, each
    // sample would store and reload them (the compiler must assume that
    // `samples` may alias them), adding to the recursion's delay chain.
    Biquad first = cascade[0];
    Biquad second = cascade[1];
    for (int i = 0; i < n; ++i)
        samples[i] = finiteOrZero(second.process(first.process(samples[i])));
    cascade[0] = first;
    cascade[1] = second;
}

double ModelRateResampler::usable_rate(double hostRate)
{
    return std::isfinite(hostRate) && hostRate > 1.0 ? hostRate : modelRate;
}

int ModelRateResampler::latency_samples(double hostRate)
{
    const double rate = usable_rate(hostRate);
    if (std::abs(rate - modelRate) <= sameRateTolerance)
        return 0;

    const double ratio = rate / modelRate;
    const int prefillInHostSamples = static_cast<int>(std::lround(ratio * outputPrefill));
    if (rate < modelRate)
        return prefillInHostSamples + 4;
    return prefillInHostSamples + static_cast<int>(std::ceil(ratio * 4.0)) + 2;
}

double ModelRateResampler::group_delay_samples(double hostRate)
{
    const double rate = usable_rate(hostRate);
    if (std::abs(rate - modelRate) <= sameRateTolerance)
        return 0.0;
    return ramp_delay(rate, alignment_for(rate));
}

double ModelRateResampler::ramp_delay(double hostRate, const OutputAlignment& alignment)
{
    // Once running the adapter is linear and time-invariant, and a ramp
    // comes out as the same ramp delayed by the adapter's delay at low
    // frequencies: the interpolators reproduce straight lines exactly and
    // the low-passes pass DC at unity gain. A slope of 2^-13 keeps the ramp
    // within +-1 and exact in single precision, the adapter's working
    // format. The start-up transients (the FIFO's zeros, the filters
    // settling) are over long before the second half, where the lag is
    // averaged over every interpolator phase. It is fed a sample at a time:
    // below about 12 kHz a long first block asks for more model output than
    // the FIFO's slack holds and the adapter falls a block behind.
    constexpr int rampLength = 16384;
    constexpr double slope = 1.0 / 8192.0;
    std::vector<double> ramp(static_cast<std::size_t>(rampLength));
    for (int i = 0; i < rampLength; ++i)
        ramp[static_cast<std::size_t>(i)] = slope * (i - rampLength / 2);

    ModelRateResampler adapter;
    adapter.prepare_aligned(hostRate, 1, alignment);
    for (int i = 0; i < rampLength; ++i)
        adapter.process(nullptr, ramp.data() + i, ramp.data() + i, 1);

    double lagSum = 0.0;
    for (int i = rampLength / 2; i < rampLength; ++i)
        lagSum += i - rampLength / 2 - ramp[static_cast<std::size_t>(i)] / slope;
    return lagSum / (rampLength / 2);
}

ModelRateResampler::OutputAlignment ModelRateResampler::alignment_for(double hostRate)
{
    // Every model a pedal builds asks, on the loader thread and on the
    // thread that prepares the plug-in, often at a few rates in turn: each
    // rate is measured once per process. Never reached from the audio thread.
    struct Measured
    {
        double rate;
        OutputAlignment alignment;
    };
    static std::mutex lock;
    static std::vector<Measured> measured;
    const std::lock_guard<std::mutex> guard(lock);
    for (const Measured& entry : measured)
        if (entry.rate == hostRate)
            return entry.alignment;
    const OutputAlignment alignment = measure_alignment(hostRate);
    measured.push_back({hostRate, alignment});
    return alignment;
}

ModelRateResampler::OutputAlignment ModelRateResampler::measure_alignment(double hostRate)
{
    // The fraction missing from the reported latency, in model samples: the
    // output interpolator reads that much earlier (a later output), and
    // whole model samples of it become more zeros ahead in the output FIFO.
    const double missing =
        (latency_samples(hostRate) - ramp_delay(hostRate, {})) * modelRate / hostRate;
    OutputAlignment alignment;
    if (!std::isfinite(missing))
        return alignment;
    if (missing >= 0.0)
    {
        const double whole = std::floor(std::min(missing, double{maxExtraPrefill}));
        alignment.extra_prefill = static_cast<int>(whole);
        alignment.start_position = 1.0 - std::min(missing - whole, 1.0);
    }
    else
    {
        // An adapter a little slower than its latency starts its output
        // interpolator up to one model sample later instead.
        alignment.start_position = 1.0 + std::min(-missing, 1.0);
    }
    return alignment;
}

int ModelRateResampler::model_frames_per_block(double hostRate, int maxBlock)
{
    const double rate = usable_rate(hostRate);
    const int block = std::clamp(maxBlock, 1, largestChunk);
    return std::max(1, static_cast<int>(std::ceil(block * modelRate / rate)));
}

void ModelRateResampler::prepare(double hostRate, int maxBlock)
{
    const double rate = usable_rate(hostRate);
    const bool resamples = std::abs(rate - modelRate) > sameRateTolerance;
    prepare_aligned(rate, maxBlock, resamples ? alignment_for(rate) : OutputAlignment{});
}

void ModelRateResampler::prepare_aligned(double hostRate, int maxBlock,
                                         const OutputAlignment& alignment)
{
    host_rate = usable_rate(hostRate);
    resampling = std::abs(host_rate - modelRate) > sameRateTolerance;
    max_block = std::clamp(maxBlock, 1, largestChunk);

    input_fifo.clear();
    output_fifo.clear();
    input_read_pos = 0;
    output_read_pos = 0;
    to_model_interpolator.reset();
    to_host_interpolator.reset();
    filter_host_rate = false;
    filter_model_rate = false;

    conversion_buffer.assign(static_cast<std::size_t>(max_block), 0.0f);

    if (!resampling)
    {
        model_block.clear();
        model_buffer.clear();
        return;
    }

    model_to_host_ratio = modelRate / host_rate;
    host_to_model_ratio = host_rate / modelRate;
    model_call_frames = model_frames_per_block(host_rate, max_block);
    const int hostSpan = 4 * std::max(64, max_block);
    const int modelSpan = static_cast<int>(std::ceil(hostSpan / host_to_model_ratio)) + 32;
    model_block.assign(static_cast<std::size_t>(modelSpan), 0.0f);
    model_buffer.assign(static_cast<std::size_t>(modelSpan), 0.0);
    input_fifo.reserve(8 * static_cast<std::size_t>(hostSpan) + 8192);
    output_fifo.reserve(8 * static_cast<std::size_t>(modelSpan) + 8192);
    output_fifo.assign(static_cast<std::size_t>(outputPrefill + alignment.extra_prefill), 0.0f);
    to_model_interpolator.prepare(modelSpan);
    to_host_interpolator.prepare(max_block);
    to_host_interpolator.reset(alignment.start_position);

    if (host_rate > modelRate)
    {
        filter_host_rate = true;
        set_low_pass(input_filters, host_rate, antiAliasCutoffHz);
        set_low_pass(output_filters, host_rate, antiAliasCutoffHz);
    }
    else
    {
        filter_model_rate = true;
        const auto cutoff =
            static_cast<float>(std::min<double>(antiAliasCutoffHz, 0.45 * host_rate));
        set_low_pass(model_output_filters, modelRate, cutoff);
    }
}

void ModelRateResampler::process(neural::DSP* model, double* input, double* output, int numFrames)
{
    if (input == nullptr || output == nullptr || numFrames <= 0)
        return;

    for (int start = 0; start < numFrames; start += max_block)
    {
        const int n = std::min(max_block, numFrames - start);
        double* in = input + start;
        double* out = output + start;

        if (!resampling)
        {
            if (model == nullptr)
            {
                std::copy_n(in, n, out);
                continue;
            }
            double* inputs[] = {in};
            double* outputs[] = {out};
            model->process(inputs, outputs, n);
            continue;
        }

        float* chunk = conversion_buffer.data();
        for (int i = 0; i < n; ++i)
            chunk[i] = static_cast<float>(in[i]);
        process_chunk(model, chunk, n);
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<double>(chunk[i]);
    }
}

void ModelRateResampler::process_chunk(neural::DSP* model, float* samples, int n)
{
    if (filter_host_rate)
        filter_block(input_filters, samples, n);

    compact(input_fifo, input_read_pos);
    input_fifo.insert(input_fifo.end(), samples, samples + n);

    const int unreadInput = static_cast<int>(input_fifo.size() - input_read_pos);
    int m = static_cast<int>(std::floor((unreadInput - inputMargin) / host_to_model_ratio));
    if (m >= 0)
    {
        m = std::min(m, static_cast<int>(model_block.size()));
        if (m > 0)
        {
            const int consumed = to_model_interpolator.process(
                host_to_model_ratio, input_fifo.data() + input_read_pos, model_block.data(), m);
            if (consumed > 0)
                input_read_pos += static_cast<std::size_t>(consumed);

            run_model(model, model_block.data(), m);

            if (filter_model_rate)
                filter_block(model_output_filters, model_block.data(), m);

            compact(output_fifo, output_read_pos);
            output_fifo.insert(output_fifo.end(), model_block.begin(), model_block.begin() + m);
        }
    }

    const int needed = static_cast<int>(std::ceil(n * model_to_host_ratio));
    const auto unreadOutput = output_fifo.size() - output_read_pos;
    if (unreadOutput < static_cast<std::size_t>(needed))
    {
        std::fill(samples, samples + n, 0.0f);
    }
    else
    {
        const int consumed = to_host_interpolator.process(
            model_to_host_ratio, output_fifo.data() + output_read_pos, samples, n);
        if (consumed > 0)
            output_read_pos += static_cast<std::size_t>(consumed);
    }

    if (filter_host_rate)
        filter_block(output_filters, samples, n);
}

void ModelRateResampler::run_model(neural::DSP* model, float* samples, int n)
{
    if (model == nullptr)
        return;
    double* buffer = model_buffer.data();
    for (int i = 0; i < n; ++i)
        buffer[i] = static_cast<double>(samples[i]);

    // The interpolator's phase lets one chunk yield a frame or two more than
    // the model was reset for; a model must never see more than that.
    for (int start = 0; start < n; start += model_call_frames)
    {
        double* frames[] = {buffer + start};
        model->process(frames, frames, std::min(model_call_frames, n - start));
    }

    for (int i = 0; i < n; ++i)
        samples[i] = static_cast<float>(buffer[i]);
}
