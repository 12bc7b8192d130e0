// A pedal's dry path against its model's: the adapter's output is aligned to
// the whole-sample latency the dry path is delayed by and the host is told,
// so that a blend does not comb-filter; at the model rate nothing changes at
// all.

#include "ModelRateResampler.h"
#include "ProcessorTestSupport.h"
#include "SineFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace engine_test;

namespace
{
// How far b lags a, in samples at rate, for a tone of frequency f; the
// smallest such lag.
double lagBetween(const SineFit& a, const SineFit& b, double f, double rate)
{
    const double turn = std::remainder(a.phase - b.phase, 2.0 * pi);
    return turn / (2.0 * pi * f) * rate;
}

// A processor with Pedal A alone on the given profile and mix (Pedal B
// bypassed, gate off, tone flat), one input channel into two outputs so
// that one channel runs.
std::unique_ptr<ThornvelleAudioProcessor> pedalAAlone(double rate, int profile, float mix)
{
    auto p = std::make_unique<ThornvelleAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::mono());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    p->setBusesLayout(layout);
    setParameter(*p, ParameterIds::pedalAProfile, (float)profile);
    setParameter(*p, ParameterIds::pedalABypass, 0.0f);
    setParameter(*p, ParameterIds::pedalBBypass, 1.0f);
    setParameter(*p, ParameterIds::pedalAMix, mix);
    setParameter(*p, ParameterIds::gateActive, 0.0f);
    p->setRateAndBufferSizeDetails(rate, 512);
    p->prepareToPlay(rate, 512);
    return p;
}

// The processor's first output channel for a mono input, in blocks of 512.
std::vector<double> render(ThornvelleAudioProcessor& p, const std::vector<double>& input)
{
    std::vector<double> output(input.size());
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += 512)
    {
        const int n = (int)std::min<size_t>(512, input.size() - start);
        buffer.clear();
        for (int i = 0; i < n; ++i)
            buffer.setSample(0, i, (float)input[start + (size_t)i]);
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, 0, n);
        p.processBlock(block, midi);
        for (int i = 0; i < n; ++i)
            output[start + (size_t)i] = buffer.getSample(0, i);
    }
    return output;
}

// How far Pedal A's wet path lags its dry path at a frequency, in samples at
// the rate: the phase of mix 1 (the model alone) against mix 0 (the dry path
// alone), everything after the pedal being common to both.
double wetBehindDry(double rate, int profile, double f)
{
    const auto input = sine(f, rate, (size_t)(0.5 * rate), 0.03); // soft: nearly linear
    const auto skip = (size_t)(0.2 * rate);
    const SineFit dry = fitSine(render(*pedalAAlone(rate, profile, 0.0f), input), f, rate, skip);
    const SineFit wet = fitSine(render(*pedalAAlone(rate, profile, 1.0f), input), f, rate, skip);
    return lagBetween(dry, wet, f, rate);
}

// An exponential sweep, the same continuous signal at every rate: 30 Hz to
// 12 kHz in 1.5 s at a moderate level, faded in and out, with silence
// around it for the chain's delay and ringing.
std::vector<double> sweep(double rate)
{
    const double start = 30.0, end = 12000.0, duration = 1.5, lead = 0.05, fade = 0.01;
    const double k = std::log(end / start);
    std::vector<double> x((size_t)((lead + duration + 0.3) * rate), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double)i / rate - lead;
        if (t < 0.0 || t >= duration)
            continue;
        const double envelope = std::min({1.0, t / fade, (duration - t) / fade});
        const double phase = 2.0 * pi * start * duration / k * (std::exp(t / duration * k) - 1.0);
        x[i] = 0.2 * envelope * std::sin(phase);
    }
    return x;
}

// Energy of x in the third-octave bands centred on the given frequencies, in
// dB; per second of signal, so that rates compare.
std::vector<double> thirdOctaveLevels(const std::vector<double>& x, double rate,
                                      const std::vector<double>& centres)
{
    int order = 1;
    while ((size_t)1 << order < x.size())
        ++order;
    const size_t size = (size_t)1 << order;
    juce::dsp::FFT fft(order);
    std::vector<float> data(2 * size, 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        data[i] = (float)x[i];
    fft.performFrequencyOnlyForwardTransform(data.data(), true);

    std::vector<double> levels;
    for (const double centre : centres)
    {
        const double low = centre * std::pow(2.0, -1.0 / 6.0);
        const double high = centre * std::pow(2.0, 1.0 / 6.0);
        double energy = 0.0;
        for (size_t bin = 1; bin < size / 2; ++bin)
        {
            const double f = (double)bin * rate / (double)size;
            if (f >= low && f < high)
                energy += (double)data[bin] * (double)data[bin];
        }
        levels.push_back(10.0 * std::log10(energy / ((double)size * rate) + 1e-30));
    }
    return levels;
}

std::vector<double> thirdOctaveCentres()
{
    std::vector<double> centres;
    for (int band = -10; band <= 9; ++band) // 100 Hz .. 8 kHz
        centres.push_back(1000.0 * std::pow(2.0, band / 3.0));
    return centres;
}
} // namespace

