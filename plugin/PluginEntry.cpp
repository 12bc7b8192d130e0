#include "ThornvelleAudioProcessor.h"

// The framework's VST3 wrapper calls this once per plug-in instance and
// owns the returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ThornvelleAudioProcessor();
}
