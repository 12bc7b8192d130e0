/*
 * Tests how the processor loads models for its two pedals. prepareToPlay loads both pedals and
 * reports twice the adapter latency. Profile changes made later are built away from the caller and
 * swapped in, with the last request winning. Requests made while unprepared wait for the next
 * prepare, failed builds leave the delayed dry signal, and out-of-range profiles are clamped. A
 * last test checks shrinkSlimmableModel on a slimmable model, a plain model and a null pointer.
 */
#include "pedal_test_support.h"

#include "ModelRateResampler.h"
#include "core/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pedal_test;

namespace
{
class PedalLoader : public ::testing::Test
{
protected:
    // Constructed before each test body and destroyed after it, so every test of this fixture runs
    // with the test model files installed.
    TestModelFiles::Installed files;
};

// Index of the largest absolute sample.
size_t peakIndex(const std::vector<float>& x)
{
    // On ties std::max_element keeps the first largest sample; an empty vector gives end minus
    // begin, so 0.
    return static_cast<size_t>(std::max_element(x.begin(), x.end(),
                                                [](float a, float b)
                                                { return std::abs(a) < std::abs(b); }) -
                               x.begin());
}
} // namespace

TEST_F(PedalLoader, PrepareLoadsBothPedalsAndCompensatesTheAdapterLatency)
{
    struct Case
    {
        double rate;
        int adapterLatency;
    };
    // 48 kHz is the only rate expecting no adapter latency; the others grow with the rate, 19 at
    // 44.1 kHz up to 82 at 192 kHz.
    for (const Case c : {Case{44100.0, 19}, Case{48000.0, 0}, Case{88200.0, 39}, Case{96000.0, 42},
                         Case{192000.0, 82}})
    {
        auto processor = makeProcessor();
        setParameter(*processor, ParameterIds::gateActive, 0.0f);
        processor->prepareToPlay(c.rate, 256);

        EXPECT_EQ(processor->getLoadedProfile(0), 0) << c.rate;
        EXPECT_EQ(processor->getLoadedProfile(1), 9) << c.rate;
        EXPECT_TRUE(processor->pedalHasModels(0)) << c.rate;
        EXPECT_TRUE(processor->pedalHasModels(1)) << c.rate;
        EXPECT_EQ(ModelRateResampler::latency_samples(c.rate), c.adapterLatency);
        // One adapter latency per pedal: at 44.1 kHz, 2 * 19 = 38, the figure the later tests
        // expect at that rate.
        EXPECT_EQ(processor->getLatencySamples(), 2 * c.adapterLatency) << c.rate;

        // Both pedals bypassed: each delays the dry signal by its latency.
        setParameter(*processor, ParameterIds::pedalABypass, 1.0f);
        setParameter(*processor, ParameterIds::pedalBBypass, 1.0f);
        std::vector<float> impulse(1024, 0.0f);
        impulse[100] = 1.0f;
        const auto out = render(*processor, impulse, 256);
        // At 44.1 kHz the impulse at sample 100 must peak at 100 + 38 = 138.
        EXPECT_EQ(peakIndex(out), 100u + 2u * static_cast<size_t>(c.adapterLatency)) << c.rate;
    }
}

TEST_F(PedalLoader, ProfileChangesAreBuiltOffTheCallerAndSwappedIn)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(44100.0, 128);
    // Profiles 0 and 9 are the defaults that prepareToPlay loads, as checked in the first test.
    ASSERT_TRUE(waitForProfiles(*processor, 0, 9));

    setParameter(*processor, ParameterIds::pedalAProfile, 4.0f);
    EXPECT_TRUE(waitForProfiles(*processor, 4, 9));
    EXPECT_TRUE(processor->pedalHasModels(0));

    // A burst: only the last request has to end up loaded.
    setParameter(*processor, ParameterIds::pedalAProfile, 3.0f);
    setParameter(*processor, ParameterIds::pedalBProfile, 11.0f);
    setParameter(*processor, ParameterIds::pedalAProfile, 5.0f);
    EXPECT_TRUE(waitForProfiles(*processor, 5, 11));
    EXPECT_TRUE(processor->pedalHasModels(0));
    EXPECT_TRUE(processor->pedalHasModels(1));
    EXPECT_EQ(processor->getLatencySamples(), 38);
}

