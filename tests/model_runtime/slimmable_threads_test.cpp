// The slimmable WaveNet's hand-over under load: one thread processes blocks
// while another changes the size a thousand times. Run under
// ThreadSanitizer by scripts/test-stages/25-runtime-thread-sanitizer.sh.

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "slimmable_test_support.h"

namespace
{
using namespace slimmable_test;

TEST(SlimmableThreads, SizeChangesWhileTheAudioThreadProcesses)
{
    auto model = build_slimmable(wavenet_test::load_json("slimmable/two_arrays.json"));
    ASSERT_NE(model, nullptr);
    model->set_prewarm_on_reset(false);
    model->reset(48000.0, 64);

    constexpr int kBlock = 64;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> adoptions{0};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            std::vector<double> buffer(kBlock);
            double* channel = buffer.data();
            const neural::DSP* running = model->get_active_model();
            for (int n = 0; !stop.load(std::memory_order_acquire); ++n)
            {
                for (int t = 0; t < kBlock; ++t)
                    buffer[t] = 0.5 * std::sin(0.05 * (n * kBlock + t));
                model->process(&channel, &channel, kBlock);
                for (double v : buffer)
                    if (!std::isfinite(v))
                        finite.store(false);
                // Only this thread replaces the active model, so it may look.
                if (model->get_active_model() != running)
                {
                    running = model->get_active_model();
                    adoptions.fetch_add(1);
                }
                blocks.fetch_add(1, std::memory_order_release);
            }
        });

    while (blocks.load(std::memory_order_acquire) == 0)
        std::this_thread::yield();
    const double sizes[] = {0.0, 0.4, 0.55, 1.0, 0.2, 0.7, 0.34};
    constexpr int kChanges = 1000;
    for (int i = 0; i < kChanges; ++i)
    {
        model->set_slimmable_size(sizes[i % 7]);
        if (i % 50 == 0) // let some stages be taken over before the next one
            for (const int seen = blocks.load(); blocks.load() == seen;)
                std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_TRUE(finite.load());
    EXPECT_GT(adoptions.load(), 0);
    // The next block runs the last requested size.
    std::vector<double> buffer(kBlock, 0.1);
    double* channel = buffer.data();
    model->process(&channel, &channel, kBlock);
    EXPECT_EQ(model->get_active_channels(), model->channels_for_size(sizes[(kChanges - 1) % 7]));
    EXPECT_EQ(model->get_pending_model(), nullptr);
}
} // namespace
