/*
 * Checks the processor across its lifecycle: buffer sizing in prepareToPlay, profile loading on
 * prepare, fallback for unusable sample rates, processing with no prepare at all, and repeated
 * prepare followed by destruction. Each test builds its processors through the support helpers and
 * reads internal state through Access.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace engine_test;

TEST(ProcessorLifecycle, PrepareSizesBuffersAndKeepsAtLeast4096)
{
    auto small = makePrepared(44100.0, 0);
    EXPECT_EQ(Access::currentBlockSize(*small), 1);
    EXPECT_EQ(Access::workBufferSize(*small), 4096u);
    EXPECT_TRUE(Access::isPrepared(*small));
    EXPECT_EQ(Access::rmsWindowLength(*small), 13230u); // 300 ms

    // A block size of 1 << 30 caps the work buffer at 65536 samples.
    auto huge = makePrepared(44100.0, 1 << 30);
    EXPECT_EQ(Access::workBufferSize(*huge), 65536u); // longer blocks are chunked

    auto large = makePrepared(96000.0, 8192);
    EXPECT_EQ(Access::workBufferSize(*large), 8192u);
    EXPECT_EQ(Access::rmsWindowLength(*large), 28800u);

    large->releaseResources();
    EXPECT_FALSE(Access::isPrepared(*large));
    EXPECT_EQ(Access::workBufferSize(*large), 8192u); // nothing is freed
}

TEST(ProcessorLifecycle, PrepareLoadsTheProfilesOfTheParameters)
{
    ThornvelleAudioProcessor processor;
    setParameter(processor, ParameterIds::pedalAProfile, 7.0f);
    EXPECT_EQ(Access::requestedProfileA(processor), 7); // only stored while unprepared
    EXPECT_EQ(Access::loadedProfileA(processor), -1);
    processor.prepareToPlay(48000.0, 256);
    EXPECT_EQ(Access::loadedProfileA(processor), 7);
    EXPECT_EQ(Access::loadedProfileB(processor), 9);
    EXPECT_EQ(Access::requestedProfileA(processor), 7);
}

// Zero, negative, NaN and infinite rates must all leave the processor able to produce finite,
// non-silent output.
TEST(ProcessorLifecycle, UnusableSampleRatesFallBackAndStillProcess)
{
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(rate);
        // Tone and tight are moved off their defaults so that those filters are also designed at
        // the fallback rate.
        auto processor = makePrepared(rate, 256);
        setParameter(*processor, ParameterIds::tone, 50.0f);
        setParameter(*processor, ParameterIds::tight, 0.2f);
        juce::AudioBuffer<float> buffer(2, 256);
        int64_t phase = 0;
        juce::MidiBuffer midi;
        // Two blocks: the gate's opening ramp and the pedals' latency keep
        // most of the first one quiet.
        for (int block = 0; block < 2; ++block)
        {
            // The test signal is generated at 44100 Hz whatever rate was passed to prepare.
            fillSine(buffer, 1000.0, 44100.0, 0.5, phase);
            processor->processBlock(buffer, midi);
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)));
        }
        // Checks only the second block, which is the one left in the buffer after the loop.
        EXPECT_GT(buffer.getMagnitude(0, 0, 256), 0.1f);
        // 13230 samples is 300 ms at 44100 Hz, so each unusable rate falls back to 44100.
        EXPECT_EQ(Access::rmsWindowLength(*processor), 13230u);
    }
}

// processBlock must work even when prepareToPlay was never called.
TEST(ProcessorLifecycle, FreshProcessorProcessesBeforeAnyPrepare)
{
    ThornvelleAudioProcessor processor;
    processor.enableAllBuses();
    juce::AudioBuffer<float> buffer(2, 5000);
    int64_t phase = 0;
    fillSine(buffer, 1000.0, 44100.0, 0.5, phase);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // 5000 samples over the default 4096-sample work buffer run as two chunks, 4096 and 904.
    EXPECT_EQ(Access::blocksProcessed(processor), 2); // 4096-sample buffers: two chunks
    EXPECT_EQ(Access::workBufferSize(processor), 4096u);
    EXPECT_GT(buffer.getMagnitude(0, 0, 5000), 0.1f);
    // With no window yet, the RMS meter reports its -60 dB floor.
    EXPECT_EQ(processor.inputRmsDb[0].load(), -60.0f); // RMS windows stay empty until prepared
    // Peak metering still runs: an amplitude of 0.5 is about -6 dB.
    EXPECT_GT(processor.inputPeakDb[0].load(), -7.0f);
}

TEST(ProcessorLifecycle, SecondPrepareWithoutReleaseAndDestructionWhilePrepared)
{
    auto processor = makePrepared(44100.0, 512);
    processor->prepareToPlay(96000.0, 128);
    EXPECT_TRUE(Access::isPrepared(*processor));
    // The second prepare resizes the window for the new rate even though no release came in
    // between.
    EXPECT_EQ(Access::rmsWindowLength(*processor), 28800u);
    processor.reset(); // stops the loader thread within its time-out
}