TEST_F(PedalLoader, RequestsWhileUnpreparedWaitForTheNextPrepare)
{
    auto processor = makeProcessor();
    setParameter(*processor, ParameterIds::pedalAProfile, 7.0f);
    // The pause gives any background build time to run; profile -1 afterwards shows nothing was
    // loaded before a prepare.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(processor->getLoadedProfile(0), -1);
    EXPECT_FALSE(processor->pedalHasModels(0));

    processor->prepareToPlay(48000.0, 512);
    // Checked straight after prepareToPlay with no wait, so the pending request is loaded during
    // the prepare.
    EXPECT_EQ(processor->getLoadedProfile(0), 7);

    processor->releaseResources();
    setParameter(*processor, ParameterIds::pedalBProfile, 2.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // After releaseResources the request for pedal B is held back, so B keeps profile 9 until the
    // prepare below.
    EXPECT_EQ(processor->getLoadedProfile(1), 9);

    processor->prepareToPlay(44100.0, 512);
    EXPECT_EQ(processor->getLoadedProfile(1), 2);
    EXPECT_EQ(processor->getLatencySamples(), 38);
}

// Every way building can fail leaves the channel without a model; the pedal
// then plays exactly what a bypassed pedal plays, and selecting the profile
// again builds it once the file is good.
TEST_F(PedalLoader, EveryFailedBuildLeavesTheDelayedDrySignalAndRetriesOnReselect)
{
    const int profile = 6;
    const auto input = guitarLike(44100.0, 44100);
    // k starts at 1, so FileKind value 0 is not served here; it is not among the failing kinds.
    for (int k = 1; k < static_cast<int>(FileKind::count); ++k)
    {
        const auto kind = static_cast<FileKind>(k);
        SCOPED_TRACE(kindName(kind));
        TestModelFiles::instance().serve(profile, kind);

        auto processor = makeProcessor();
        auto bypassed = makeProcessor();
        for (auto* p : {processor.get(), bypassed.get()})
        {
            setParameter(*p, ParameterIds::pedalAProfile, static_cast<float>(profile));
            p->prepareToPlay(44100.0, 128);
        }
        setParameter(*bypassed, ParameterIds::pedalABypass, 1.0f);

        EXPECT_EQ(processor->getLoadedProfile(0), profile);
        EXPECT_FALSE(processor->pedalHasModels(0));
        EXPECT_TRUE(processor->pedalHasModels(1));
        // The reported latency stays 38 even though pedal A has no model.
        EXPECT_EQ(processor->getLatencySamples(), 38);
        // The two renders must match exactly, sample for sample.
        EXPECT_EQ(render(*processor, input, 128), render(*bypassed, input, 128));

        TestModelFiles::instance().serve(profile, FileKind::profile);
        // The parameter already holds this value from above, so the listener is called directly to
        // request the same profile again.
        processor->parameterChanged(ParameterIds::pedalAProfile, static_cast<float>(profile));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 2 ms for at most 20 s; the ASSERT below fails if the model never appears.
        while (!processor->pedalHasModels(0) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(processor->pedalHasModels(0));
        EXPECT_EQ(processor->getLoadedProfile(0), profile);

        const auto rebuilt = render(*processor, input, 128);
        const auto dry = render(*bypassed, input, 128);
        // The rebuilt model must change the sound: the RMS difference must exceed 5% of the dry
        // RMS.
        EXPECT_GT(rmsDifference(rebuilt, dry, 4096), 0.05 * rms(dry, 4096));
    }
}

TEST_F(PedalLoader, ProfilesOutsideTheTableAreClampedOrLeftEmpty)
{
    auto processor = makeProcessor();
    processor->prepareToPlay(44100.0, 128);
    // A host cannot send these through the choice parameter; a damaged call
    // must still end in a loadable profile instead of endless rebuilding.
    processor->parameterChanged(ParameterIds::pedalAProfile, 57.0f);
    // 57 is clamped to 19, the last profile in the table, and pedal B stays at 9.
    EXPECT_TRUE(waitForProfiles(*processor, 19, 9));
    EXPECT_EQ(processor->getRequestedProfile(0), 19);
    processor->parameterChanged(ParameterIds::pedalAProfile, -4.0f);
    EXPECT_TRUE(waitForProfiles(*processor, 0, 9));
    // An unknown parameter id leaves the requested profile untouched.
    processor->parameterChanged("somethingElse", 3.0f);
    EXPECT_EQ(processor->getRequestedProfile(0), 0);
}

namespace
{
// Test model that records the size it was given and reports a single breakpoint at 0.5.
class SizedModel : public neural::DSP, public neural::SlimmableModel
{
public:
    SizedModel() : neural::DSP(1, 1, 48000.0) {}
    void set_slimmable_size(double size) override { chosen = size; }
    std::vector<double> get_size_breakpoints() const override { return {0.5}; }
    double chosen = 1.0;
};
} // namespace

TEST(PedalModelShrink, SlimmableModelsStartAtTheirSmallestSize)
{
    std::unique_ptr<neural::DSP> slimmable = std::make_unique<SizedModel>();
    shrinkSlimmableModel(slimmable);
    // 0.0 is expected, not the breakpoint 0.5.
    EXPECT_EQ(static_cast<SizedModel&>(*slimmable).chosen, 0.0);

    std::unique_ptr<neural::DSP> plain = std::make_unique<neural::DSP>(1, 1, 48000.0);
    auto* before = plain.get();
    shrinkSlimmableModel(plain);
    // A model that is not slimmable keeps the same object.
    EXPECT_EQ(plain.get(), before);

    std::unique_ptr<neural::DSP> none;
    shrinkSlimmableModel(none); // nothing to do, nothing to crash
    EXPECT_EQ(none, nullptr);
}
