// A switching storm: the audio thread runs at real-time pace while another
// thread changes both profiles a thousand times, restores saved states and
// now and then stops the audio, re-prepares the processor for another rate
// or block size and starts it again. Shows that the loader's swap protocol
// holds up: no crash, no NaN, no glitch beyond the profile change itself,
// the last request wins, and the audio thread never allocates, frees, waits
// or destroys a model, from the first block after each prepareToPlay. The
// block times of steady state and storm are printed side by side.
//
// QB_STORM_CHANGES sets the number of profile changes (default 1000); the
// ThreadSanitizer stage runs a shorter storm.

#include "pedal_test_support.h"

#include "AllocationCounter.h"
#include "ResamplingModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/resource.h>

using namespace pedal_test;

namespace
{
struct PlayConfig
{
    double rate;
    int block;
};

const PlayConfig playConfigs[] = {
    {44100.0, 128}, {48000.0, 128}, {96000.0, 256}, {44100.0, 64}, {48000.0, 512}};
constexpr int numConfigs = static_cast<int>(std::size(playConfigs));

int64_t threadCpuNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Times the calling thread gave up the CPU of its own accord: a wait on a
// lock held by another thread, a sleep or blocking I/O.
int64_t voluntaryContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// What the audio thread saw while it ran, per play configuration.
struct AudioStats
{
    std::vector<int64_t> cpuNs[numConfigs];
    std::vector<int64_t> wallNs[numConfigs];
    int64_t blocks[numConfigs]{};
    int64_t longestCpuNs[numConfigs]{};
    int64_t longestWallNs[numConfigs]{};
    float peak = 0.0f;
    float largestStep = 0.0f;
    bool allFinite = true;
    // Inside processBlock, every block from the first after prepareToPlay.
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t waits = 0;
};

// Runs processBlock in a loop at the pace a sound card would ask for it.
class PacedAudioThread
{
public:
    PacedAudioThread(ThornvelleAudioProcessor& p, const std::vector<float>& signal)
        : processor(p), input(signal)
    {
    }
    ~PacedAudioThread() { stop(); }

    void start(int configIndex)
    {
        config = configIndex;
        stats.cpuNs[config].reserve(1 << 16);
        stats.wallNs[config].reserve(1 << 16);
        running.store(true);
        thread = std::thread([this] { loop(); });
    }

    void stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }

    // Read only while the thread is stopped.
    AudioStats stats;

private:
    void loop()
    {
        const ResamplingModel::AudioThreadScope audioThread;
        const auto [rate, blockSize] = playConfigs[config];
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * blockSize / rate));
        auto deadline = std::chrono::steady_clock::now();
        float previous = 0.0f;
        bool first = true;

        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(c, i,
                                     input[(position + static_cast<size_t>(i)) % input.size()]);
            position = (position + static_cast<size_t>(blockSize)) % input.size();

            const auto switchesBefore = voluntaryContextSwitches();
            const auto wallStart = std::chrono::steady_clock::now();
            const auto cpuStart = threadCpuNanos();
            {
                const testing_support::ScopedAllocationCounter counter;
                processor.processBlock(buffer, midi);
                stats.allocations += static_cast<int64_t>(counter.allocations());
                stats.frees += static_cast<int64_t>(counter.frees());
            }
            const auto cpu = threadCpuNanos() - cpuStart;
            const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - wallStart)
                                  .count();
            stats.waits += voluntaryContextSwitches() - switchesBefore;

            // The first blocks after a start pay for cold caches and lazy set-up
            // after prepareToPlay, in steady state and storm alike; the times
            // compare the blocks that follow.
            if (++blocksSinceStart > coldStartBlocks)
            {
                if (stats.cpuNs[config].size() < stats.cpuNs[config].capacity())
                {
                    stats.cpuNs[config].push_back(cpu);
                    stats.wallNs[config].push_back(wall);
                }
                ++stats.blocks[config];
                stats.longestCpuNs[config] = std::max(stats.longestCpuNs[config], cpu);
                stats.longestWallNs[config] = std::max(stats.longestWallNs[config], wall);
            }
            for (int c = 0; c < 2; ++c)
            {
                const float* out = buffer.getReadPointer(c);
                for (int i = 0; i < blockSize; ++i)
                {
                    if (!std::isfinite(out[i]))
                        stats.allFinite = false;
                    stats.peak = std::max(stats.peak, std::abs(out[i]));
                }
            }
            const float* left = buffer.getReadPointer(0);
            for (int i = 0; i < blockSize; ++i)
            {
                if (!first)
                    stats.largestStep = std::max(stats.largestStep, std::abs(left[i] - previous));
                previous = left[i];
                first = false;
            }

            deadline += period;
            const auto now = std::chrono::steady_clock::now();
            if (deadline < now)
                deadline = now; // overran: carry on from here, no catch-up burst
            std::this_thread::sleep_until(deadline);
        }
    }

    ThornvelleAudioProcessor& processor;
    const std::vector<float>& input;
    std::atomic<bool> running{false};
    std::thread thread;
    int config = 0;
    size_t position = 0;
    int blocksSinceStart = 0;
    static constexpr int coldStartBlocks = 8;
};

