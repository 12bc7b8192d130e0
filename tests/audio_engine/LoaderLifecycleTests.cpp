// The loader against the processor's lifecycle: a build under way when
// prepareToPlay, releaseResources or the destructor comes is never installed
// afterwards; a model built for another rate or block size is refused; a
// restored state rebuilds both pedals; a profile moved while prepareToPlay
// builds is requested at its end; and re-prepares at alternating rates while
// profiles change always leave models for the prepared rate and block size.
//
// The model files come through a source that can hold the loader thread
// inside a build (on its file look-up), so each case meets the build at a
// known point rather than by chance.

#include "pedal_test_support.h"

#include "PedalModel.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace pedal_test;
using Access = ThornvelleAudioProcessorTestAccess;

namespace
{
class BuildHooks
{
public:
    static BuildHooks& get()
    {
        static BuildHooks hooks;
        return hooks;
    }

    // Holds the next file look-up of this loader until release().
    void holdNextLoaderLookup(const ThornvelleAudioProcessor& processor)
    {
        loader.store(static_cast<const juce::Thread*>(&processor));
        holdNext.store(true);
    }
    bool waitUntilHeld() { return held.wait(20000); }
    void releaseHeld() { release.signal(); }
    int loaderLookups() const { return lookupsByLoader.load(); }

    // Runs action inside the next file look-up made on the calling thread.
    void runInsideNextLookupHere(std::function<void()> toRun)
    {
        action = std::move(toRun);
        actionThread = std::this_thread::get_id();
        actionArmed.store(true);
    }

    // Puts the hooks in front of the test model files until it goes.
    struct Installed
    {
        Installed() { get().next = profile_model_files::setSourceForTesting(&lookup); }
        ~Installed()
        {
            profile_model_files::setSourceForTesting(get().next);
            get().loader.store(nullptr);
            get().holdNext.store(false);
            get().actionArmed.store(false);
        }
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
        TestModelFiles::Installed files;
    };

private:
    static profile_model_files::FileData lookup(const char* fileName)
    {
        auto& hooks = get();
        const juce::Thread* current = juce::Thread::getCurrentThread();
        if (current != nullptr && current == hooks.loader.load())
        {
            if (hooks.holdNext.exchange(false))
            {
                hooks.held.signal();
                hooks.release.wait(30000);
            }
            ++hooks.lookupsByLoader;
        }
        if (hooks.actionArmed.load() && std::this_thread::get_id() == hooks.actionThread &&
            hooks.actionArmed.exchange(false))
            hooks.action();
        return hooks.next(fileName);
    }

    std::atomic<const juce::Thread*> loader{nullptr};
    std::atomic<bool> holdNext{false};
    std::atomic<int> lookupsByLoader{0};
    juce::WaitableEvent held, release;
    std::function<void()> action;
    std::thread::id actionThread;
    std::atomic<bool> actionArmed{false};
    profile_model_files::Source next = nullptr;
};

using Models = std::array<const ResamplingModel*, 2>;

Models activeModels(const ThornvelleAudioProcessor& p, int pedal)
{
    return {Access::activeModel(p, pedal, 0), Access::activeModel(p, pedal, 1)};
}

// Both pedals' active models run at this rate and block size. Looked at
// under the swap lock, so that no swap can retire them meanwhile.
void expectModelsFor(ThornvelleAudioProcessor& p, double rate, int blockSize)
{
    const juce::ScopedLock lock(Access::modelSwapLock(p));
    for (int pedal = 0; pedal < 2; ++pedal)
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* model = Access::activeModel(p, pedal, channel);
            ASSERT_NE(model, nullptr) << "pedal " << pedal << " channel " << channel;
            EXPECT_EQ(model->get_expected_sample_rate(), rate)
                << "pedal " << pedal << " channel " << channel;
            EXPECT_EQ(model->get_resampler().get_max_block(), blockSize)
                << "pedal " << pedal << " channel " << channel;
        }
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class PedalLoaderLifecycle : public ::testing::Test
{
protected:
    BuildHooks::Installed installed;
    BuildHooks& hooks = BuildHooks::get();

    // A prepared processor whose loader is held inside the build of profile 5
    // for Pedal A; returns the look-up count from before the held one.
    int holdABuild(ThornvelleAudioProcessor& p)
    {
        hooks.holdNextLoaderLookup(p);
        setParameter(p, ParameterIds::pedalAProfile, 5.0f);
        EXPECT_TRUE(hooks.waitUntilHeld());
        return hooks.loaderLookups();
    }

    // Releases the held build and waits until it has read both channels'
    // files: what is left of it is building, the swap and cleaning up.
    void releaseAndWaitForItsLookups(int lookupsBefore)
    {
        hooks.releaseHeld();
        EXPECT_TRUE(waitFor([&] { return hooks.loaderLookups() >= lookupsBefore + 2; }));
    }
};
} // namespace