// At the model rate, and within half a hertz of it, the adapter adds no delay
// and neither does the dry path: the line passes every sample bit for bit.
TEST(DryWetAlignment, AtTheModelRateTheDryPathIsUntouched)
{
    for (const double rate : {48000.0, 47999.6, 48000.4})
    {
        SCOPED_TRACE(rate);
        auto processor = pedalAAlone(rate, 0, 0.5f);
        EXPECT_EQ(processor->getLatencySamples(), 0);
        EXPECT_EQ(ModelRateResampler::group_delay_samples(rate), 0.0);
        for (int d = 0; d < 4; ++d)
        {
            auto line = Access::dryDelay(*processor, d);
            EXPECT_EQ(line.length, 0);
            std::mt19937 random(7);
            std::uniform_real_distribution<double> sample(-1.0, 1.0);
            for (int i = 0; i < 1000; ++i)
            {
                const double x = sample(random);
                ASSERT_EQ(line.process(x), x);
            }
        }
    }
}

// At every rate a host may run the adapter is exactly as late as the latency
// it reports, to a hundredth of a sample: the dry lines that delay by that
// many whole samples line up with it, and the plug-in's real delay is the
// latency the host is told. Down to 8 kHz and up to 384 kHz the output stays
// finite.
TEST(DryWetAlignment, TheAdapterIsAsLateAsItsReportedLatencyAtAnyRate)
{
    std::printf("  rate Hz | latency | adapter delay\n");
    for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 88200.0, 96000.0,
                              176400.0, 192000.0, 384000.0})
    {
        SCOPED_TRACE(rate);
        auto processor = pedalAAlone(rate, 0, 0.5f);
        const int latency = ModelRateResampler::latency_samples(rate);
        const double delay = ModelRateResampler::group_delay_samples(rate);
        std::printf("%8.0f | %7d | %13.4f\n", rate, latency, delay);
        EXPECT_NEAR(delay, latency, 0.01);
        EXPECT_EQ(processor->getLatencySamples(), 2 * latency);
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ(Access::dryDelay(*processor, d).length, latency) << d;

        std::mt19937 random(3);
        std::uniform_real_distribution<double> sample(-0.5, 0.5);
        std::vector<double> input(8192);
        for (auto& x : input)
            x = sample(random);
        for (const double y : render(*processor, input))
            ASSERT_TRUE(std::isfinite(y));
    }
}

// Through the processor, Pedal A's wet and dry paths keep at each rate the
// same timing they have at the model rate, where neither is delayed, to a
// twentieth of a sample at low and middle frequencies. The host is told the
// same whole-sample latency as before.
TEST(DryWetAlignment, WetAndDryLineUpAtEveryRate)
{
    const int profile = 0; // BOOST, driven softly
    const double tones[] = {100.0, 500.0, 1000.0, 2000.0};
    std::vector<double> atModelRate;
    for (const double f : tones)
        atModelRate.push_back(wetBehindDry(48000.0, profile, f));

    std::printf("  rate Hz | wet behind dry, less at 48 kHz (samples) per tone\n");
    for (const double rate : {44100.0, 88200.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        const int latency = ModelRateResampler::latency_samples(rate);
        EXPECT_EQ(pedalAAlone(rate, profile, 0.5f)->getLatencySamples(), 2 * latency);

        std::printf("%8.0f |", rate);
        for (size_t t = 0; t < std::size(tones); ++t)
        {
            // The model's own phase, as it shows at 48 kHz, in samples at this rate.
            const double own = atModelRate[t] * rate / 48000.0;
            const double offset =
                std::remainder(wetBehindDry(rate, profile, tones[t]) - own, rate / tones[t]);
            std::printf(" %+.3f", offset);
            EXPECT_NEAR(offset, 0.0, 0.05) << tones[t] << " Hz";
        }
        std::printf("\n");
    }
}

// A real profile blended half and half sounds at every rate as it does at
// 48 kHz: within 0.3 dB in every third-octave band from 100 Hz to 8 kHz. A
// dry path out of step with the wet would comb-filter the blend.
TEST(DryWetAlignment, HalfMixMatchesTheModelRateInEveryThirdOctave)
{
    const auto centres = thirdOctaveCentres();
    std::printf("  profile | rate Hz | worst band difference dB (at Hz)\n");
    for (const int profile : {9, 10}) // GREEN, HAMRD
    {
        const auto reference = thirdOctaveLevels(
            render(*pedalAAlone(48000.0, profile, 0.5f), sweep(48000.0)), 48000.0, centres);
        for (const double rate : {44100.0, 88200.0, 96000.0, 192000.0})
        {
            SCOPED_TRACE(juce::String(profile) + " at " + juce::String(rate) + " Hz");
            auto processor = pedalAAlone(rate, profile, 0.5f);
            ASSERT_EQ(processor->getLoadedProfile(0), profile);
            const auto levels = thirdOctaveLevels(render(*processor, sweep(rate)), rate, centres);
            size_t worst = 0;
            for (size_t b = 0; b < centres.size(); ++b)
            {
                EXPECT_NEAR(levels[b], reference[b], 0.3) << centres[b] << " Hz band";
                if (std::abs(levels[b] - reference[b]) > std::abs(levels[worst] - reference[worst]))
                    worst = b;
            }
            std::printf("%8d | %7.0f | %+.2f (%.0f)\n", profile, rate,
                        levels[worst] - reference[worst], centres[worst]);
        }
    }
}
