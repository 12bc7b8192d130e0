#include "ResamplingModel.h"

#include "AllocationCounter.h"
#include "SineFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using engine_test::fitSine;
using engine_test::pi;
using engine_test::sine;
using engine_test::SineFit;

namespace
{
// The base model copies input to output: a pass-through whose only effect
// inside the adapter is the resampling itself.
std::unique_ptr<neural::DSP> makePassThrough()
{
    return std::make_unique<neural::DSP>(1, 1, 48000.0);
}

// A pass-through that remembers how it was called, to check what the adapter
// asks of the model it wraps.
class RecordingModel : public neural::DSP
{
public:
    RecordingModel() : neural::DSP(1, 1, 48000.0) {}

    void process(double** input, double** output, int numFrames) override
    {
        ++calls;
        largestCall = std::max(largestCall, numFrames);
        if (numFrames > max_buffer_size)
            ++oversizedCalls;
        neural::DSP::process(input, output, numFrames);
    }
    void reset(double sampleRate, int maxBufferSize) override
    {
        ++resets;
        neural::DSP::reset(sampleRate, maxBufferSize);
    }
    void prewarm() override { ++prewarms; }

    int calls = 0;
    int largestCall = 0;
    int oversizedCalls = 0;
    int resets = 0;
    int prewarms = 0;
};

// A small stateful nonlinear model: a one-pole low-pass into tanh, so that
// two runs only agree when they see exactly the same samples in order.
class SaturatingModel : public neural::DSP
{
public:
    SaturatingModel() : neural::DSP(1, 1, 48000.0) {}

    void process(double** input, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i)
        {
            state += 0.3 * (input[0][i] - state);
            output[0][i] = std::tanh(3.0 * state);
        }
    }
    void set_max_buffer_size(int size) override
    {
        neural::DSP::set_max_buffer_size(size);
        state = 0.0;
    }

private:
    double state = 0.0;
};

class NaNModel : public neural::DSP
{
public:
    NaNModel() : neural::DSP(1, 1, 48000.0) {}
    void process(double**, double** output, int numFrames) override
    {
        std::fill(output[0], output[0] + numFrames, std::numeric_limits<double>::quiet_NaN());
    }
};

// Runs a whole signal through the adapter in blocks of blockSize.
std::vector<double> runThrough(ResamplingModel& adapter, const std::vector<double>& input,
                               int blockSize)
{
    std::vector<double> output(input.size(), 0.0);
    std::vector<double> block(static_cast<std::size_t>(blockSize));
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min<std::size_t>(blockSize, input.size() - start));
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), n, block.begin());
        adapter.process_mono(block.data(), block.data(), n);
        std::copy_n(block.begin(), n, output.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return output;
}

// Noise limited to 100 Hz .. 8 kHz: a sum of many sines at random phases.
std::vector<double> bandLimitedNoise(double rate, std::size_t length)
{
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
    std::vector<double> signal(length, 0.0);
    const int partials = 160;
    for (int k = 0; k < partials; ++k)
    {
        const double f = 100.0 + (8000.0 - 100.0) * k / (partials - 1);
        const double p = phase(random);
        for (std::size_t i = 0; i < length; ++i)
            signal[i] += std::sin(2.0 * pi * f * static_cast<double>(i) / rate + p);
    }
    for (auto& x : signal)
        x *= 0.5 / std::sqrt(static_cast<double>(partials));
    return signal;
}

// The lag (in samples, sub-sample by parabolic interpolation) at which the
// output best matches the input, from skip onwards.
double crossCorrelationDelay(const std::vector<double>& in, const std::vector<double>& out,
                             std::size_t skip, int maxLag)
{
    std::vector<double> score(static_cast<std::size_t>(maxLag + 1), 0.0);
    for (int lag = 0; lag <= maxLag; ++lag)
        for (std::size_t i = skip; i < out.size(); ++i)
            score[static_cast<std::size_t>(lag)] += out[i] * in[i - static_cast<std::size_t>(lag)];
    const auto best =
        static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    if (best == 0 || best == maxLag)
        return best;
    const double a = score[static_cast<std::size_t>(best - 1)];
    const double b = score[static_cast<std::size_t>(best)];
    const double c = score[static_cast<std::size_t>(best + 1)];
    return best + 0.5 * (a - c) / (a - 2.0 * b + c);
}

double decibels(double powerRatio)
{
    return 10.0 * std::log10(powerRatio);
}

bool allFinite(const std::vector<double>& x)
{
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}
} // namespace

