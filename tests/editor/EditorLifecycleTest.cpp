#include "EditorTestSupport.h"

#include <malloc.h>

#include <atomic>
#include <thread>

// Editors come and go while audio runs: nothing they do may disturb the
// processor or the audio thread, and nothing they build may outlive them.
TEST(EditorLifecycle, HundredOpenCloseCyclesWhileAudioRuns)
{
    auto processor = std::make_unique<ThornvelleAudioProcessor>();
    processor->setPlayConfigDetails(2, 2, 48000.0, 256);
    processor->prepareToPlay(48000.0, 256);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            while (running.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample(ch, i, 0.25f * std::sin(0.05f * static_cast<float>(i)));
                processor->processBlock(buffer, midi);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

    const auto stateBefore = processor->apvts.copyState().toXmlString();
    size_t heapAfterWarmUp = 0;
    for (int cycle = 0; cycle < 100; ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setSize(cycle % 2 == 0 ? 750 : 2000, cycle % 2 == 0 ? 600 : 1600);
        // One meter tick and one paint, as the window would do.
        dynamic_cast<juce::Timer&>(*editor).timerCallback();
        juce::Image canvas(juce::Image::RGB, 200, 160, false);
        juce::Graphics g(canvas);
        editor->paintEntireComponent(g, false);
        if (cycle == 9)
            heapAfterWarmUp = mallinfo2().uordblks;
    }
    // Whatever the first editors put into process-wide caches (decoded
    // images, typefaces) is there after ten; ninety more add nothing.
    const auto heapGrowth =
        static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(heapAfterWarmUp);
    EXPECT_LT(heapGrowth, 1024 * 1024) << "bytes still allocated after 90 more editors";
    // Let the audio thread show it kept going after all that.
    const int blocksAfterCycles = blocks.load();
    while (blocks.load() < blocksAfterCycles + 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running = false;
    audio.join();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(processor->getActiveEditor(), nullptr);
    // Opening, resizing, ticking and painting changed no parameter.
    EXPECT_EQ(processor->apvts.copyState().toXmlString(), stateBefore);
    processor->releaseResources();
}
