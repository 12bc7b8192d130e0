// The audio thread neither allocates nor frees, counted from the very first
// processBlock after prepareToPlay (no warm-up block): the gate on, both
// pedals on, blocks of one sample, of the prepared size and of three times
// the prepared size, and then, with the audio still running, a profile
// change and a state restore that the loader builds and swaps in.

#include "AllocationCounter.h"
#include "PedalModel.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

using namespace engine_test;

namespace
{
struct Case
{
    double rate;
    int preparedBlock;
    int inputs;
    int outputs;
};

// The host block sizes the audio thread cycles through.
std::array<int, 4> blockSizes(int prepared)
{
    return {1, prepared, 3 * prepared, prepared / 2 + 1};
}

// A guitar-like signal well above the gate's threshold, so the gate opens
// and both pedals' models run on real material.
juce::AudioBuffer<float> playingSignal(int channels, int length, double rate)
{
    juce::AudioBuffer<float> signal(channels, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double)i / rate;
        double x = 0.0;
        for (int h = 1; h <= 4; ++h)
            x += std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * h * t) / h;
        for (int c = 0; c < channels; ++c)
            signal.setSample(c, i, (float)(0.3 * x * (c == 0 ? 1.0 : 0.7)));
    }
    return signal;
}

// Runs processBlock on its own thread with the counter armed before the
// first block. Everything it needs is allocated before it starts.
class CountingAudioThread
{
public:
    CountingAudioThread(ThornvelleAudioProcessor& p, int prepared, double rate)
        : processor(p), sizes(blockSizes(prepared)),
          source(playingSignal(2, 3 * prepared + 1, rate)), buffer(2, 3 * prepared)
    {
        thread = std::thread([this] { loop(); });
    }
    ~CountingAudioThread() { stop(); }

    void stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }

    // Blocks processed so far; the first four are one of each size.
    int64_t blocks() const { return blocksDone.load(); }

    // Read after stop().
    std::size_t allocations = 0;
    std::size_t frees = 0;
    float peak = 0.0f;
    bool allFinite = true;

private:
    void loop()
    {
        const ResamplingModel::AudioThreadScope audioThread;
        juce::MidiBuffer midi;
        testing_support::ScopedAllocationCounter counter;
        for (size_t k = 0; running.load() || k < sizes.size(); ++k)
        {
            const int n = sizes[k % sizes.size()];
            for (int c = 0; c < 2; ++c)
                std::copy_n(source.getReadPointer(c), n, buffer.getWritePointer(c));
            juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, 0, n);
            processor.processBlock(block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float y = block.getSample(c, i);
                    allFinite = allFinite && std::isfinite(y);
                    peak = std::max(peak, std::abs(y));
                }
            ++blocksDone;
        }
        allocations = counter.allocations();
        frees = counter.frees();
    }

    ThornvelleAudioProcessor& processor;
    const std::array<int, 4> sizes;
    const juce::AudioBuffer<float> source;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> running{true};
    std::atomic<int64_t> blocksDone{0};
    std::thread thread;
};

bool waitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until both pedals hold the profiles and the audio thread has run a
// few more blocks on whatever the loader swapped in.
void waitForProfilesInUse(ThornvelleAudioProcessor& p, const CountingAudioThread& audio, int a,
                          int b)
{
    EXPECT_TRUE(waitFor([&] { return p.getLoadedProfile(0) == a && p.getLoadedProfile(1) == b; }));
    EXPECT_TRUE(p.pedalHasModels(0));
    EXPECT_TRUE(p.pedalHasModels(1));
    const auto seen = audio.blocks();
    EXPECT_TRUE(waitFor([&] { return audio.blocks() >= seen + 8; }));
}
} // namespace