TEST(ModelRateResamplerLatency, MatchesTheTableForTypicalAndOddRates)
{
    struct Case
    {
        double rate;
        int latency;
    };
    const Case cases[] = {{22050.0, 11},
                          {32000.0, 15},
                          {44100.0, 19},
                          {48000.0, 0},
                          {47999.6, 0},
                          {48000.5, 0},
                          {48000.6, 23},
                          {88200.0, 39},
                          {96000.0, 42},
                          {192000.0, 82},
                          {0.0, 0},
                          {1.0, 0},
                          {-44100.0, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ModelRateResampler::latency_samples(c.rate), c.latency) << "rate " << c.rate;
}

TEST(ResamplingModel, AtTheModelRateTheOutputIsTheModelsOwn)
{
    for (const double rate : {48000.0, 48000.4, 47999.6})
    {
        const auto input = bandLimitedNoise(rate, 6000);
        ResamplingModel adapter(std::make_unique<SaturatingModel>(), rate);
        adapter.reset(rate, 256);
        const auto adapted = runThrough(adapter, input, 256);

        SaturatingModel direct;
        direct.reset(48000.0, 256);
        auto expected = input;
        double* channel[] = {expected.data()};
        for (std::size_t start = 0; start < expected.size(); start += 256)
        {
            double* at[] = {channel[0] + start};
            direct.process(at, at,
                           static_cast<int>(std::min<std::size_t>(256, expected.size() - start)));
        }
        EXPECT_EQ(adapted, expected) << "rate " << rate;
        EXPECT_FALSE(adapter.get_resampler().is_resampling());
    }
}

TEST(ResamplingModel, ResetsAndCallsTheWrappedModelAtTheModelRate)
{
    auto owned = std::make_unique<RecordingModel>();
    RecordingModel* model = owned.get();
    model->set_loudness(-17.5);
    model->set_output_level(12.0);

    ResamplingModel adapter(std::move(owned), 44100.0);
    EXPECT_TRUE(adapter.has_loudness());
    EXPECT_DOUBLE_EQ(adapter.get_loudness(), -17.5);
    EXPECT_FALSE(adapter.has_input_level());
    EXPECT_TRUE(adapter.has_output_level());
    EXPECT_FALSE(model->get_prewarm_on_reset());

    adapter.reset(44100.0, 512);
    EXPECT_DOUBLE_EQ(adapter.get_expected_sample_rate(), 44100.0);
    EXPECT_DOUBLE_EQ(model->get_current_sample_rate(), 48000.0);
    EXPECT_EQ(model->get_max_buffer_size(), 558); // ceil(512 * 48000 / 44100)
    EXPECT_EQ(model->prewarms, 0);
    adapter.prewarm();
    EXPECT_EQ(model->prewarms, 1);

    adapter.reset(-1.0, 0); // nonsense falls back to 48 kHz and one sample
    EXPECT_DOUBLE_EQ(adapter.get_expected_sample_rate(), 48000.0);
    EXPECT_EQ(model->get_max_buffer_size(), 1);
}

// The measurement the dry/wet mix depends on: how far the wet path really
// lags, against the latency the processor compensates with.
TEST(ResamplingModel, MeasuredDelayAndFidelityMatchTheReportedLatency)
{
    struct Row
    {
        double rate;
        double crossCorrelationDelay;
        double groupDelay1k;
        double serFit;
        double serAgainstDry;
        double mixDipDb;
        double topDipDb;
    };
    std::vector<Row> rows;
    for (const double rate : {22050.0, 32000.0, 44100.0, 88200.0, 96000.0, 192000.0})
    {
        const int latency = ModelRateResampler::latency_samples(rate);
        const auto length = static_cast<std::size_t>(rate); // one second
        const std::size_t settle = 2048;

        ResamplingModel noiseAdapter(makePassThrough(), rate);
        noiseAdapter.reset(rate, 128);
        const auto noise = bandLimitedNoise(rate, length);
        const auto noiseOut = runThrough(noiseAdapter, noise, 128);
        const double xcorr = crossCorrelationDelay(noise, noiseOut, settle, 200);

        ResamplingModel sineAdapter(makePassThrough(), rate);
        sineAdapter.reset(rate, 128);
        const auto tone = sine(1000.0, rate, length, 0.5);
        const auto toneOut = runThrough(sineAdapter, tone, 128);
        ASSERT_TRUE(allFinite(toneOut));
        const SineFit fit = fitSine(toneOut, 1000.0, rate, settle);
        double lag = -fit.phase / (2.0 * pi * 1000.0) * rate;
        lag -= std::round((lag - latency) / (rate / 1000.0)) * (rate / 1000.0);

        // What the mix adds it to: the dry signal delayed by the latency.
        double err = 0, sig = 0;
        for (std::size_t i = settle; i < length; ++i)
        {
            const double dry = tone[i - static_cast<std::size_t>(latency)];
            err += (toneOut[i] - dry) * (toneOut[i] - dry);
            sig += dry * dry;
        }

        // Pass-through at mix 0.5: any mismatch shows as a dip of the sum
        // below the average of the two paths' levels; worst up to 10 kHz (or
        // a quarter of the rate) and worst above, where the anti-alias
        // low-passes near their cutoff delay the wet signal more than at low
        // frequencies.
        double worstDip = 0.0;
        double worstTopDip = 0.0;
        for (const double f : {1000.0, 5000.0, 8000.0, 10000.0, 15000.0, 18000.0, 20000.0})
        {
            if (f >= 0.45 * rate)
                continue;
            ResamplingModel a(makePassThrough(), rate);
            a.reset(rate, 128);
            const auto probe = sine(f, rate, length / 4, 0.5);
            const auto wet = runThrough(a, probe, 128);
            std::vector<double> mixed(wet.size(), 0.0);
            for (std::size_t i = static_cast<std::size_t>(latency); i < wet.size(); ++i)
                mixed[i] = 0.5 * wet[i] + 0.5 * probe[i - static_cast<std::size_t>(latency)];
            const double wetAmp = fitSine(wet, f, rate, settle).amplitude;
            const double mixAmp = fitSine(mixed, f, rate, settle).amplitude;
            const double expected = 0.5 * (wetAmp + 0.5);
            double& worst = f <= std::min(10000.0, 0.25 * rate) ? worstDip : worstTopDip;
            worst = std::min(worst, 20.0 * std::log10(mixAmp / expected));
        }

        rows.push_back({rate, xcorr, lag, decibels(fit.signalPower / fit.errorPower),
                        decibels(sig / err), worstDip, worstTopDip});

        // The adapter is aligned to its latency, so a half-and-half mix does
        // not comb-filter: the sum stays within a few hundredths of a dB of
        // the paths' average up to 10 kHz. Above, the low-passes' rising
        // delay costs up to a few dB right below their cutoff.
        EXPECT_NEAR(xcorr, latency, 0.15) << "rate " << rate;
        EXPECT_NEAR(lag, latency, 0.01) << "rate " << rate;
        EXPECT_GT(worstDip, -0.05) << "rate " << rate;
        EXPECT_GT(worstTopDip, -4.5) << "rate " << rate;
        // A pass-through must come back as a clean sine.
        EXPECT_GT(decibels(fit.signalPower / fit.errorPower), 60.0) << "rate " << rate;
        EXPECT_NEAR(fit.amplitude, 0.5, 0.5 * 0.03) << "rate " << rate;
    }

    std::printf("  rate Hz | latency | xcorr delay | 1 kHz delay | SER fit dB | SER vs dry dB | "
                "worst mix dip dB to 10 kHz | above\n");
    for (const auto& r : rows)
        std::printf("%8.0f | %7d | %11.3f | %11.3f | %10.1f | %13.1f | %26.2f | %5.2f\n", r.rate,
                    ModelRateResampler::latency_samples(r.rate), r.crossCorrelationDelay,
                    r.groupDelay1k, r.serFit, r.serAgainstDry, r.mixDipDb, r.topDipDb);
}

TEST(ResamplingModel, OddRatesAndBlockSizesStayFiniteAndWithinTheModelsBlock)
{
    const double rates[] = {-1.0,
                            1.0,
                            8000.0,
                            11025.0,
                            44100.0,
                            47999.4,
                            48000.0,
                            48000.6,
                            96000.0,
                            192000.0,
                            384000.0,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    const int blocks[] = {1, 7, 4096};
    for (const double rate : rates)
        for (const int block : blocks)
        {
            auto owned = std::make_unique<RecordingModel>();
            RecordingModel* model = owned.get();
            ResamplingModel adapter(std::move(owned), rate);
            adapter.reset(rate, block);
            const double hostRate = ModelRateResampler::usable_rate(rate);

            // Full blocks, shorter blocks, and one far above the maximum.
            const auto input = sine(440.0, hostRate, 3 * 4096 + 5, 0.8);
            auto out = runThrough(adapter, input, block);
            EXPECT_TRUE(allFinite(out)) << rate << " / " << block;
            std::vector<double> big(static_cast<std::size_t>(block) * 3 + 17, 0.25);
            adapter.process_mono(big.data(), big.data(), static_cast<int>(big.size()));
            EXPECT_TRUE(allFinite(big)) << rate << " / " << block;

            EXPECT_EQ(model->oversizedCalls, 0)
                << rate << " / " << block << ": largest call " << model->largestCall
                << " for a model reset to " << model->get_max_buffer_size();
            EXPECT_GT(model->calls, 0);
            // After the start-up the output carries the signal.
            const auto peak = std::abs(*std::max_element(out.begin() + 4096, out.end(),
                                                         [](double a, double b)
                                                         { return std::abs(a) < std::abs(b); }));
            EXPECT_GT(peak, 0.5) << rate << " / " << block;
        }
}

TEST(ResamplingModel, AnAbsurdBlockSizeIsHandledInBoundedChunks)
{
    auto owned = std::make_unique<RecordingModel>();
    RecordingModel* model = owned.get();
    ResamplingModel adapter(std::move(owned), 44100.0);
    adapter.reset(44100.0, 1 << 30); // must not try to reserve gigabytes
    EXPECT_EQ(adapter.get_resampler().get_max_block(), ModelRateResampler::largestChunk);
    EXPECT_EQ(model->get_max_buffer_size(), ModelRateResampler::model_frames_per_block(
                                                44100.0, ModelRateResampler::largestChunk));

    auto block = sine(1000.0, 44100.0, 200000, 0.5);
    adapter.process_mono(block.data(), block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(allFinite(block));
    EXPECT_EQ(model->oversizedCalls, 0);
    EXPECT_GT(std::abs(block[150000]), 0.0);
}

TEST(ResamplingModel, LongBlocksGiveTheSameResultAsTheirChunks)
{
    for (const double rate : {44100.0, 96000.0})
    {
        const auto input = bandLimitedNoise(rate, 4000);
        ResamplingModel whole(std::make_unique<SaturatingModel>(), rate);
        ResamplingModel chunked(std::make_unique<SaturatingModel>(), rate);
        whole.reset(rate, 100);
        chunked.reset(rate, 100);
        const auto a = runThrough(whole, input, 1000); // each call is 10 chunks
        const auto b = runThrough(chunked, input, 100);
        EXPECT_EQ(a, b) << "rate " << rate;
    }
}

TEST(ResamplingModel, EmptyCallsAndMissingModelChangeNothing)
{
    const double rate = 44100.0;
    const auto input = bandLimitedNoise(rate, 2048);
    ResamplingModel plain(std::make_unique<SaturatingModel>(), rate);
    ResamplingModel poked(std::make_unique<SaturatingModel>(), rate);
    plain.reset(rate, 256);
    poked.reset(rate, 256);

    double x = 0.75;
    double* one[] = {&x};
    poked.process(nullptr, one, 1);
    poked.process(one, nullptr, 1);
    poked.process(one, one, 0);
    poked.process(one, one, -3);
    EXPECT_DOUBLE_EQ(x, 0.75);
    EXPECT_EQ(runThrough(plain, input, 256), runThrough(poked, input, 256));

    ResamplingModel empty(nullptr, rate);
    empty.reset(rate, 256);
    empty.prewarm();
    std::vector<double> out(256, 3.0);
    auto in = input;
    empty.process_mono(in.data(), out.data(), 256);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 3.0; }));
}

