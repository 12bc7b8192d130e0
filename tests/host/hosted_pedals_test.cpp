// The built VST3 loaded the way a DAW loads it (JUCE's own VST3 hosting):
// the latency it reports, both pedals changing the sound, bypass passing the
// delayed dry signal, and a saved state bringing back the same profiles in a
// fresh instance.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using host_test::HostedPlugin;

constexpr int blockSize = 128;
constexpr int numProfiles = 20;

class HostedPedals : public ::testing::Test
{
protected:
    // A fresh instance, not yet prepared.
    static std::unique_ptr<HostedPlugin> load(double rate)
    {
        auto hosted = std::make_unique<HostedPlugin>(rate, blockSize);
        if (!hosted->isLoaded())
        {
            ADD_FAILURE() << "could not load the plug-in: " << hosted->loadError();
            return nullptr;
        }
        return hosted;
    }

    static void prepare(HostedPlugin& hosted, double rate)
    {
        hosted.prepare(rate, blockSize);
        HostedPlugin::pumpMessages(100);
    }

    // The plug-in announces a latency change through the host's message
    // thread, as it would in a DAW: let the host handle what is queued.
    static int latencyOnceSettled(HostedPlugin& hosted, int expected)
    {
        for (int i = 0; i < 100 && hosted.plugin().getLatencySamples() != expected; ++i)
            HostedPlugin::pumpMessages(20);
        return hosted.plugin().getLatencySamples();
    }

    // Sets a parameter by its name: a profile by its index, a switch by 0/1.
    // The host sees the plug-in's parameters as normalised values only.
    static void set(HostedPlugin& hosted, const juce::String& name, float value)
    {
        const bool isProfile = name.startsWith("Pedal ");
        const float normalised = isProfile ? value / (float)(numProfiles - 1) : value;
        if (auto* parameter = hosted.parameterNamed(name))
            parameter->setValueNotifyingHost(normalised);
        else
            ADD_FAILURE() << "no parameter named " << name;
    }

    // The same signal on both channels through the plug-in; the left output.
    static std::vector<float> render(HostedPlugin& hosted, const std::vector<float>& input)
    {
        juce::AudioBuffer<float> buffer(2, (int)input.size());
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data(), (int)input.size());
        const auto output = hosted.process(buffer, blockSize);
        return {output.getReadPointer(0), output.getReadPointer(0) + output.getNumSamples()};
    }

    static std::vector<float> guitarLike(double rate, size_t length, double pitch = 110.0)
    {
        std::vector<float> signal(length);
        for (size_t i = 0; i < length; ++i)
        {
            const double t = (double)(i % (size_t)(rate * 0.5)) / rate;
            double x = 0.0;
            for (int h = 1; h <= 4; ++h)
                x += std::sin(2.0 * 3.14159265358979 * pitch * h * t) / h;
            signal[i] = (float)(0.4 * x * std::exp(-3.0 * t));
        }
        return signal;
    }

    static double relativeDifference(const std::vector<float>& a, const std::vector<float>& b,
                                     size_t from)
    {
        double diff = 0.0, ref = 0.0;
        for (size_t i = from; i < a.size(); ++i)
        {
            diff += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
            ref += double(b[i]) * b[i];
        }
        return std::sqrt(diff / ref);
    }

    static double correlationAt(const std::vector<float>& in, const std::vector<float>& out,
                                size_t from, int lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i < out.size(); ++i)
        {
            const double x = in[i - (size_t)lag], y = out[i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xy / std::sqrt(xx * yy);
    }

    static int bestLag(const std::vector<float>& in, const std::vector<float>& out, size_t from)
    {
        int best = 0;
        for (int lag = 1; lag < 200; ++lag)
            if (correlationAt(in, out, from, lag) > correlationAt(in, out, from, best))
                best = lag;
        return best;
    }

    // All twenty model files are compiled in only once they are all in the
    // tree; before that the hosted plug-in has nothing to play.
    static bool profilesEmbedded()
    {
        const char* names[] = {"BOOST", "CLSSC", "DRIVE", "DUEL",  "FATTY", "FULL", "GLASS",
                               "GNAR",  "GRAY",  "GREEN", "HAMRD", "KENT",  "LINE", "LOVE",
                               "MOD",   "PREC",  "PUSH",  "SCREM", "SING",  "SPARK"};
        const auto resources = juce::File(QB_SOURCE_DIR).getChildFile("resources");
        for (const char* name : names)
            if (!resources.getChildFile(juce::String(name) + ".json").existsAsFile())
                return false;
        return true;
    }
};
} // namespace

