#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <thread>

using namespace engine_test;

namespace
{
juce::AudioBuffer<float> noise(int channels, int samples, float amplitude, int seed)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

float peakDb(const juce::AudioBuffer<float>& buffer, int channel)
{
    return juce::Decibels::gainToDecibels(buffer.getMagnitude(channel, 0, buffer.getNumSamples()),
                                          -60.0f);
}
} // namespace

TEST(SignalChain, LongBlocksRunAsChunksOfTheBufferLength)
{
    // The gate is on (the default), so every chunk runs the whole chain.
    auto whole = makePrepared(44100.0, 512);
    auto pieces = makePrepared(44100.0, 512);
    auto input = noise(2, 10000, 0.5f, 7);
    juce::MidiBuffer midi;

    auto wholeBuffer = input;
    const auto before = Access::blocksProcessed(*whole);
    whole->processBlock(wholeBuffer, midi);
    EXPECT_EQ(Access::blocksProcessed(*whole) - before, 3);
    EXPECT_EQ(Access::blocksInFlight(*whole), 0);
    // The gate saw the last chunk: 1808 frames.
    EXPECT_EQ(Access::gateTrigger(*whole).getReductionDb().front().size(), 1808u);

    auto pieceBuffer = input;
    int start = 0;
    for (int length : {4096, 4096, 1808})
    {
        juce::AudioBuffer<float> piece(pieceBuffer.getArrayOfWritePointers(), 2, start, length);
        pieces->processBlock(piece, midi);
        start += length;
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ(wholeBuffer.getSample(c, i), pieceBuffer.getSample(c, i)) << c << ":" << i;
}

TEST(SignalChain, EmptyBlockChangesNoCounterAndNoMeter)
{
    auto processor = makePrepared(44100.0, 512);
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    processor->processBlock(empty, midi);
    EXPECT_EQ(Access::blocksProcessed(*processor), 0);
    EXPECT_EQ(processor->inputPeakDb[0].load(), -60.0f);
    EXPECT_EQ(processor->outputRmsDb[1].load(), -60.0f);
}

TEST(SignalChain, MonoInputToStereoOutput)
{
    auto processor = makePrepared(48000.0, 512, 1, 2);
    setParameter(*processor, ParameterIds::gateActive, 0.0f);
    setParameter(*processor, ParameterIds::pedalABypass, 1.0f); // a flat chain
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        if (block == 39) // the editor takes the start-up transient's peaks
            for (auto* meter : {&processor->inputPeakDb[0], &processor->outputPeakDb[0]})
                meter->exchange(-60.0f);
        int64_t phase = block * 512;
        fillSine(buffer, 1000.0, 48000.0, 0.5, phase);
        processor->processBlock(buffer, midi);
    }
    const float halfScale = juce::Decibels::gainToDecibels(0.5f);
    EXPECT_NEAR(processor->inputPeakDb[0].load(), halfScale, 0.01);
    EXPECT_NEAR(processor->inputPeakDb[1].load(), halfScale, 0.01);
    EXPECT_NEAR(processor->inputRmsDb[0].load(), halfScale, 0.05);
    EXPECT_NEAR(processor->inputRmsDb[1].load(), halfScale, 0.05);
    EXPECT_NEAR(processor->outputPeakDb[0].load(), halfScale, 0.1);
    EXPECT_EQ(processor->outputPeakDb[1].load(), -60.0f);
    EXPECT_EQ(processor->outputRmsDb[1].load(), -60.0f);
    EXPECT_EQ(buffer.getMagnitude(1, 0, 512), 0.0f);
}

