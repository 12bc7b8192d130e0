// The host's bypass on the processor itself: the input delayed by the
// reported latency, continuous across toggles, channels as the chain plays
// them, nothing allocated, and the chain's state left as a pause leaves it.

#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace engine_test;

namespace
{
juce::AudioBuffer<float> noise(int channels, int samples, int seed)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, (c == 0 ? 0.5f : 0.2f) * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

// Runs the processor over the whole signal in blocks, bypassed or not, and
// returns the output.
juce::AudioBuffer<float> run(ThornvelleAudioProcessor& p, const juce::AudioBuffer<float>& input,
                             int blockSize, bool bypassed)
{
    auto output = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), output.getNumChannels(),
                                       start, n);
        if (bypassed)
            p.processBlockBypassed(block, midi);
        else
            p.processBlock(block, midi);
    }
    return output;
}

float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return largest;
}

struct Case
{
    double rate;
    int inputs;
    int outputs;
    int latency;
};
} // namespace

// Played, then bypassed: the bypassed stretch is the input delayed by the
// reported latency from its very first sample, which comes from the input
// played just before the toggle.
TEST(HostBypass, DelaysByTheReportedLatencyContinuouslyFromPlayingIntoBypass)
{
    const Case cases[] = {
        {44100.0, 2, 2, 38}, {48000.0, 2, 2, 0}, {96000.0, 2, 2, 84}, {44100.0, 1, 2, 38}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, " + juce::String(c.inputs) + " in " +
                     juce::String(c.outputs) + " out");
        auto processor = makePrepared(c.rate, 256, c.inputs, c.outputs);
        setParameter(*processor, ParameterIds::pedalBBypass, 0.0f); // both pedals on
        ASSERT_EQ(processor->getLatencySamples(), c.latency);

        const auto played = noise(c.outputs, 4000, 1);
        run(*processor, played, 256, false);

        const auto input = noise(c.outputs, 5000, 2);
        auto output = input;
        // Counted from the first bypassed block, through growing blocks.
        testing_support::ScopedAllocationCounter counter;
        juce::MidiBuffer midi;
        int start = 0;
        for (const int n : {1, 256, 768, 1, 3974})
        {
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(),
                                           output.getNumChannels(), start, n);
            processor->processBlockBypassed(block, midi);
            start += n;
        }
        if (testing_support::allocationCountingAvailable())
        {
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.frees(), 0u);
        }

        const int playedChannels = std::min(c.inputs, 2);
        for (int ch = 0; ch < c.outputs; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                float expected = 0.0f; // outputs beyond the chain's channels are silent
                if (ch < playedChannels)
                    expected = i >= c.latency
                                   ? input.getSample(ch, i - c.latency)
                                   : played.getSample(ch, played.getNumSamples() - c.latency + i);
                ASSERT_EQ(output.getSample(ch, i), expected) << ch << ":" << i;
            }
    }
}

// Two processors play the same; one then spends a stretch bypassed, the other
// simply gets no blocks. Playing on, both give the same output to the bit:
// the bypass left the gate, the filters and both pedals' models alone.
TEST(HostBypass, ABypassedStretchLeavesTheChainAsAPauseDoes)
{
    auto bypassed = makePrepared(44100.0, 512);
    auto paused = makePrepared(44100.0, 512);
    for (auto* p : {bypassed.get(), paused.get()})
    {
        setParameter(*p, ParameterIds::pedalBBypass, 0.0f);
        setParameter(*p, ParameterIds::tight, 0.2f);
        setParameter(*p, ParameterIds::tone, 40.0f);
        ASSERT_TRUE(p->pedalHasModels(0));
        ASSERT_TRUE(p->pedalHasModels(1));
    }

    const auto before = noise(2, 8192, 3);
    ASSERT_EQ(
        largestDifference(run(*bypassed, before, 512, false), run(*paused, before, 512, false)),
        0.0f);

    run(*bypassed, noise(2, 20000, 4), 512, true);

    const auto after = noise(2, 8192, 5);
    const auto resumed = run(*paused, after, 512, false);
    const float difference = largestDifference(run(*bypassed, after, 512, false), resumed);
    const float level =
        std::max(resumed.getMagnitude(0, 0, 8192), resumed.getMagnitude(1, 0, 8192));
    EXPECT_EQ(difference, 0.0f);
    EXPECT_GT(level, 0.01f);
}

// The meters go on following the audio while the host bypasses the plug-in:
// the input meters the host's input as it arrives, the output meters what is
// played, the delayed input.
namespace
{
struct MeterReadings
{
    float values[8]; // input peak L R, input RMS L R, output peak L R, output RMS L R