TEST(ResamplingModel, NaNFromTheModelBecomesSilenceUntilReset)
{
    ResamplingModel adapter(std::make_unique<NaNModel>(), 96000.0);
    adapter.reset(96000.0, 128);
    const auto out = runThrough(adapter, sine(1000.0, 96000.0, 4096, 0.5), 128);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 0.0; }));

    // Below the model rate the model-output filters catch it the same way.
    ResamplingModel low(std::make_unique<NaNModel>(), 44100.0);
    low.reset(44100.0, 128);
    const auto lowOut = runThrough(low, sine(1000.0, 44100.0, 4096, 0.5), 128);
    EXPECT_TRUE(std::all_of(lowOut.begin(), lowOut.end(), [](double v) { return v == 0.0; }));
}

TEST(ResamplingModel, ProcessAllocatesNothing)
{
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
        for (const int block : {1, 64, 512, 4096})
        {
            ResamplingModel adapter(makePassThrough(), rate);
            adapter.reset(rate, block);
            // Long enough for both FIFOs to be compacted several times, with
            // full, short and over-long blocks.
            auto input = sine(1000.0, rate, 40000, 0.5);
            std::vector<double> output(input.size());
            std::size_t allocations = 0;
            {
                testing_support::ScopedAllocationCounter counter;
                std::size_t pos = 0;
                int step = 0;
                while (pos < input.size())
                {
                    const int want =
                        (step++ % 3 == 0) ? block * 2 + 1 : std::max(1, block - step % 5);
                    const int n = static_cast<int>(std::min<std::size_t>(want, input.size() - pos));
                    adapter.process_mono(input.data() + pos, output.data() + pos, n);
                    pos += static_cast<std::size_t>(n);
                }
                allocations = counter.allocations();
            }
            EXPECT_EQ(allocations, 0u) << "rate " << rate << " block " << block;
        }
}

