#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace engine_test;

namespace
{
// Magnitude in dB of the biquad (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 +
// a2 z^-2) at a frequency.
double biquadGainDb(const double (&b)[3], const double (&a)[3], double frequency, double sampleRate)
{
    const auto z1 =
        std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * frequency / sampleRate);
    const auto z2 = z1 * z1;
    return 20.0 *
           std::log10(std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2)));
}

// The shelving filters of the audio EQ cookbook (bilinear transform, corner
// at f0 where the gain in dB is half the shelf's, slope set by Q), with A the
// square root of the shelf's linear gain.
double cookbookShelfDb(bool low, double f0, double q, double shelfDb, double frequency,
                       double sampleRate)
{
    const double A = std::pow(10.0, shelfDb / 40.0);
    const double w0 = 2.0 * juce::MathConstants<double>::pi * f0 / sampleRate;
    const double cosW = std::cos(w0), twoSqrtAAlpha = 2.0 * std::sqrt(A) * std::sin(w0) / (2.0 * q);
    const double s = low ? 1.0 : -1.0; // the high shelf mirrors the signs of the cos terms
    const double b[] = {A * ((A + 1) - s * (A - 1) * cosW + twoSqrtAAlpha),
                        s * 2.0 * A * ((A - 1) - s * (A + 1) * cosW),
                        A * ((A + 1) - s * (A - 1) * cosW - twoSqrtAAlpha)};
    const double a[] = {(A + 1) + s * (A - 1) * cosW + twoSqrtAAlpha,
                        -s * 2.0 * ((A - 1) + s * (A + 1) * cosW),
                        (A + 1) + s * (A - 1) * cosW - twoSqrtAAlpha};
    return biquadGainDb(b, a, frequency, sampleRate);
}

// Gain of one TightBiquad at a frequency, measured on a long sine.
double tightGainDb(double sampleRate, double cutoff, double frequency)
{
    TightBiquad filter;
    filter.setHighPass(sampleRate, cutoff, 0.7071f);
    const int settle = (int)(3.0 * sampleRate / frequency) + 2000;
    const int measure = (int)(20.0 * sampleRate / frequency);
    std::vector<double> samples((size_t)(settle + measure));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            std::sin(2.0 * juce::MathConstants<double>::pi * frequency * (double)i / sampleRate);
    const auto input = samples;
    filter.process(samples, (int)samples.size());
    double inEnergy = 0.0, outEnergy = 0.0;
    for (size_t i = (size_t)settle; i < samples.size(); ++i)
    {
        inEnergy += input[i] * input[i];
        outEnergy += samples[i] * samples[i];
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
}
} // namespace

TEST(TightFilter, HighPassIsThreeDbDownAtItsCutoffWithItsLimits)
{
    struct Case
    {
        const char* what;
        double sampleRate, cutoff, probe, expectedDb;
    };
    const Case cases[] = {
        {"300 Hz", 44100.0, 300.0, 300.0, -3.01},
        {"one octave below 300 Hz", 44100.0, 300.0, 150.0, -12.3},
        {"tight 0 is a 1 Hz high-pass", 44100.0, 0.0, 1.0, -3.01},
        {"600 Hz", 48000.0, 600.0, 600.0, -3.01},
        {"cutoff pulled to 0.45 x rate", 1000.0, 600.0, 450.0, -3.01},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(tightGainDb(c.sampleRate, c.cutoff, c.probe), c.expectedDb, 0.1);
    }

    TightBiquad untouched;
    untouched.setHighPass(0.0, 300.0, 0.7071);
    EXPECT_EQ(untouched.b0, 1.0); // no rate: stays pass-through
}

TEST(ChainFilters, TightParameterSetsTheHighPassOfTheChain)
{
    auto processor = makeFilterProbe(44100.0);
    setParameter(*processor, ParameterIds::tight, 0.3f);
    EXPECT_NEAR(chainGainDb(*processor, 300.0, 44100.0), -3.01, 0.1);
    EXPECT_NEAR(chainGainDb(*processor, 5000.0, 44100.0), 0.0, 0.05);
}