TEST(AudioThreadAllocation, NothingFromTheFirstBlockThroughGrowingBlocksSwapsAndRestores)
{
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    const Case cases[] = {{44100.0, 512, 2, 2},
                          {96000.0, 64, 2, 2},
                          {48000.0, 8192, 2, 2}, // three times it is longer than the buffers
                          {44100.0, 256, 1, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, block " + juce::String(c.preparedBlock) + ", " +
                     juce::String(c.inputs) + " in " + juce::String(c.outputs) + " out");
        auto processor = std::make_unique<ThornvelleAudioProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(c.inputs));
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(c.outputs));
        ASSERT_TRUE(processor->setBusesLayout(layout));

        // A state to restore later, with other profiles than the ones played.
        setParameter(*processor, ParameterIds::pedalAProfile, 2.0f);
        setParameter(*processor, ParameterIds::pedalBProfile, 17.0f);
        juce::MemoryBlock restored;
        processor->getStateInformation(restored);

        setParameter(*processor, ParameterIds::pedalAProfile, 0.0f);
        setParameter(*processor, ParameterIds::pedalBProfile, 9.0f);
        setParameter(*processor, ParameterIds::pedalBBypass, 0.0f); // both pedals on
        setParameter(*processor, ParameterIds::gateActive, 1.0f);
        processor->setRateAndBufferSizeDetails(c.rate, c.preparedBlock);
        processor->prepareToPlay(c.rate, c.preparedBlock);
        ASSERT_TRUE(processor->pedalHasModels(0));
        ASSERT_TRUE(processor->pedalHasModels(1));

        CountingAudioThread audio(*processor, c.preparedBlock, c.rate);
        ASSERT_TRUE(waitFor([&] { return audio.blocks() >= 8; }));

        setParameter(*processor, ParameterIds::pedalAProfile, 5.0f);
        setParameter(*processor, ParameterIds::pedalBProfile, 12.0f);
        waitForProfilesInUse(*processor, audio, 5, 12);

        processor->setStateInformation(restored.getData(), (int)restored.getSize());
        waitForProfilesInUse(*processor, audio, 2, 17);

        audio.stop();
        EXPECT_EQ(audio.allocations, 0u);
        EXPECT_EQ(audio.frees, 0u);
        EXPECT_TRUE(audio.allFinite);
        EXPECT_GT(audio.peak, 0.01f); // the chain played, the gate was open
        std::printf(
            "  %6.0f Hz, block %5d, %d in %d out: %lld blocks, %zu allocations, %zu frees\n",
            c.rate, c.preparedBlock, c.inputs, c.outputs, (long long)audio.blocks(),
            audio.allocations, audio.frees);
    }
}

// A host may hand over a buffer with fewer channels than it prepared for: a
// stereo block, a mono one, stereo again. The gate is sized once for the
// channels the chain plays and runs just the buffer's channels, so nothing
// is allocated from the first block on, the gate that opened stays open
// through the mono block and after it, and the first channel plays on
// exactly as in a chain that got stereo blocks throughout.
TEST(AudioThreadAllocation, NoneWhenTheHostBufferNarrowsAndTheGateStaysOpen)
{
    const double rate = 48000.0;
    const int prepared = 512;
    auto makeProcessor = [&]
    {
        auto p = std::make_unique<ThornvelleAudioProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::stereo());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        EXPECT_TRUE(p->setBusesLayout(layout));
        setParameter(*p, ParameterIds::pedalBBypass, 0.0f); // both pedals on
        setParameter(*p, ParameterIds::gateActive, 1.0f);
        p->setRateAndBufferSizeDetails(rate, prepared);
        p->prepareToPlay(rate, prepared);
        EXPECT_TRUE(p->pedalHasModels(0) && p->pedalHasModels(1));
        return p;
    };
    constexpr int blocks = 4;
    const int channelsPerBlock[blocks] = {2, 2, 1, 2}; // opens during the first
    const auto source = playingSignal(2, blocks * prepared, rate);

    auto reference = makeProcessor();
    juce::AudioBuffer<float> expected(source);
    juce::MidiBuffer midi;
    for (int k = 0; k < blocks; ++k)
    {
        juce::AudioBuffer<float> block(expected.getArrayOfWritePointers(), 2, k * prepared,
                                       prepared);
        reference->processBlock(block, midi);
    }

    auto processor = makeProcessor();
    juce::AudioBuffer<float> output(source);
    bool open[blocks][2] = {};
    std::size_t allocations = 0, frees = 0;
    {
        const ResamplingModel::AudioThreadScope audioThread;
        testing_support::ScopedAllocationCounter counter;
        for (int k = 0; k < blocks; ++k)
        {
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), channelsPerBlock[k],
                                           k * prepared, prepared);
            processor->processBlock(block, midi);
            const auto& rows = Access::gateTrigger(*processor).reductionRows();
            for (size_t c = 0; c < std::min<size_t>(rows.size(), 2); ++c)
                open[k][c] =
                    std::all_of(rows[c].begin(), rows[c].end(), [](double r) { return r == 0.0; });
        }
        allocations = counter.allocations();
        frees = counter.frees();
    }
    if (testing_support::allocationCountingAvailable())
    {
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(frees, 0u);
    }
    std::printf("  stereo, stereo, mono, stereo blocks with the gate on: %zu allocations, "
                "%zu frees\n",
                allocations, frees);

    for (int k = 1; k < blocks; ++k)
        for (int c = 0; c < channelsPerBlock[k]; ++c)
            EXPECT_TRUE(open[k][c]) << "block " << k << ", channel " << c;
    for (int i = 0; i < blocks * prepared; ++i)
        ASSERT_EQ(output.getSample(0, i), expected.getSample(0, i)) << i;
    EXPECT_GT(output.getMagnitude(0, 2 * prepared, prepared), 0.01f); // it played
}
