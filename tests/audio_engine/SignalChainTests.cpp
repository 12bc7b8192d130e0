#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"
#include "ProfileModelFiles.h"
#include "ResamplingModel.h"

#include "loader/model_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <limits>
#include <thread>
#include <utility>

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

// Runs the whole input through the processor in blocks of blockSize.
juce::AudioBuffer<float> processInBlocks(ThornvelleAudioProcessor& processor,
                                         const juce::AudioBuffer<float>& input, int blockSize)
{
    auto output = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int length = std::min(blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), output.getNumChannels(),
                                       start, length);
        processor.processBlock(block, midi);
    }
    return output;
}

// A pedal's model for one channel, built from the embedded profile the way
// every model is brought up: smallest submodel, no pre-warm on reset, reset
// for the rate and block size, then one pre-warm.
std::unique_ptr<ResamplingModel> buildProfileModel(int profile, double sampleRate, int blockSize)
{
    const auto name = ThornvelleAudioProcessor::getProfileResourceName(profile);
    const auto file = profile_model_files::findEmbedded(name.toRawUTF8());
    auto model = neural::create_dsp(
        neural::select_smallest_submodel(nlohmann::json::parse(file.data, file.data + file.size)),
        false);
    shrinkSlimmableModel(model);
    model->set_prewarm_on_reset(false);
    auto wrapper = std::make_unique<ResamplingModel>(std::move(model), sampleRate);
    wrapper->reset(sampleRate, blockSize);
    wrapper->prewarm();
    return wrapper;
}

std::vector<double> delayed(const std::vector<double>& signal, int delay)
{
    std::vector<double> out(signal.size(), 0.0);
    for (size_t i = (size_t)delay; i < signal.size(); ++i)
        out[i] = signal[i - (size_t)delay];
    return out;
}

// The two signals that Pedal A mixes on one channel with the gate off,
// derived from the stages' definitions: the input through the 1 Hz "tight"
// high-pass (tight at 0) delayed by the adapter latency, and the profile's
// model run on that same input.
struct PedalAInputs
{
    std::vector<double> dry, model;
};

PedalAInputs pedalAInputs(const float* input, int numSamples, double sampleRate, int blockSize,
                          int pedalDelay)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * 1.0 / sampleRate;
    const double cosW = std::cos(w), alpha = std::sin(w) / (2.0 * (double)0.7071f);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + cosW) * 0.5 / a0, b1 = -(1.0 + cosW) / a0, b2 = b0;
    const double a1 = -2.0 * cosW / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    std::vector<double> tight((size_t)numSamples);
    for (size_t i = 0; i < tight.size(); ++i)
    {
        const double x = input[i];
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        tight[i] = y;
    }

    auto model = buildProfileModel(0, sampleRate, blockSize);
    std::vector<double> modelOut(tight.size());
    for (int start = 0; start < numSamples; start += blockSize)
        model->process_mono(tight.data() + start, modelOut.data() + start,
                            std::min(blockSize, numSamples - start));
    return {delayed(tight, pedalDelay), modelOut};
}

// The chain's output for Pedal A at mix m: wet and dry blended in double
// precision, Pedal B's dry delay (bypassed), the flat tone stage (an exact
// identity) and the 20 Hz Butterworth output high-pass in single precision.
std::vector<float> expectedOutput(const PedalAInputs& pedal, float mix, double sampleRate,
                                  int pedalDelay)
{
    std::vector<double> mixed(pedal.dry.size());
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = (double)mix * pedal.model[i] + (double)(1.0f - mix) * pedal.dry[i];
    const auto afterPedalB = delayed(mixed, pedalDelay);

    juce::dsp::IIR::Filter<float> outputHighPass(
        juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, 20.0f));
    std::vector<float> output(afterPedalB.size());
    for (size_t i = 0; i < output.size(); ++i)
        output[i] = outputHighPass.processSample((float)afterPedalB[i]);
    return output;
}