int64_t percentile(std::vector<int64_t> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

int stormChanges()
{
    if (const char* text = std::getenv("QB_STORM_CHANGES"))
        return std::max(10, std::atoi(text));
    return 1000;
}

void prepare(ThornvelleAudioProcessor& processor, int config)
{
    processor.prepareToPlay(playConfigs[config].rate, playConfigs[config].block);
}

int currentProfile(ThornvelleAudioProcessor& processor, const char* id)
{
    return static_cast<int>(processor.apvts.getRawParameterValue(id)->load() + 0.5f);
}

// Output peak and largest sample step in steady state, over profile pairs
// that together cover every profile on each pedal.
AudioStats survey(ThornvelleAudioProcessor& processor, const std::vector<float>& signal)
{
    AudioStats result;
    const auto excerpt = std::vector<float>(signal.begin(), signal.begin() + 22050);
    for (int k = 0; k < numProfiles; ++k)
        for (const int other : {k, numProfiles - 1 - k})
        {
            setParameter(processor, ParameterIds::pedalAProfile, static_cast<float>(k));
            setParameter(processor, ParameterIds::pedalBProfile, static_cast<float>(other));
            EXPECT_TRUE(waitForProfiles(processor, k, other));
            const auto out = render(processor, excerpt, 128);
            for (size_t i = 1; i < out.size(); ++i)
            {
                result.peak = std::max(result.peak, std::abs(out[i]));
                result.largestStep = std::max(result.largestStep, std::abs(out[i] - out[i - 1]));
            }
        }
    return result;
}
} // namespace

