#include "NoiseGate.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace dsp::noise_gate;

namespace
{
constexpr double rate = 48000.0;

// The settings the processor gives the gate on every block.
GateSettings processorSettings(double thresholdDb = -70.0)
{
    GateSettings s;
    s.followerTime = 0.01;
    s.thresholdDb = thresholdDb;
    s.ratio = 0.1;
    s.openTime = 0.005;
    s.holdTime = 0.01;
    s.closeTime = 0.05;
    return s;
}

// Runs the trigger over channel signals and returns its reduction rows.
std::vector<std::vector<double>> run(Trigger& trigger, std::vector<std::vector<double>>& signal)
{
    std::vector<double*> pointers;
    for (auto& channel : signal)
        pointers.push_back(channel.data());
    trigger.process(pointers.data(), signal.size(), signal.front().size());
    return trigger.getReductionDb();
}

std::vector<std::vector<double>> constant(size_t channels, size_t frames, double value)
{
    return std::vector<std::vector<double>>(channels, std::vector<double>(frames, value));
}

std::string errorOf(Gain& gain, std::vector<std::vector<double>>& signal, size_t channels,
                    size_t frames)
{
    std::vector<double*> pointers;
    for (auto& channel : signal)
        pointers.push_back(channel.data());
    try
    {
        gain.process(pointers.data(), channels, frames);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST(NoiseGate, ReductionFollowsTheQuadraticLawBelowTheThreshold)
{
    struct Case
    {
        double levelDb, expectedReduction;
    };
    // ratio 0.1: 1 dB below gives -0.1 dB, 10 dB below -10 dB, 20 dB below -40 dB.
    const Case cases[] = {{-41.0, -0.1}, {-50.0, -10.0}, {-60.0, -40.0}, {-30.0, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.levelDb);
        Trigger trigger;
        trigger.setSettings(processorSettings(-40.0));
        trigger.setSampleRate(rate);
        // A constant signal of amplitude a has power a^2, a level of 20 log10 a.
        auto signal = constant(1, 48000, std::pow(10.0, c.levelDb / 20.0));
        const auto rows = run(trigger, signal);
        EXPECT_NEAR(rows[0].back(), c.expectedReduction, 1e-6);
    }
}

TEST(NoiseGate, MaximumReductionOnSilenceAndAfterAChannelChange)
{
    Trigger trigger;
    trigger.setSettings(processorSettings(-70.0));
    trigger.setSampleRate(rate);
    EXPECT_DOUBLE_EQ(trigger.maximumReductionDb(), -250.0);

    auto silence = constant(2, 4800, 0.0);
    auto rows = run(trigger, silence);
    for (const auto& row : rows)
        for (double r : row)
            ASSERT_EQ(r, -250.0); // starts closed and never goes below

    // Loud input first opens at the rate limit: 250 dB / 5 ms per second.
    auto loud = constant(2, 2, 0.5);
    rows = run(trigger, loud);
    const double maxOpenStep = 250.0 / 0.005 / rate;
    EXPECT_NEAR(rows[0][0] - (-250.0), maxOpenStep, 1e-9);
    EXPECT_NEAR(rows[0][1] - rows[0][0], maxOpenStep, 1e-9);
}

TEST(NoiseGate, ThresholdAtOrBelowMinus120PassesEverything)
{
    Trigger trigger;
    trigger.setSettings(processorSettings(-120.0));
    trigger.setSampleRate(rate);
    Gain gain;
    trigger.addListener(&gain);
    std::vector<std::vector<double>> signal = {{0.0, 1e-9, -0.3, 0.0}};
    std::vector<double*> pointers{signal[0].data()};
    trigger.process(pointers.data(), 1, 4);
    double** out = gain.process(pointers.data(), 1, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(out[0][k], signal[0][k]);
}

TEST(NoiseGate, OpeningChannelReachesExactlyZeroDb)
{
    Trigger trigger;
    trigger.setSettings(processorSettings(-70.0));
    trigger.setSampleRate(rate);
    auto loud = constant(1, 960, 0.5); // 20 ms
    const auto rows = run(trigger, loud);
    // 250 dB at the rate limit takes 5 ms; the halving tail a few samples more.
    const auto firstZero = std::find(rows[0].begin(), rows[0].end(), 0.0) - rows[0].begin();
    EXPECT_GT(firstZero, 230);
    EXPECT_LT(firstZero, 260);
    for (size_t k = (size_t)firstZero; k < rows[0].size(); ++k)
        ASSERT_EQ(rows[0][k], 0.0);
}

// The hold keeps an open channel at 0 dB for holdTime after its level drops
// below the threshold: the gate starts closing holdTime later with a longer
// hold.
TEST(NoiseGate, HoldDelaysClosingByTheHoldTime)
{
    auto samplesUntilClosing = [](double holdTime)
    {
        Trigger trigger;
        auto settings = processorSettings(-40.0);
        settings.holdTime = holdTime;
        trigger.setSettings(settings);
        trigger.setSampleRate(rate);
        auto loud = constant(1, 4800, 0.5);
        run(trigger, loud);
        auto silence = constant(1, 9600, 0.0);
        const auto rows = run(trigger, silence);
        return std::find_if(rows[0].begin(), rows[0].end(), [](double r) { return r < 0.0; }) -
               rows[0].begin();
    };
    const auto shortHold = samplesUntilClosing(0.0001);
    const auto longHold = samplesUntilClosing(0.05);
    EXPECT_NEAR((double)(longHold - shortHold), 0.05 * rate - 0.0001 * rate, 2.0);
}

TEST(NoiseGate, TriggerPassesItsInputBitForBit)
{
    Trigger trigger;
    trigger.setSettings(processorSettings());
    trigger.setSampleRate(rate);
    std::vector<double> a = {0.1, -1e300, 3.5e-310, 0.0}, b = {1.0, 2.0, -3.0, 4.0};
    double* pointers[] = {a.data(), b.data()};
    double** out = trigger.process(pointers, 2, 4);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(std::memcmp(&out[0][k], &a[(size_t)k], sizeof(double)), 0);
        EXPECT_EQ(out[1][k], b[(size_t)k]);
    }
}

TEST(NoiseGate, GainAppliesTheReductionAsAPowerRatio)
{
    Gain gain;
    gain.setReductionDb({{-10.0, 0.0, -20.0}});
    std::vector<double> x = {1.0, 0.5, -2.0};
    double* pointers[] = {x.data()};
    double** out = gain.process(pointers, 1, 3);
    EXPECT_DOUBLE_EQ(out[0][0], 0.1);
    EXPECT_DOUBLE_EQ(out[0][1], 0.5);
    EXPECT_DOUBLE_EQ(out[0][2], -0.02);
    EXPECT_DOUBLE_EQ(dbToPower(-10.0), 0.1);
    EXPECT_DOUBLE_EQ(powerToDb(100.0), 20.0);
}

TEST(NoiseGate, GainErrorsNameTheMismatch)
{
    struct Case
    {
        std::vector<std::vector<double>> rows;
        size_t channels, frames;
        const char* message;
    };
    const Case cases[] = {
        {{{0.0}, {0.0}},
         1,
         1,
         "Gain module expected to operate on 2channels, but 1 were provided."},
        {{}, 0, 16, "No channels expected by gain module, yet 16 were provided?"},
        {{std::vector<double>(8)},
         1,
         16,
         "Gain module expected to operate on 8frames, but 16 were provided."},
        {{std::vector<double>(16), std::vector<double>(4)},
         2,
         16,
         "Gain module expected to operate on 4frames, but 16 were provided."},
        {{std::vector<double>()}, 1, 0, "Output buffer not allocated!"},
        {{}, 0, 0, "Output pointers not allocated!"},
    };
    for (const auto& c : cases)
    {
        Gain gain;
        gain.setReductionDb(c.rows);
        auto signal = constant(std::max<size_t>(c.channels, 1), std::max<size_t>(c.frames, 1), 1.0);
        EXPECT_EQ(errorOf(gain, signal, c.channels, c.frames), c.message);
    }
}

TEST(NoiseGate, PointerArrayCannotBeAllocatedTwice)
{
    struct Probe : dsp::DSP
    {
        double** process(double**, size_t, size_t) override { return nullptr; }
        void allocateTwice()
        {
            allocateOutputPointers(2);
            allocateOutputPointers(2);
        }
    } probe;
    try
    {
        probe.allocateTwice();
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Tried to re-allocate over non-null mOutputPointers");
    }
}

TEST(NoiseGate, ChannelCountChangeClosesEveryChannelButFrameChangeKeepsState)
{
    Trigger trigger;
    trigger.setSettings(processorSettings(-70.0));
    trigger.setSampleRate(rate);
    auto loud = constant(2, 960, 0.5);
    EXPECT_EQ(run(trigger, loud)[0].back(), 0.0);

    auto shorter = constant(2, 10, 0.5);
    EXPECT_EQ(run(trigger, shorter)[1].front(), 0.0); // frames changed: still open

    auto mono = constant(1, 10, 0.5);
    EXPECT_LT(run(trigger, mono)[0].front(), -240.0); // closed again
    auto stereo = constant(2, 10, 0.5);
    const auto rows = run(trigger, stereo);
    EXPECT_LT(rows[0].front(), -240.0);
    EXPECT_LT(rows[1].front(), -240.0);
}

// A block of fewer channels than the gate is sized for runs just those: the
// channel it leaves out carries on afterwards exactly as if the block had
// not happened, the one it runs as if its own signal had gone on unbroken,
// and the gain applies the rows of the channels it is handed.
TEST(NoiseGate, NarrowerBlockRunsItsChannelsAndLeavesTheOthersAlone)
{
    auto makeTrigger = []
    {
        auto trigger = std::make_unique<Trigger>();
        trigger->setSettings(processorSettings(-40.0));
        trigger->setSampleRate(rate);
        return trigger;
    };
    auto narrowed = makeTrigger(), stereoOnly = makeTrigger(), monoOnly = makeTrigger();

    // Channel 0 opens and stays open; channel 1 opens and, once quiet,
    // starts closing, so its state moves from block to block.
    auto opening = constant(2, 960, 0.5);
    run(*narrowed, opening);
    run(*stereoOnly, opening);
    auto firstChannel = constant(1, 960, 0.5);
    run(*monoOnly, firstChannel);

    auto mono = constant(1, 480, 0.5);
    std::vector<double*> monoPointers{mono[0].data()};
    narrowed->processFirstChannels(monoPointers.data(), 1, 480);
    const auto monoRows = narrowed->getReductionDb();
    ASSERT_EQ(monoRows.size(), 2u); // still sized for two
    EXPECT_EQ(monoRows[0], run(*monoOnly, mono)[0]);

    // 200 ms: the follower takes about 110 ms to fall below the threshold,
    // the hold 10 ms more.
    std::vector<std::vector<double>> closing = {std::vector<double>(9600, 0.5),
                                                std::vector<double>(9600, 0.001)};
    auto closingCopy = closing;
    std::vector<double*> pointers{closing[0].data(), closing[1].data()};
    narrowed->processFirstChannels(pointers.data(), 2, 9600);
    const auto rows = narrowed->getReductionDb();
    const auto expected = run(*stereoOnly, closingCopy);
    EXPECT_EQ(rows[1], expected[1]);
    EXPECT_LT(rows[1].back(), 0.0); // it did start closing
    EXPECT_EQ(rows[0], std::vector<double>(9600, 0.0));

    Gain gain;
    gain.prepareBuffers(2, 3);
    gain.setReductionDb({{-10.0, 0.0, -20.0}, {0.0, 0.0, 0.0}});
    std::vector<double> x = {1.0, 0.5, -2.0};
    double* single[] = {x.data()};
    double** out = gain.processFirstChannels(single, 1, 3);
    EXPECT_EQ(std::vector<double>(out[0], out[0] + 3), (std::vector<double>{0.1, 0.5, -0.02}));
}

// The gate as the processor runs it: threshold from the parameter, ratio 0.1,
// power follower with a 10 ms half-life, 10 ms hold. The rest of the chain
// is flat (pedals bypassed, flat tone).
namespace
{
// Amplitude of a sine whose mean power, as the gate's follower sees it, is
// levelDb.
double sineAmplitudeForLevel(double levelDb)
{
    return std::sqrt(2.0 * std::pow(10.0, levelDb / 10.0));
}

std::unique_ptr<ThornvelleAudioProcessor> makeGateProbe(bool gateOn, float thresholdDb)
{
    auto processor = engine_test::makeFilterProbe(rate);
    engine_test::setParameter(*processor, ParameterIds::gateActive, gateOn ? 1.0f : 0.0f);
    engine_test::setParameter(*processor, ParameterIds::gateThreshold, thresholdDb);
    return processor;
}

// A 2 kHz sine at the gate level levelDb, samples [start, start + n) of it.
juce::AudioBuffer<float> gateTone(double levelDb, int64_t start, int n)
{
    juce::AudioBuffer<float> buffer(2, n);
    engine_test::fillSine(buffer, 2000.0, rate, sineAmplitudeForLevel(levelDb), start);
    return buffer;
}

juce::AudioBuffer<float> process(ThornvelleAudioProcessor& processor,
                                 juce::AudioBuffer<float> buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    return buffer;
}
} // namespace

// Below the threshold the reduction is ratio x (dB below)^2, applied as a
// power ratio to the samples: twice as many dB on the output. At or above it
// the gate opens fully, so the threshold parameter sets where it acts.
TEST(ProcessorGate, AttenuatesByTheRatioBelowTheThresholdItIsGiven)
{
    struct Case
    {
        float thresholdDb;
        double levelDb, expectedGainDb;
    };
    const Case cases[] = {
        {-40.0f, -30.0, 0.0},   // above
        {-40.0f, -43.0, -1.8},  // 3 dB below: -0.9 dB of reduction
        {-40.0f, -46.0, -7.2},  // 6 dB below: -3.6 dB
        {-40.0f, -50.0, -20.0}, // 10 dB below: -10 dB
        {-20.0f, -26.0, -7.2},  // the same distance below a higher threshold
        {-60.0f, -46.0, 0.0},   // the same tone above a lower threshold
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.levelDb) + " dB against " + juce::String(c.thresholdDb));
        auto processor = makeGateProbe(true, c.thresholdDb);
        EXPECT_NEAR(engine_test::chainGainDb(*processor, 2000.0, rate, 0.3, 0.2,
                                             sineAmplitudeForLevel(c.levelDb)),
                    c.expectedGainDb, 0.1);
    }
}

// After a drop below the threshold the follower's power decays with its
// half-life until it crosses the threshold; the open gate then holds for
// 10 ms before it starts closing. The outputs are compared with the same
// chain ungated; differences far above the output filters' rounding mark a
// reduction.
TEST(ProcessorGate, StartsClosingOneHoldTimeAfterTheLevelFallsBelowTheThreshold)
{
    const float threshold = -20.0f;
    const double loudDb = threshold + 3.0, quietDb = threshold - 20.0;
    auto gated = makeGateProbe(true, threshold);
    auto plain = makeGateProbe(false, threshold);

    const int block = 480, dropAt = 30 * block;
    std::vector<float> difference;
    for (int start = 0; start < dropAt + 20 * block; start += block)
    {
        const auto input = gateTone(start < dropAt ? loudDb : quietDb, start, block);
        const auto a = process(*gated, input), b = process(*plain, input);
        for (int i = 0; i < block; ++i)
            difference.push_back(std::abs(a.getSample(0, i) - b.getSample(0, i)));
    }

    // Open well before the drop: the gate leaves the signal alone (once the
    // output high-pass has forgotten the opening at the start).
    const auto loudLimit = (float)(0.01 * sineAmplitudeForLevel(loudDb));
    for (int i = 20 * block; i < dropAt; ++i)
        ASSERT_LT(difference[(size_t)i], loudLimit) << i;

    // Power after the drop: quiet + (loud - quiet) b^k, b = 0.5^(1 / (fs 10 ms)).
    const double b = std::pow(0.5, 1.0 / (rate * 0.01));
    const double loud = std::pow(10.0, loudDb / 10.0), quiet = std::pow(10.0, quietDb / 10.0);
    const double crossing =
        std::log((std::pow(10.0, threshold / 10.0) - quiet) / (loud - quiet)) / std::log(b);
    const double expectedStart = crossing + 0.01 * rate;

    // The first closing steps take the quiet tone down by 0.4 dB of power
    // ratio per sample, so 5 % of its amplitude is passed within a few.
    const auto quietLimit = (float)(0.05 * sineAmplitudeForLevel(quietDb));
    const auto firstReduced = std::find_if(difference.begin() + dropAt, difference.end(),
                                           [&](float d) { return d > quietLimit; });
    ASSERT_NE(firstReduced, difference.end());
    EXPECT_NEAR((double)(firstReduced - difference.begin() - dropAt), expectedStart, 0.0005 * rate);
}

// Switched off, the gate is not run at all: its state stays as it was and it
// resumes from there (here: open) when it is switched on again.
TEST(ProcessorGate, SwitchedOffLeavesTheGateStateAlone)
{
    const float threshold = -20.0f;
    const double loudDb = threshold + 3.0, quietDb = threshold - 20.0;
    auto gated = makeGateProbe(true, threshold);
    auto plain = makeGateProbe(false, threshold);
    const int block = 480;
    int64_t position = 0;
    auto step = [&](double levelDb)
    {
        const auto input = gateTone(levelDb, position, block);
        position += block;
        return std::make_pair(process(*gated, input), process(*plain, input));
    };
    auto largestDifference =
        [](const std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>>& out, int n)
    {
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                largest = std::max(
                    largest, std::abs(out.first.getSample(c, i) - out.second.getSample(c, i)));
        return largest;
    };

    for (int i = 0; i < 30; ++i) // open on a loud tone, long enough for the
        step(loudDb);            // output high-pass to forget the opening
    const auto openRows = engine_test::Access::gateTrigger(*gated).getReductionDb();

    engine_test::setParameter(*gated, ParameterIds::gateActive, 0.0f);
    // Far above the output filters' rounding, far below a closing gate's effect.
    const auto limit = (float)(0.05 * sineAmplitudeForLevel(quietDb));
    for (int i = 0; i < 50; ++i) // a quiet stretch that would close a running gate
        EXPECT_LT(largestDifference(step(quietDb), block), limit);
    EXPECT_EQ(engine_test::Access::gateTrigger(*gated).getReductionDb(), openRows);

    engine_test::setParameter(*gated, ParameterIds::gateActive, 1.0f);
    EXPECT_LT(largestDifference(step(quietDb), block), limit); // still open
    std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>> last;
    for (int i = 0; i < 20; ++i)
        last = step(quietDb);
    // ... until its hold runs out and it closes on the quiet tone.
    EXPECT_LT(last.first.getMagnitude(0, 0, block), 0.01f * last.second.getMagnitude(0, 0, block));
}