// The same road without a lifecycle event installs the build, which shows
// how soon a build that is not refused arrives; a release in its place then
// has ten times that long (at least two seconds) to install nothing.
TEST_F(PedalLoaderLifecycle, ABuildUnderWayIsNotInstalledAfterReleaseResources)
{
    auto control = makeProcessor();
    control->prepareToPlay(44100.0, 256);
    const auto controlBefore = activeModels(*control, 0);
    const int controlLookups = holdABuild(*control);
    const auto start = std::chrono::steady_clock::now();
    releaseAndWaitForItsLookups(controlLookups);
    ASSERT_TRUE(waitFor(
        [&] {
            return activeModels(*control, 0)[1] != controlBefore[1] &&
                   control->getLoadedProfile(0) == 5;
        }));
    const auto arrival = std::chrono::steady_clock::now() - start;
    control.reset();

    auto p = makeProcessor();
    p->prepareToPlay(44100.0, 256);
    const auto before = activeModels(*p, 0);
    const int lookups = holdABuild(*p);
    p->releaseResources();
    releaseAndWaitForItsLookups(lookups);
    const auto window = std::max<int64_t>(
        2000, 10 * std::chrono::duration_cast<std::chrono::milliseconds>(arrival).count());
    EXPECT_FALSE(waitFor([&] { return activeModels(*p, 0) != before; }, (int)window));
    EXPECT_EQ(p->getLoadedProfile(0), 0);
    EXPECT_EQ(p->getRequestedProfile(0), 5);

    // The next prepareToPlay builds what the parameters say.
    p->prepareToPlay(48000.0, 128);
    EXPECT_EQ(p->getLoadedProfile(0), 5);
    expectModelsFor(*p, 48000.0, 128);
}

// prepareToPlay while the loader builds for the one before, at another rate
// and at the same one: prepareToPlay installs its own models, and the
// loader's stale build is refused. The next pass of the loader is held too,
// which marks the moment the stale pass is over, before any later swap could
// hide what it did.
TEST_F(PedalLoaderLifecycle, ABuildUnderWayIsNotInstalledAfterANewPrepareToPlay)
{
    struct Case
    {
        double rate;
        int blockSize;
    };
    for (const auto& c : {Case{96000.0, 128}, Case{44100.0, 256}})
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, block " + juce::String(c.blockSize));
        auto p = makeProcessor();
        p->prepareToPlay(44100.0, 256);
        const int lookups = holdABuild(*p);

        p->prepareToPlay(c.rate, c.blockSize); // builds profile 5 itself, on this thread
        const auto prepared = activeModels(*p, 0);
        EXPECT_EQ(p->getLoadedProfile(0), 5);
        releaseAndWaitForItsLookups(lookups);

        hooks.holdNextLoaderLookup(*p);
        setParameter(*p, ParameterIds::pedalBProfile, 12.0f);
        ASSERT_TRUE(hooks.waitUntilHeld());
        EXPECT_EQ(activeModels(*p, 0), prepared);
        expectModelsFor(*p, c.rate, c.blockSize);
        hooks.releaseHeld();

        EXPECT_TRUE(waitForProfiles(*p, 5, 12));
        expectModelsFor(*p, c.rate, c.blockSize);
    }
}

// Destruction while the loader builds: the destructor waits for the build
// and the processor goes away cleanly, without the build reaching it.
TEST_F(PedalLoaderLifecycle, DestructionWaitsForTheBuildUnderWayAndInstallsNothing)
{
    const auto destroyedOnAudioBefore = ResamplingModel::destructions_on_audio_threads();
    auto p = makeProcessor();
    p->prepareToPlay(44100.0, 256);
    holdABuild(*p);

    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            p.reset();
            destroyed.store(true);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(destroyed.load()); // still waiting for the loader to leave its build
    hooks.releaseHeld();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(ResamplingModel::destructions_on_audio_threads(), destroyedOnAudioBefore);
}

// A pass that read the current generation but the rate or block size of
// the prepareToPlay before is refused; one for the current ones is taken.
TEST_F(PedalLoaderLifecycle, TheSwapRefusesModelsBuiltForAnotherRateOrBlockSize)
{
    auto p = makeProcessor();
    p->prepareToPlay(44100.0, 256);
    const auto before = activeModels(*p, 0);

    struct Offer
    {
        double rate;
        int blockSize;
        bool taken;
    };
    for (const auto& offer : {Offer{48000.0, 256, false}, Offer{96000.0, 256, false},
                              Offer{44100.0, 512, false}, Offer{44100.0, 256, true}})
    {
        SCOPED_TRACE(juce::String(offer.rate) + " Hz, block " + juce::String(offer.blockSize));
        EXPECT_EQ(Access::offerPedalAModels(*p, 0, offer.rate, offer.blockSize), offer.taken);
        EXPECT_EQ(activeModels(*p, 0) != before, offer.taken);
        expectModelsFor(*p, 44100.0, 256);
    }
}