TEST(PedalSwitchingStorm, AudioKeepsRunningCleanlyWhileProfilesAndSettingsChange)
{
    const TestModelFiles::Installed files;
    const int changes = stormChanges();
    // Sanitizer builds: no allocation hooks, and their runtimes take locks of
    // their own; they run a shorter storm for races instead.
    const bool countingAvailable = testing_support::allocationCountingAvailable();
    const auto destroyedOnAudioBefore = ResamplingModel::destructions_on_audio_threads();

    auto processor = makeProcessor();
    setParameter(*processor, ParameterIds::pedalBBypass, 0.0f); // both pedals on
    setParameter(*processor, ParameterIds::gateActive, 1.0f);
    const auto signal = guitarLike(48000.0, 96000);

    prepare(*processor, 0);
    const AudioStats bounds = survey(*processor, signal);
    ASSERT_GT(bounds.peak, 0.01f);

    // Steady state: every play configuration for a while, profiles fixed.
    AudioStats steady;
    for (int config = 0; config < numConfigs; ++config)
    {
        prepare(*processor, config);
        PacedAudioThread audio(*processor, signal);
        audio.start(config);
        std::this_thread::sleep_for(std::chrono::milliseconds(countingAvailable ? 1500 : 300));
        audio.stop();
        steady.longestCpuNs[config] = audio.stats.longestCpuNs[config];
        steady.longestWallNs[config] = audio.stats.longestWallNs[config];
        steady.blocks[config] = audio.stats.blocks[config];
        steady.cpuNs[config] = audio.stats.cpuNs[config];
        steady.wallNs[config] = audio.stats.wallNs[config];
    }

    // The storm.
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> profile(0, numProfiles - 1);
    std::uniform_int_distribution<int> pauseMicros(0, 8000);
    std::vector<juce::MemoryBlock> savedStates;

    int config = 0;
    prepare(*processor, config);
    auto audio = std::make_unique<PacedAudioThread>(*processor, signal);
    audio->start(config);
    AudioStats storm;
    auto collect = [&storm](const AudioStats& s)
    {
        for (int c = 0; c < numConfigs; ++c)
        {
            storm.blocks[c] += s.blocks[c];
            storm.cpuNs[c].insert(storm.cpuNs[c].end(), s.cpuNs[c].begin(), s.cpuNs[c].end());
            storm.wallNs[c].insert(storm.wallNs[c].end(), s.wallNs[c].begin(), s.wallNs[c].end());
            storm.longestCpuNs[c] = std::max(storm.longestCpuNs[c], s.longestCpuNs[c]);
            storm.longestWallNs[c] = std::max(storm.longestWallNs[c], s.longestWallNs[c]);
        }
        storm.peak = std::max(storm.peak, s.peak);
        storm.largestStep = std::max(storm.largestStep, s.largestStep);
        storm.allFinite = storm.allFinite && s.allFinite;
        storm.allocations += s.allocations;
        storm.frees += s.frees;
        storm.waits += s.waits;
    };

    int restarts = 0;
    int restores = 0;
    for (int change = 0; change < changes; ++change)
    {
        setParameter(*processor, ParameterIds::pedalAProfile, static_cast<float>(profile(random)));
        setParameter(*processor, ParameterIds::pedalBProfile, static_cast<float>(profile(random)));

        if (change % 10 == 3)
        {
            savedStates.emplace_back();
            processor->getStateInformation(savedStates.back());
        }
        if (change % 10 == 7 && !savedStates.empty())
        {
            const auto& state = savedStates[static_cast<size_t>(random()) % savedStates.size()];
            processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            ++restores;
        }
        if (change % 100 == 50)
        {
            audio->stop();
            collect(audio->stats);
            processor->releaseResources();
            config = (config + 1) % numConfigs;
            prepare(*processor, config);
            audio = std::make_unique<PacedAudioThread>(*processor, signal);
            audio->start(config);
            ++restarts;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros(random)));
    }

    // The last request wins, with the audio still running.
    const int lastA = currentProfile(*processor, ParameterIds::pedalAProfile);
    const int lastB = currentProfile(*processor, ParameterIds::pedalBProfile);
    EXPECT_TRUE(waitForProfiles(*processor, lastA, lastB));
    EXPECT_EQ(processor->getRequestedProfile(0), lastA);
    EXPECT_EQ(processor->getRequestedProfile(1), lastB);
    EXPECT_TRUE(processor->pedalHasModels(0));
    EXPECT_TRUE(processor->pedalHasModels(1));
    audio->stop();
    collect(audio->stats);

    processor.reset();
    EXPECT_EQ(ResamplingModel::destructions_on_audio_threads(), destroyedOnAudioBefore);

    EXPECT_TRUE(storm.allFinite);
    // A swap replaces one model's output with another's at a block edge:
    // nothing the survey of all profiles did not already show may appear.
    EXPECT_LE(storm.peak, 1.5f * bounds.peak);
    EXPECT_LE(storm.largestStep, 2.0f * bounds.peak);

    std::printf("  storm: %d profile changes, %d state restores, %d re-prepares\n", changes,
                restores, restarts);
    std::printf("  survey peak %.3f, largest step %.3f; storm peak %.3f, largest step %.3f\n",
                bounds.peak, bounds.largestStep, storm.peak, storm.largestStep);
    std::printf("  audio thread inside processBlock during the storm: %lld allocations, %lld "
                "frees, %lld waits\n",
                static_cast<long long>(storm.allocations), static_cast<long long>(storm.frees),
                static_cast<long long>(storm.waits));
    if (countingAvailable)
    {
        // With about one swap per block, an audio thread that built, freed or
        // waited for models would show here on every run, whatever the load.
        EXPECT_EQ(storm.allocations, 0);
        EXPECT_EQ(storm.frees, 0);
        EXPECT_EQ(storm.waits, 0);
    }

    // Block times are reported, not held to a limit: speed belongs to the
    // benchmarks, and on a shared machine the time of a block is set as much
    // by other processes as by this one.
    std::printf("  rate/block  | blocks steady/storm | longest CPU us steady/storm | p99 CPU us "
                "steady/storm | median wall us steady/storm | longest wall us steady/storm\n");
    for (int c = 0; c < numConfigs; ++c)
    {
        const auto steadyMedian = percentile(steady.wallNs[c], 0.5);
        const auto stormMedian = percentile(storm.wallNs[c], 0.5);
        std::printf(
            "  %6.0f/%-4d | %6lld / %-6lld | %8.1f / %-8.1f | %7.1f / %-7.1f | %7.1f / %-7.1f "
            "| %8.1f / %-8.1f\n",
            playConfigs[c].rate, playConfigs[c].block, static_cast<long long>(steady.blocks[c]),
            static_cast<long long>(storm.blocks[c]), steady.longestCpuNs[c] / 1e3,
            storm.longestCpuNs[c] / 1e3, percentile(steady.cpuNs[c], 0.99) / 1e3,
            percentile(storm.cpuNs[c], 0.99) / 1e3, steadyMedian / 1e3, stormMedian / 1e3,
            steady.longestWallNs[c] / 1e3, storm.longestWallNs[c] / 1e3);
    }
}