// The adapter's real delay, read off a ramp, is a property of the rate
// alone: the host's block size and how the stream is cut up move it by no
// more than rounding. Fed the same ramp in blocks of 1 to 4096, an adapter
// prepared for that block gives the lag group_delay_samples reports.
TEST(ModelRateResamplerDelay, IsTheSameForEveryBlockSize)
{
    constexpr int length = 16384;
    constexpr double slope = 1.0 / 8192.0;
    // Below about 12 kHz a long first block outruns the adapter's slack and
    // leaves it a block behind, so the rates start above that.
    for (const double rate : {16000.0, 22050.0, 32000.0, 44100.0, 50000.0, 88200.0, 96000.0,
                              176400.0, 192000.0, 384000.0})
    {
        SCOPED_TRACE(rate);
        const double reported = ModelRateResampler::group_delay_samples(rate);
        ASSERT_TRUE(std::isfinite(reported));
        EXPECT_NEAR(reported, ModelRateResampler::latency_samples(rate), 0.001);

        for (const int block : {1, 7, 64, 512, 4096})
        {
            SCOPED_TRACE(block);
            std::vector<double> signal(static_cast<std::size_t>(length));
            for (int i = 0; i < length; ++i)
                signal[static_cast<std::size_t>(i)] = slope * (i - length / 2);
            ModelRateResampler adapter;
            adapter.prepare(rate, block);
            for (int start = 0; start < length; start += block)
                adapter.process(nullptr, signal.data() + start, signal.data() + start,
                                std::min(block, length - start));

            // Every sample of the settled half lags by the same amount, up
            // to single-precision rounding (largest at the highest rates,
            // where the low-passes' poles sit closest to 1), which averages
            // out.
            double sum = 0.0;
            for (int i = length / 2; i < length; ++i)
            {
                const double lag = i - length / 2 - signal[static_cast<std::size_t>(i)] / slope;
                ASSERT_NEAR(lag, reported, 0.02) << i;
                sum += lag;
            }
            EXPECT_NEAR(sum / (length / 2), reported, 1e-3);
        }
    }
    EXPECT_NEAR(ModelRateResampler::group_delay_samples(8000.0),
                ModelRateResampler::latency_samples(8000.0), 0.01);
    EXPECT_EQ(ModelRateResampler::group_delay_samples(48000.0), 0.0);
    EXPECT_EQ(ModelRateResampler::group_delay_samples(47999.6), 0.0);
    EXPECT_EQ(ModelRateResampler::group_delay_samples(-1.0), 0.0); // taken as the model rate
}

// What the ramp reads is the delay sines really see: the phase of low and
// middle tones through the adapter with a pass-through model, in samples,
// within a twentieth of a sample of it.
TEST(ModelRateResamplerDelay, IsTheDelayOfLowAndMiddleTones)
{
    for (const double rate : {44100.0, 88200.0, 96000.0, 192000.0})
    {
        const double reported = ModelRateResampler::group_delay_samples(rate);
        const auto length = static_cast<std::size_t>(rate / 2);
        for (const double f : {100.0, 500.0, 1000.0, 2000.0})
        {
            ResamplingModel adapter(makePassThrough(), rate);
            adapter.reset(rate, 256);
            const auto out = runThrough(adapter, sine(f, rate, length, 0.5), 256);
            const SineFit fit = fitSine(out, f, rate, length / 4);
            const double period = rate / f;
            double lag = -fit.phase / (2.0 * pi) * period;
            lag -= std::round((lag - reported) / period) * period;
            EXPECT_NEAR(lag, reported, 0.05) << rate << " Hz, tone " << f;
        }
    }
}