TEST(ChainFilters, ToneTiltsTheShelvesBySixDb)
{
    struct Case
    {
        float tone;
        double frequency, expectedDb;
    };
    // The output high-pass takes 0.05 dB at 60 Hz.
    const Case cases[] = {{100.0f, 60.0, -6.0},     {100.0f, 16000.0, 6.0}, {-100.0f, 60.0, 6.0},
                          {-100.0f, 16000.0, -6.0}, {0.0f, 60.0, 0.0},      {0.0f, 16000.0, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.tone) + " % at " + juce::String(c.frequency) + " Hz");
        auto processor = makeFilterProbe(48000.0);
        setParameter(*processor, ParameterIds::tone, c.tone);
        EXPECT_NEAR(chainGainDb(*processor, c.frequency, 48000.0), c.expectedDb, 0.3);
    }
}

// Measured across both shelves' transition bands, where the response depends
// on where the corners sit and not only on the shelf gains: tone t % is a
// low shelf of -0.06 t dB at 500 Hz and a high shelf of +0.06 t dB at
// 2000 Hz, both with Q 0.7071.
TEST(ChainFilters, ToneShelvesHoldTheirCornerFrequencies)
{
    struct Case
    {
        double sampleRate;
        float tone;
    };
    const Case cases[] = {{44100.0, 100.0f}, {96000.0, -100.0f}, {48000.0, 50.0f}};
    const double q = (double)0.7071f;
    for (const auto& c : cases)
    {
        auto processor = makeFilterProbe(c.sampleRate);
        setParameter(*processor, ParameterIds::tone, c.tone);
        const double tilt = 0.06 * c.tone;
        for (double f : {250.0, 354.0, 500.0, 707.0, 1000.0, 1414.0, 2000.0, 2828.0, 4000.0})
        {
            SCOPED_TRACE(juce::String(c.tone) + " % at " + juce::String(f) + " Hz, " +
                         juce::String(c.sampleRate) + " Hz");
            const double expected = cookbookShelfDb(true, 500.0, q, -tilt, f, c.sampleRate) +
                                    cookbookShelfDb(false, 2000.0, q, tilt, f, c.sampleRate);
            EXPECT_NEAR(chainGainDb(*processor, f, c.sampleRate), expected, 0.03);
        }
    }
}

TEST(ChainFilters, MidPeakHasItsGainAtCentreAndItsQAsBandwidth)
{
    struct Case
    {
        float mid, shape;
        double expectedQ;
    };
    // A shape outside 0.35 .. 4 is clamped; the parameter range already stops
    // it there, so this checks the 4.0 edge.
    const Case cases[] = {{8.0f, 1.0f, 1.0}, {8.0f, 4.0f, 4.0}, {-8.0f, 0.5f, 0.5}};
    const double sampleRate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.mid) + " dB, Q " + juce::String(c.shape));
        auto processor = makeFilterProbe(sampleRate);
        setParameter(*processor, ParameterIds::mid, c.mid);
        setParameter(*processor, ParameterIds::shape, c.shape);
        EXPECT_NEAR(chainGainDb(*processor, 850.0, sampleRate, 0.1, 0.1), c.mid, 0.1);

        // The band edges, where the gain in dB is half the peak's: for this
        // peak filter f0 / (f2 - f1) is its Q.
        const double halfDb = c.mid / 2.0;
        auto edge = [&](double lo, double hi)
        {
            const bool risingTowardsCentre = lo < 850.0;
            for (int i = 0; i < 18; ++i)
            {
                const double f = std::sqrt(lo * hi);
                const double g = std::abs(chainGainDb(*processor, f, sampleRate, 0.08, 0.08));
                const bool inside = g > std::abs(halfDb);
                if (inside == risingTowardsCentre)
                    hi = f;
                else
                    lo = f;
            }
            return std::sqrt(lo * hi);
        };
        const double f1 = edge(50.0, 850.0);
        const double f2 = edge(850.0, 15000.0);
        EXPECT_NEAR(850.0 / (f2 - f1), c.expectedQ, c.expectedQ * 0.06);
    }
}

TEST(ChainFilters, OutputHighPassIsThreeDbDownAt20Hz)
{
    auto processor = makeFilterProbe(44100.0);
    EXPECT_NEAR(chainGainDb(*processor, 20.0, 44100.0, 1.0, 1.0), -3.01, 0.15);
    EXPECT_NEAR(chainGainDb(*processor, 10.0, 44100.0, 1.0, 2.0), -12.3, 0.3);
}

TEST(ChainFilters, InputAndOutputGainsInDecibels)
{
    auto processor = makeFilterProbe(48000.0);
    setParameter(*processor, ParameterIds::input, -24.0f);
    setParameter(*processor, ParameterIds::output, 12.0f);
    EXPECT_NEAR(chainGainDb(*processor, 1000.0, 48000.0), -12.0, 0.05);
}
