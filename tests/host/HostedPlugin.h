#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the built QUILLBROOKE.vst3 through JUCE's own VST3 hosting, exactly as
// a DAW would, for tests that check the deliverable rather than the sources.
// Create, use and destroy it on the test's main thread, which the host-test
// environment makes JUCE's message thread.
namespace host_test
{
// Path of the bundle the build produced.
juce::String bundlePath();

class HostedPlugin
{
public:
    // Scans the bundle and creates one instance; check isLoaded() and
    // loadError() before use.
    HostedPlugin(double sampleRate, int blockSize);
    ~HostedPlugin();

    bool isLoaded() const { return instance != nullptr; }
    const juce::String& loadError() const { return error; }
    const juce::PluginDescription& description() const { return pluginDescription; }
    juce::AudioPluginInstance& plugin() { return *instance; }

    // prepareToPlay with the plug-in's own default buses.
    void prepare(double sampleRate, int blockSize);
    void release();

    // Processes the whole input in host blocks of the given size (the last
    // one shorter) and returns the output.
    juce::AudioBuffer<float> process(const juce::AudioBuffer<float>& input, int blockSize);

    juce::MemoryBlock getState();
    void setState(const juce::MemoryBlock& state);

    // The hosted parameter with this name, or null.
    juce::AudioProcessorParameter* parameterNamed(const juce::String& name);

    // Runs the message loop for a while, so that asynchronous work (parameter
    // updates, repaints, editor windows) gets done.
    static void pumpMessages(int milliseconds);

private:
    juce::AudioPluginFormatManager formatManager;
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
    juce::MidiBuffer midi;
};
} // namespace host_test