    static const char* name(int k)
    {
        static const char* const names[] = {"input peak L", "input peak R",  "input RMS L",
                                            "input RMS R",  "output peak L", "output peak R",
                                            "output RMS L", "output RMS R"};
        return names[k];
    }
};

// Takes the peaks as the editor does on a tick and reads the RMS values.
MeterReadings takeMeters(ThornvelleAudioProcessor& p)
{
    MeterReadings m{};
    for (int c = 0; c < 2; ++c)
    {
        m.values[c] = p.inputPeakDb[c].exchange(-60.0f);
        m.values[2 + c] = p.inputRmsDb[c].load();
        m.values[4 + c] = p.outputPeakDb[c].exchange(-60.0f);
        m.values[6 + c] = p.outputRmsDb[c].load();
    }
    return m;
}

void printMeters(const char* what, const MeterReadings& m)
{
    std::printf("  %s:", what);
    for (const float v : m.values)
        std::printf(" %.2f", v);
    std::printf(" dB\n");
}

// A 1 kHz sine, a different amplitude on each channel; at 48 kHz every block
// of 48 samples or more holds its crest.
juce::AudioBuffer<float> tone(int channels, int samples, const float (&amplitude)[2])
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i,
                             amplitude[c] * (float)std::sin(2.0 * juce::MathConstants<double>::pi *
                                                            1000.0 * i / 48000.0));
    return buffer;
}

float toDb(float amplitude)
{
    return 20.0f * std::log10(amplitude);
}

// Both channels' amplitudes, far enough apart that a meter showing the wrong
// channel is off by far more than the tolerance.
constexpr float toneAmplitude[2] = {0.5f, 0.125f};

struct MeterCase
{
    int inputs;
    int outputs;
};
const MeterCase meterLayouts[] = {{2, 2}, {1, 2}};
} // namespace

// Played loud, then bypassed on silence for two seconds (the editor taking
// the peaks as it goes): every meter falls to the floor, the RMS readings
// included.
TEST(HostBypassMeters, FallToTheFloorOnBypassedSilence)
{
    for (const auto& c : meterLayouts)
    {
        SCOPED_TRACE(juce::String(c.inputs) + " in " + juce::String(c.outputs) + " out");
        auto processor = makePrepared(48000.0, 512, c.inputs, c.outputs);
        run(*processor, tone(c.outputs, 24000, toneAmplitude), 512, false);
        const auto played = takeMeters(*processor);
        EXPECT_GT(played.values[2], -20.0f); // the tone reached the meters
        EXPECT_GT(played.values[6], -20.0f);

        juce::AudioBuffer<float> silence(c.outputs, 512);
        juce::MidiBuffer midi;
        MeterReadings last{};
        for (int block = 0; block < 2 * 48000 / 512; ++block)
        {
            silence.clear();
            processor->processBlockBypassed(silence, midi);
            last = takeMeters(*processor);
        }
        printMeters("after 2 s of bypassed silence", last);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(last.values[k], -60.0f) << MeterReadings::name(k);
    }
}

// A tone while bypassed: peak and RMS (which reads a sine's peak level) show
// the tone's level on every meter, with the channel each one follows. The
// input and output gains are set far from 0 dB: no gain is applied while
// bypassed. A mono input feeds the first output only, so the second output
// meter stays on the floor there.
TEST(HostBypassMeters, FollowABypassedToneChannelByChannel)
{
    for (const auto& c : meterLayouts)
    {
        SCOPED_TRACE(juce::String(c.inputs) + " in " + juce::String(c.outputs) + " out");
        auto processor = makePrepared(48000.0, 512, c.inputs, c.outputs);
        setParameter(*processor, ParameterIds::input, 12.0f);
        setParameter(*processor, ParameterIds::output, -12.0f);

        // Long enough to fill the 300 ms RMS window past the delay; the peaks
        // are then taken over the last block alone.
        run(*processor, tone(c.outputs, 24000, toneAmplitude), 512, true);
        takeMeters(*processor);
        auto last = tone(c.outputs, 512, toneAmplitude);
        juce::MidiBuffer midi;
        processor->processBlockBypassed(last, midi);
        const auto m = takeMeters(*processor);
        printMeters("bypassed tone (-6.02 dB left, -18.06 dB right)", m);

        const float left = toDb(toneAmplitude[0]), right = toDb(toneAmplitude[1]);
        const float secondIn = c.inputs > 1 ? right : left;
        const float secondOut = c.inputs > 1 ? right : -60.0f;
        const float expected[8] = {left, secondIn,  left, secondIn,
                                   left, secondOut, left, secondOut};
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(m.values[k], expected[k], 1.0f) << MeterReadings::name(k);
    }
}

// The output meters read what leaves, the input delayed by the latency: at
// 44.1 kHz the first bypassed block of silence after a bypassed tone still
// sends out the tone's last 38 samples (more than half a period, so a crest),
// while the input meters already read the floor.
TEST(HostBypassMeters, OutputMetersFollowTheDelayedOutput)
{
    auto processor = makePrepared(44100.0, 512, 2, 2);
    ASSERT_EQ(processor->getLatencySamples(), 38);
    run(*processor, tone(2, 8192, toneAmplitude), 512, true);
    takeMeters(*processor);

    juce::AudioBuffer<float> silence(2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    processor->processBlockBypassed(silence, midi);
    const auto m = takeMeters(*processor);
    printMeters("silence after a bypassed tone at 44.1 kHz", m);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(m.values[c], -60.0f) << MeterReadings::name(c);
        EXPECT_NEAR(m.values[4 + c], toDb(toneAmplitude[c]), 1.0f) << MeterReadings::name(4 + c);
    }
}