TEST(SignalChain, StereoInputToMonoOutput)
{
    auto processor = makePrepared(48000.0, 512, 2, 1);
    setParameter(*processor, ParameterIds::gateActive, 0.0f);
    setParameter(*processor, ParameterIds::pedalABypass, 1.0f); // a flat chain
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        if (block == 39)
            for (auto* meter : {&processor->outputPeakDb[0], &processor->outputPeakDb[1]})
                meter->exchange(-60.0f);
        int64_t phase = block * 512;
        fillSine(buffer, 1000.0, 48000.0, 0.25, phase);
        buffer.applyGain(1, 0, 512, 3.0f); // the ignored second input is louder
        processor->processBlock(buffer, midi);
    }
    const float quarter = juce::Decibels::gainToDecibels(0.25f);
    EXPECT_NEAR(processor->inputPeakDb[1].load(), quarter, 0.01);
    EXPECT_NEAR(processor->outputPeakDb[0].load(), quarter, 0.1);
    EXPECT_NEAR(processor->outputPeakDb[1].load(), quarter, 0.1);
    EXPECT_NEAR(processor->outputRmsDb[1].load(), processor->outputRmsDb[0].load(), 1e-6);
    EXPECT_NEAR(peakDb(buffer, 0), quarter, 0.1);
}

TEST(SignalChain, ExtraOutputChannelsAreCleared)
{
    auto processor = makePrepared(44100.0, 256, 2, 4);
    auto buffer = noise(4, 256, 0.5f, 3);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(2, 0, 256), 0.0f);
    EXPECT_EQ(buffer.getMagnitude(3, 0, 256), 0.0f);
    EXPECT_GT(buffer.getMagnitude(0, 0, 256), 0.0f);
}

TEST(SignalChain, BypassedAndEmptyPedalsPassTheSignal)
{
    // Before the first prepare: 44100 Hz, zero dry delay, empty slots.
    ThornvelleAudioProcessor processor;
    processor.enableAllBuses();
    setParameter(processor, ParameterIds::gateActive, 0.0f);
    setParameter(processor, ParameterIds::pedalAMix, 0.3f);
    juce::AudioBuffer<float> buffer(2, 4096);
    juce::MidiBuffer midi;
    int64_t phase = 0;
    fillSine(buffer, 2000.0, 44100.0, 0.5, phase);
    const auto input = buffer;
    processor.processBlock(buffer, midi);
    // Only the filters touch the signal (1 Hz tight, 20 Hz output high-pass).
    for (int i = 2048; i < 4096; ++i)
        ASSERT_NEAR(buffer.getSample(0, i), input.getSample(0, i), 2e-3f) << i;
    for (int d = 0; d < 4; ++d)
        EXPECT_EQ(Access::dryDelay(processor, d).length, 0);
}

TEST(SignalChain, PeakMetersOnlyRiseUntilTakenAndRmsFallsToTheFloor)
{
    auto processor = makePrepared(48000.0, 480);
    setParameter(*processor, ParameterIds::gateActive, 0.0f);
    juce::MidiBuffer midi;
    auto loud = noise(2, 480, 0.8f, 11);
    processor->processBlock(loud, midi);
    const float loudPeak = processor->inputPeakDb[0].load();
    EXPECT_GT(loudPeak, -3.0f);

    juce::AudioBuffer<float> silence(2, 480);
    silence.clear();
    processor->processBlock(silence, midi);
    EXPECT_EQ(processor->inputPeakDb[0].load(), loudPeak); // raise-only

    EXPECT_EQ(processor->inputPeakDb[0].exchange(-60.0f), loudPeak); // the editor takes it
    auto quiet = noise(2, 480, 0.01f, 12);
    processor->processBlock(quiet, midi);
    EXPECT_LT(processor->inputPeakDb[0].load(), -40.0f);

    // 300 ms at 48000 Hz is 14400 samples, 30 blocks of 480.
    for (int block = 0; block < 29; ++block)
    {
        silence.clear();
        processor->processBlock(silence, midi);
    }
    EXPECT_GT(processor->inputRmsDb[0].load(), -60.0f); // the quiet block is still inside
    silence.clear();
    processor->processBlock(silence, midi);
    EXPECT_EQ(processor->inputRmsDb[0].load(), -60.0f);
}