// A restored state asks for both pedals, also when their profiles are the
// ones already loaded: both are rebuilt and swapped.
TEST_F(PedalLoaderLifecycle, AStateRestoreWhilePreparedRebuildsBothPedals)
{
    auto p = makeProcessor();
    p->prepareToPlay(48000.0, 256);
    juce::MemoryBlock state;
    p->getStateInformation(state);
    const Models before[2] = {activeModels(*p, 0), activeModels(*p, 1)};

    p->setStateInformation(state.getData(), (int)state.getSize());
    for (int pedal = 0; pedal < 2; ++pedal)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_TRUE(waitFor(
                [&] {
                    return Access::activeModel(*p, pedal, channel) !=
                           before[pedal][(size_t)channel];
                }))
                << "pedal " << pedal << " channel " << channel;
    EXPECT_EQ(p->getLoadedProfile(0), 0);
    EXPECT_EQ(p->getLoadedProfile(1), 9);
    expectModelsFor(*p, 48000.0, 256);
}

// The host moves a profile while prepareToPlay builds (here from inside the
// first model file look-up of that prepareToPlay): the loader gets the
// request when prepareToPlay ends.
TEST_F(PedalLoaderLifecycle, AProfileMovedDuringPrepareToPlayIsRequestedAtItsEnd)
{
    struct Case
    {
        const char* parameter;
        int expectedA;
        int expectedB;
    };
    for (const auto& c :
         {Case{ParameterIds::pedalAProfile, 7, 9}, Case{ParameterIds::pedalBProfile, 0, 7}})
    {
        SCOPED_TRACE(c.parameter);
        auto p = makeProcessor();
        auto* raw = p.get();
        hooks.runInsideNextLookupHere([raw, &c] { setParameter(*raw, c.parameter, 7.0f); });
        p->prepareToPlay(44100.0, 256);
        EXPECT_EQ(p->getRequestedProfile(0), c.expectedA);
        EXPECT_EQ(p->getRequestedProfile(1), c.expectedB);
        EXPECT_TRUE(waitForProfiles(*p, c.expectedA, c.expectedB));
        expectModelsFor(*p, 44100.0, 256);
    }
}

// Re-prepares at alternating rates and block sizes while another thread
// keeps changing both profiles: right after every prepareToPlay, and after
// every settle, both pedals run models for the prepared rate and size.
TEST(PedalLoaderRates, RePreparesWhileProfilesChangeLeaveModelsForThePreparedRate)
{
    const TestModelFiles::Installed files;
    struct Config
    {
        double rate;
        int blockSize;
    };
    const Config configs[] = {{44100.0, 256}, {96000.0, 128}, {48000.0, 512}, {88200.0, 64}};

    auto p = makeProcessor();
    p->prepareToPlay(configs[0].rate, configs[0].blockSize);

    std::atomic<bool> changing{false}, stop{false};
    std::mutex changeLock; // held over each pair of changes
    std::thread changer(
        [&]
        {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> profile(0, numProfiles - 1);
            std::uniform_int_distribution<int> pause(0, 3000);
            while (!stop.load())
            {
                if (changing.load())
                {
                    const std::lock_guard<std::mutex> lock(changeLock);
                    setParameter(*p, ParameterIds::pedalAProfile, (float)profile(random));
                    setParameter(*p, ParameterIds::pedalBProfile, (float)profile(random));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            }
        });

    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(0, 30);
    const int rounds = 16;
    for (int round = 0; round < rounds; ++round)
    {
        const auto& config = configs[(size_t)round % std::size(configs)];
        SCOPED_TRACE("round " + juce::String(round) + ": " + juce::String(config.rate) +
                     " Hz, block " + juce::String(config.blockSize));
        changing.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        if (round % 5 == 4)
            p->releaseResources();
        p->prepareToPlay(config.rate, config.blockSize);
        expectModelsFor(*p, config.rate, config.blockSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        changing.store(false);
        {
            const std::lock_guard<std::mutex> lock(changeLock); // the last pair is complete
        }

        const int a =
            (int)(p->apvts.getRawParameterValue(ParameterIds::pedalAProfile)->load() + 0.5f);
        const int b =
            (int)(p->apvts.getRawParameterValue(ParameterIds::pedalBProfile)->load() + 0.5f);
        ASSERT_TRUE(waitForProfiles(*p, a, b));
        expectModelsFor(*p, config.rate, config.blockSize);
    }
    stop.store(true);
    changer.join();
}
