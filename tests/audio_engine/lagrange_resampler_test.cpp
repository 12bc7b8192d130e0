#include "LagrangeResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// The adapter's interpolator replaces JUCE's for speed only: at every ratio
// and in any split of the stream into calls it must give JUCE's samples
// exactly and read exactly as many inputs.
TEST(LagrangeResampler, MatchesJuceBitForBitInChunkedStreams)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_int_distribution<int> chunk(1, 300);
    std::vector<float> input(1 << 16);
    for (auto& x : input)
        x = sample(random);

    for (double ratio : {44100.0 / 48000.0, 48000.0 / 44100.0, 2.0, 0.5, 22050.0 / 48000.0,
                         192000.0 / 48000.0, 1.0, 0.9999})
    {
        SCOPED_TRACE(ratio);
        juce::LagrangeInterpolator reference;
        LagrangeResampler fast;
        reference.reset();
        // Smaller than the longest call, so calls also run in pieces.
        fast.prepare(128);
        std::size_t readReference = 0;
        std::size_t readFast = 0;
        std::vector<float> expected(300);
        std::vector<float> actual(300);
        for (int call = 0; call < 200; ++call)
        {
            const int n = chunk(random);
            if (readReference + static_cast<std::size_t>(n * ratio) + 8 > input.size())
                break;
            const int usedReference =
                reference.process(ratio, input.data() + readReference, expected.data(), n);
            const int usedFast = fast.process(ratio, input.data() + readFast, actual.data(), n);
            ASSERT_EQ(usedReference, usedFast);
            readReference += static_cast<std::size_t>(usedReference);
            readFast += static_cast<std::size_t>(usedFast);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(expected[i], actual[i]) << "call " << call << " sample " << i;
        }
    }
}
} // namespace