TEST(SignalChain, SteadyStateWithTheGateOffAllocatesNothing)
{
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    auto processor = makePrepared(44100.0, 128);
    setParameter(*processor, ParameterIds::gateActive, 0.0f);
    setParameter(*processor, ParameterIds::tone, 30.0f);
    auto buffer = noise(2, 128, 0.5f, 5);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi); // warm-up

    auto countAllocations = [&](juce::AudioBuffer<float>& block, int times)
    {
        testing_support::ScopedAllocationCounter counter;
        for (int i = 0; i < times; ++i)
            processor->processBlock(block, midi);
        return counter.allocations();
    };
    EXPECT_EQ(countAllocations(buffer, 100), 0u);

    // New coefficients after a parameter move are computed in place.
    setParameter(*processor, ParameterIds::tight, 0.25f);
    setParameter(*processor, ParameterIds::mid, -3.0f);
    EXPECT_EQ(countAllocations(buffer, 100), 0u);

    // A host block longer than the buffers is chunked without allocating.
    juce::AudioBuffer<float> longBlock(2, 9000);
    longBlock.clear();
    EXPECT_EQ(countAllocations(longBlock, 3), 0u);
}

// With the gate on, the Gain still takes its own copy of the reduction rows
// every block, but into storage it already holds: nothing is allocated.
TEST(SignalChain, GateOnAllocatesNothingInSteadyState)
{
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    auto processor = makePrepared(44100.0, 128);
    auto buffer = noise(2, 128, 0.5f, 5);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);

    testing_support::ScopedAllocationCounter counter;
    for (int block = 0; block < 100; ++block)
        processor->processBlock(buffer, midi);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(SignalChain, ProcessingDoesNotTakeTheModelSwapLock)
{
    auto processor = makePrepared(44100.0, 256);
    auto& lock = Access::modelSwapLock(*processor);
    juce::WaitableEvent held, release;
    std::thread holder(
        [&]
        {
            const juce::ScopedLock scoped(lock);
            held.signal();
            release.wait(10000);
        });
    held.wait();
    auto buffer = noise(2, 256, 0.5f, 9);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi); // would block forever if it took the lock
    EXPECT_EQ(Access::blocksProcessed(*processor), 1);
    release.signal();
    holder.join();
}

TEST(SignalChain, SilenceAfterLoudInputGivesNoNaNAndNoDenormals)
{
    auto processor = makePrepared(44100.0, 512);
    setParameter(*processor, ParameterIds::tight, 0.5f);
    setParameter(*processor, ParameterIds::mid, 8.0f);
    setParameter(*processor, ParameterIds::shape, 4.0f);
    setParameter(*processor, ParameterIds::input, 24.0f);
    juce::MidiBuffer midi;
    auto loud = noise(2, 512, 1.0f, 21);
    processor->processBlock(loud, midi);

    juce::AudioBuffer<float> silence(2, 512);
    for (int block = 0; block < 2000; ++block) // about 23 s
    {
        silence.clear();
        processor->processBlock(silence, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const float s = silence.getSample(c, i);
                ASSERT_TRUE(std::isfinite(s));
                ASSERT_TRUE(s == 0.0f || std::abs(s) >= FLT_MIN) << "denormal output " << s;
            }
    }
    for (int c = 0; c < 2; ++c)
    {
        const auto& tight = Access::tightFilter(*processor, c);
        for (double state : {tight.x1, tight.x2, tight.y1, tight.y2})
            EXPECT_TRUE(state == 0.0 || std::abs(state) >= DBL_MIN);
        const auto& peak = Access::toneFilter(*processor, 4 + c);
        for (float state : {peak.z1, peak.z2})
            EXPECT_TRUE(state == 0.0f || std::abs(state) >= FLT_MIN);
    }
}
