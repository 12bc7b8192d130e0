/*
 * Checks the level helpers the meters use. Peaks and RMS values become decibels with a -60 dB
 * floor, and decibels become gains. Meter peaks are raised atomically while another thread takes
 * them, an RMS window slides over the newest samples, and a delay line delays by its length. Each
 * case traces the expected number through the helper's rule.
 */
#include "DryDelayLine.h"
#include "LevelMeters.h"
#include "RmsWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace levels;

TEST(LevelMeters, PeakInDecibelsWithItsFloor)
{
    struct Case
    {
        std::vector<double> samples;
        float expected;
    };
    // -6.0206 is 20 log10 0.5; 2.0 gives +6.0206 because full scale is not clipped.
    const Case cases[] = {
        {{0.0, 0.5, -1.0}, 0.0f},
        {{0.25, -0.5}, -6.0206f},
        {{1e-13}, -60.0f},  // below 1e-12
        {{0.0005}, -60.0f}, // -66 dB is floored
        {{}, -60.0f},       // no samples
        {{2.0}, 6.0206f},   // over full scale
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(blockPeakDb(c.samples.data(), (int)c.samples.size()), c.expected, 1e-3);
        // The float overload must give the same readings as the double one.
        std::vector<float> single(c.samples.begin(), c.samples.end());
        EXPECT_NEAR(blockPeakDb(single.data(), (int)single.size()), c.expected, 1e-3);
    }
}

TEST(LevelMeters, RmsDisplayAddsThreeDbAndFullScaleSineReadsZero)
{
    // The 3.0103 dB added is 20 log10 sqrt(2), so a full-scale sine's RMS of sqrt(0.5) reads 0 dB.
    EXPECT_NEAR(rmsToDisplayDb(1.0f), 3.0103f, 1e-5);
    EXPECT_NEAR(rmsToDisplayDb((float)std::sqrt(0.5)), 0.0f, 1e-4);
    EXPECT_EQ(rmsToDisplayDb(0.0f), -60.0f);
    EXPECT_EQ(rmsToDisplayDb(1e-13f), -60.0f);
    EXPECT_EQ(rmsToDisplayDb(1e-4f), -60.0f); // -76.99 dB is floored
    EXPECT_EQ(rmsToDisplayDb(std::numeric_limits<float>::quiet_NaN()), -60.0f);
}

TEST(LevelMeters, DecibelsToGain)
{
    EXPECT_FLOAT_EQ(decibelsToGain(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(decibelsToGain(-24.0f), std::pow(10.0f, -1.2f));
    EXPECT_FLOAT_EQ(decibelsToGain(6.0f), std::pow(10.0f, 0.3f));
    // From -100 dB down the gain is exactly zero, while -99.99 dB still gives a small positive
    // gain.
    EXPECT_EQ(decibelsToGain(-100.0f), 0.0f);
    EXPECT_EQ(decibelsToGain(-150.0f), 0.0f);
    EXPECT_GT(decibelsToGain(-99.99f), 0.0f);
}

TEST(LevelMeters, StoreMaxOnlyRaisesAndIgnoresNaN)
{
    std::atomic<float> meter{-60.0f};
    storeMaxAtomic(meter, -20.0f);
    EXPECT_EQ(meter.load(), -20.0f);
    storeMaxAtomic(meter, -30.0f);
    EXPECT_EQ(meter.load(), -20.0f);
    // A NaN never replaces the stored value, because only a larger value is written.
    storeMaxAtomic(meter, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(meter.load(), -20.0f);
    storeMaxAtomic(meter, -5.0f);
    EXPECT_EQ(meter.load(), -5.0f);
}

// The editor takes the peak with an exchange while the audio thread raises
// it: no raise may be lost, so the largest value written after the last take
// is always what the last take or the meter itself shows.
TEST(LevelMeters, ConcurrentRaisesAreNeverLost)
{
    std::atomic<float> meter{-60.0f};
    std::atomic<bool> done{false};
    float largestTaken = -60.0f;
    std::thread reader(
        [&]
        {
            while (!done.load())
                largestTaken = std::max(largestTaken, meter.exchange(-60.0f));
        });
    // Values cycle from -59 to -10 dB, all below the final 0 dB raise, which must survive.
    for (int i = 0; i < 200000; ++i)
        storeMaxAtomic(meter, -59.0f + (float)(i % 50));
    storeMaxAtomic(meter, 0.0f);
    done.store(true);
    reader.join();
    // The 0 dB raise is either in something the reader took or still in the meter.
    EXPECT_EQ(std::max(largestTaken, meter.load()), 0.0f);
}

TEST(RmsWindow, SlidingWindowOfItsLength)
{
    RmsWindow window;
    const double one = 1.0;
    // With no length set, process returns 0, even when given a null pointer.
    EXPECT_EQ(window.process(&one, 1), 0.0f); // empty until sized
    EXPECT_EQ(window.process(static_cast<const double*>(nullptr), 4), 0.0f);

    window.resize(4);
    const double ones[] = {1.0, 1.0};
    // The window divides by its full length of 4, even before it is full: (1+1)/4 gives sqrt(0.5).
    EXPECT_FLOAT_EQ(window.process(ones, 2), std::sqrt(0.5f));
    const double zeros[] = {0.0, 0.0, 0.0};
    EXPECT_FLOAT_EQ(window.process(zeros, 2), std::sqrt(0.5f));  // window full: 1, 1, 0, 0
    EXPECT_FLOAT_EQ(window.process(zeros, 1), std::sqrt(0.25f)); // first 1 left the window
    EXPECT_FLOAT_EQ(window.process(zeros, 1), 0.0f);

    const float halves[] = {0.5f, -0.5f, 0.5f, -0.5f};
    // Each square is 0.25, so the mean is 0.25 and the root is 0.5.
    EXPECT_FLOAT_EQ(window.process(halves, 4), 0.5f);
}

TEST(DryDelayLine, DelaysByItsLengthAndPassesAtZero)
{
    DryDelayLine line;
    // At length zero the input passes through unchanged.
    EXPECT_EQ(line.process(0.7), 0.7);

    line.reset(3);
    std::vector<double> out;
    for (double x : {1.0, 2.0, 3.0, 4.0, 5.0})
        out.push_back(line.process(x));
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0, 0.0, 1.0, 2.0}));

    line.reset(100000);
    // reset clamps the length to the range 0 to capacity.
    EXPECT_EQ(line.length, DryDelayLine::capacity);
    line.reset(-5);
    EXPECT_EQ(line.length, 0);
}