float largestDifference(const float* a, const float* b, int numSamples)
{
    float largest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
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

// Pedal A with its real profile: mix 0 plays the dry path delayed by exactly
// the reported latency, mix 1 the model alone (aligned by Pedal B's dry
// delay), and a mix in between their weighted sum.
TEST(SignalChain, PedalMixBlendsTheModelWithTheLatencyAlignedDryPath)
{
    const int blockSize = 512, numSamples = 16 * blockSize;
    const auto input = noise(2, numSamples, 0.3f, 17);
    for (double sampleRate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(sampleRate);
        const int pedalDelay = ModelRateResampler::latency_samples(sampleRate);
        ASSERT_GT(pedalDelay, 0);
        const PedalAInputs pedal[] = {
            pedalAInputs(input.getReadPointer(0), numSamples, sampleRate, blockSize, pedalDelay),
            pedalAInputs(input.getReadPointer(1), numSamples, sampleRate, blockSize, pedalDelay)};

        for (float mix : {0.0f, 1.0f, 0.5f, 0.25f})
        {
            SCOPED_TRACE(mix);
            auto processor = makeFilterProbe(sampleRate);
            setParameter(*processor, ParameterIds::pedalABypass, 0.0f);
            setParameter(*processor, ParameterIds::pedalAMix, mix);
            ASSERT_TRUE(processor->pedalHasModels(0));
            // Both pedals' dry paths together make the latency the host is told.
            ASSERT_EQ(processor->getLatencySamples(), 2 * pedalDelay);

            const auto output = processInBlocks(*processor, input, blockSize);
            for (int c = 0; c < 2; ++c)
            {
                SCOPED_TRACE(c);
                const auto expected = expectedOutput(pedal[c], mix, sampleRate, pedalDelay);
                EXPECT_LT(largestDifference(output.getReadPointer(c), expected.data(), numSamples),
                          1e-6f);
            }
        }

        // The model changes the signal, so dry and wet cannot stand for each
        // other above.
        const auto dryOnly = expectedOutput(pedal[0], 0.0f, sampleRate, pedalDelay);
        const auto wetOnly = expectedOutput(pedal[0], 1.0f, sampleRate, pedalDelay);
        EXPECT_GT(largestDifference(dryOnly.data(), wetOnly.data(), numSamples), 0.01f);
    }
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

// Each meter reads its own channel: the louder side swaps between the cases,
// so a meter that reads the other channel, or the louder of the two, is off
// by the level difference.
TEST(SignalChain, StereoMetersFollowTheirOwnChannel)
{
    struct Case
    {
        float left, right;
    };
    const Case cases[] = {{0.5f, 0.125f}, {0.0625f, 0.7f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.left) + " / " + juce::String(c.right));
        auto processor = makeFilterProbe(48000.0); // a flat chain
        juce::AudioBuffer<float> buffer(2, 480);
        juce::MidiBuffer midi;
        for (int block = 0; block < 40; ++block)
        {
            if (block == 39) // the editor takes the start-up transient's peaks
                for (auto* meters : {processor->inputPeakDb, processor->outputPeakDb})
                    for (int ch = 0; ch < 2; ++ch)
                        meters[ch].exchange(-60.0f);
            int64_t phase = block * 480;
            fillSine(buffer, 1000.0, 48000.0, 1.0, phase);
            buffer.applyGain(0, 0, 480, c.left);
            buffer.applyGain(1, 0, 480, c.right);
            processor->processBlock(buffer, midi);
        }
        // A sine's peak and its RMS plus 3.01 dB both read its amplitude in dB.
        const float levels[] = {juce::Decibels::gainToDecibels(c.left),
                                juce::Decibels::gainToDecibels(c.right)};
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE(ch);
            EXPECT_NEAR(processor->inputPeakDb[ch].load(), levels[ch], 0.01);
            EXPECT_NEAR(processor->inputRmsDb[ch].load(), levels[ch], 0.05);
            EXPECT_NEAR(processor->outputPeakDb[ch].load(), levels[ch], 0.05);
            EXPECT_NEAR(processor->outputRmsDb[ch].load(), levels[ch], 0.05);
            EXPECT_NEAR(peakDb(buffer, ch), levels[ch], 0.05);
        }
    }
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

// A sample from the host that is not a number, infinite or absurdly loud (an
// upstream plug-in gone wrong) plays as silence or as +-1000 (+60 dBFS) would:
// through the chain and through the host's bypass alike, the output and the
// meters match a twin fed that instead, bit for bit, so nothing sticks in a
// filter, a model or a meter's running sum. The input gain is at its top, so
// that an unbounded sample would also overflow after it.
TEST(SignalChain, SamplesThatAreNotFiniteOrAbsurdlyLoudStickNowhere)
{
    struct BadSample
    {
        float value;
        float playedAs;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const BadSample cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                               {inf, 0.0f},
                               {-inf, 0.0f},
                               {FLT_MAX, 1000.0f},
                               {-FLT_MAX, -1000.0f}};
    constexpr int blockSize = 256, blocks = 200, badBlock = 4;
    const auto signal = noise(2, blockSize * blocks, 0.1f, 31);

    for (const double rate : {48000.0, 44100.0})
        for (const bool hostBypass : {false, true})
            for (const auto& bad : cases)
            {
                SCOPED_TRACE(juce::String(rate) + (hostBypass ? " Hz, host bypass, " : " Hz, ") +
                             juce::String(bad.value));
                auto hit = makePrepared(rate, blockSize);
                auto twin = makePrepared(rate, blockSize);
                for (auto* p : {hit.get(), twin.get()})
                {
                    setParameter(*p, ParameterIds::pedalBBypass, 0.0f);
                    setParameter(*p, ParameterIds::input, 24.0f);
                }

                juce::MidiBuffer midi;
                for (int block = 0; block < blocks; ++block)
                {
                    juce::AudioBuffer<float> a(2, blockSize), b(2, blockSize);
                    for (int c = 0; c < 2; ++c)
                    {
                        a.copyFrom(c, 0, signal, c, block * blockSize, blockSize);
                        b.copyFrom(c, 0, signal, c, block * blockSize, blockSize);
                    }
                    if (block == badBlock)
                        for (const auto& [channel, index] : {std::pair{0, 17}, std::pair{1, 200}})
                        {
                            a.setSample(channel, index, bad.value);
                            b.setSample(channel, index, bad.playedAs);
                        }
                    // The host bypasses the bad block and the next, then plays
                    // on: what the bypass delay still holds comes out of it.
                    const bool bypassed = hostBypass && block >= badBlock && block < badBlock + 2;
                    for (auto [p, buffer] : {std::pair{hit.get(), &a}, std::pair{twin.get(), &b}})
                        bypassed ? p->processBlockBypassed(*buffer, midi)
                                 : p->processBlock(*buffer, midi);

                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            ASSERT_TRUE(std::isfinite(a.getSample(c, i))) << block << " " << i;
                            ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << block << " " << i;
                        }
                }
                for (int c = 0; c < 2; ++c)
                {
                    EXPECT_GT(hit->inputRmsDb[c].load(), -40.0f);
                    EXPECT_EQ(hit->inputRmsDb[c].load(), twin->inputRmsDb[c].load());
                    EXPECT_EQ(hit->outputRmsDb[c].load(), twin->outputRmsDb[c].load());
                    EXPECT_EQ(hit->inputPeakDb[c].load(), twin->inputPeakDb[c].load());
                    EXPECT_EQ(hit->outputPeakDb[c].load(), twin->outputPeakDb[c].load());
                }
            }
}
