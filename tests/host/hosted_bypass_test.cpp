// The built VST3 as a host that honours the plug-in's own bus defaults plays
// it (no bus enabled by hand), and the host's own bypass: a bypassed plug-in
// must delay the input by exactly the latency it reports, which the host
// keeps compensating, at every rate and host block size.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
using host_test::HostedPlugin;

std::unique_ptr<HostedPlugin> load(double rate, int blockSize)
{
    auto hosted = std::make_unique<HostedPlugin>(rate, blockSize);
    EXPECT_TRUE(hosted->isLoaded()) << hosted->loadError();
    return hosted;
}

// Different noise on the two channels, so a swapped or shared channel shows.
juce::AudioBuffer<float> noise(int length, int seed)
{
    juce::AudioBuffer<float> buffer(2, length);
    juce::Random random(seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample(c, i, (c == 0 ? 0.5f : 0.3f) * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

// The plug-in reports a new latency through the host's message thread.
int latencyOnceSettled(HostedPlugin& hosted, int expected)
{
    for (int i = 0; i < 100 && hosted.plugin().getLatencySamples() != expected; ++i)
        HostedPlugin::pumpMessages(20);
    return hosted.plugin().getLatencySamples();
}

// Where an impulse comes out, in samples.
int impulseDelay(HostedPlugin& hosted, int blockSize)
{
    juce::AudioBuffer<float> impulse(2, 1024);
    impulse.clear();
    impulse.setSample(0, 100, 1.0f);
    impulse.setSample(1, 100, 1.0f);
    const auto out = hosted.process(impulse, blockSize);
    int peak = 0;
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs(out.getSample(0, i)) > std::abs(out.getSample(0, peak)))
            peak = i;
    return peak - 100;
}
} // namespace

TEST(HostedBuses, MainBusesAreStereoAndActiveWithoutEnablingThem)
{
    auto hosted = load(44100.0, 512);
    ASSERT_TRUE(hosted->isLoaded());
    auto& plugin = hosted->plugin();
    ASSERT_EQ(plugin.getBusCount(true), 1);
    ASSERT_EQ(plugin.getBusCount(false), 1);
    for (const bool isInput : {true, false})
    {
        const auto* bus = plugin.getBus(isInput, 0);
        EXPECT_TRUE(bus->isEnabled()) << (isInput ? "input" : "output");
        EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
    }
    EXPECT_EQ(plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);

    // With its defaults (Pedal A on) the plug-in plays both channels.
    hosted->prepare(44100.0, 512);
    const auto input = noise(22050, 3);
    const auto output = hosted->process(input, 512);
    for (int c = 0; c < 2; ++c)
    {
        const float inLevel = input.getRMSLevel(c, 11025, 11025);
        const float outLevel = output.getRMSLevel(c, 11025, 11025);
        EXPECT_GT(outLevel, 0.1f * inLevel) << "channel " << c;
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(output.getSample(c, i))) << c << ":" << i;
    }
}

TEST(HostedBypass, BypassedOutputIsTheInputDelayedByTheReportedLatency)
{
    struct Case
    {
        double rate;
        int latency; // twice the adapter's, one per pedal
    };
    const Case cases[] = {{44100.0, 38}, {48000.0, 0}, {88200.0, 78}, {96000.0, 84}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz");
        auto hosted = load(c.rate, 512);
        ASSERT_TRUE(hosted->isLoaded());
        hosted->prepare(c.rate, 512);
        const int latency = latencyOnceSettled(*hosted, c.latency);
        EXPECT_EQ(latency, c.latency);

        // The host's own bypass, which the VST3 wrapper adds after the
        // plug-in's parameters.
        auto* bypass = hosted->plugin().getBypassParameter();
        ASSERT_NE(bypass, nullptr);
        EXPECT_EQ(bypass, hosted->plugin().getParameters()[14]);
        bypass->setValueNotifyingHost(1.0f);

        // One continuous stream in runs of different host block sizes: the
        // first samples of each run are the end of the one before.
        juce::AudioBuffer<float> previous(2, latency);
        previous.clear();
        int seed = 11;
        for (const int blockSize : {1, 64, 512})
        {
            SCOPED_TRACE("block " + juce::String(blockSize));
            const auto input = noise(blockSize == 1 ? 3000 : 20000, seed++);
            const auto output = hosted->process(input, blockSize);
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    const float expected =
                        i >= latency ? input.getSample(ch, i - latency) : previous.getSample(ch, i);
                    worst = std::max(worst, std::abs(output.getSample(ch, i) - expected));
                }
            EXPECT_LE(worst, 1e-7f);
            for (int ch = 0; ch < 2 && latency > 0; ++ch)
                previous.copyFrom(ch, 0, input, ch, input.getNumSamples() - latency, latency);
        }

        const int measured = impulseDelay(*hosted, 64);
        EXPECT_EQ(measured, latency);
        std::printf("  %6.0f Hz: reported latency %d, bypass delay measured %d samples (%.3f ms)\n",
                    c.rate, latency, measured, 1000.0 * measured / c.rate);

        // Bypass off again: the plug-in processes (Pedal A on by default).
        bypass->setValueNotifyingHost(0.0f);
        const auto input = noise(8192, 99);
        const auto output = hosted->process(input, 512);
        float difference = 0.0f;
        for (int i = latency; i < input.getNumSamples(); ++i)
            difference = std::max(
                difference, std::abs(output.getSample(0, i) - input.getSample(0, i - latency)));
        EXPECT_GT(difference, 0.01f);
    }
}