TEST_F(HostedPedals, ReportsTwiceTheAdapterLatencyToTheHost)
{
    struct Case
    {
        double rate;
        int latency;
    };
    for (const Case c : {Case{44100.0, 38}, Case{48000.0, 0}, Case{96000.0, 84}})
    {
        auto instance = load(c.rate);
        ASSERT_NE(instance, nullptr);
        prepare(*instance, c.rate);
        EXPECT_EQ(latencyOnceSettled(*instance, c.latency), c.latency) << c.rate << " Hz";
        instance->release();
    }
}

TEST_F(HostedPedals, BothPedalsShapeTheSoundAndBypassPassesTheDelayedDrySignal)
{
    const double rate = 44100.0;
    const auto input = guitarLike(rate, 44100, 880.0);
    const size_t settle = 4096;

    auto renderWith = [&](bool aOn, bool bOn)
    {
        auto instance = load(rate);
        if (instance == nullptr)
            return std::vector<float>(input.size(), 0.0f);
        set(*instance, "Gate On", 0.0f);
        set(*instance, "A Bypass", aOn ? 0.0f : 1.0f);
        set(*instance, "B Bypass", bOn ? 0.0f : 1.0f);
        prepare(*instance, rate);
        return render(*instance, input);
    };

    // Bypassed: the input, delayed by both pedals' dry delays (2 x 19
    // samples); at 880 Hz and above the chain's 1 Hz and 20 Hz high-passes
    // shift its phase by a small fraction of a sample.
    const auto bypassed = renderWith(false, false);
    EXPECT_EQ(bestLag(input, bypassed, settle), 38);
    EXPECT_GT(correlationAt(input, bypassed, settle, 38), 0.995);

    if (!profilesEmbedded())
        GTEST_SKIP() << "the profiles are not compiled into this build";

    const auto pedalA = renderWith(true, false);
    const auto pedalB = renderWith(false, true);
    const auto both = renderWith(true, true);
    EXPECT_GT(relativeDifference(pedalA, bypassed, settle), 0.05);
    EXPECT_GT(relativeDifference(pedalB, bypassed, settle), 0.05);
    EXPECT_GT(relativeDifference(both, pedalA, settle), 0.05);
    for (const auto* out : {&pedalA, &pedalB, &both})
        for (float x : *out)
            ASSERT_TRUE(std::isfinite(x));
}

TEST_F(HostedPedals, ASavedStateBringsBackTheSameProfilesInAFreshInstance)
{
    if (!profilesEmbedded())
        GTEST_SKIP() << "the profiles are not compiled into this build";

    const double rate = 48000.0;
    const auto input = guitarLike(rate, 24000);

    auto original = load(rate);
    ASSERT_NE(original, nullptr);
    set(*original, "Pedal A", 5.0f);
    set(*original, "Pedal B", 12.0f);
    set(*original, "B Bypass", 0.0f);
    set(*original, "Gate On", 0.0f);
    // The host hands parameter changes to the plug-in with the audio, and the
    // loader builds the new profiles meanwhile.
    prepare(*original, rate);
    render(*original, guitarLike(rate, 48000));
    HostedPlugin::pumpMessages(200);
    const auto state = original->getState();
    original->release(); // then a clean start, with the profiles built at once
    prepare(*original, rate);
    const auto expected = render(*original, input);

    auto restored = load(rate);
    restored->setState(state);
    prepare(*restored, rate);
    EXPECT_EQ(render(*restored, input), expected);

    // The profiles matter: the defaults sound different.
    auto defaults = load(rate);
    set(*defaults, "B Bypass", 0.0f);
    set(*defaults, "Gate On", 0.0f);
    prepare(*defaults, rate);
    EXPECT_GT(relativeDifference(render(*defaults, input), expected, 4096), 0.01);
}
