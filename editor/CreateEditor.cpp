#include "ThornvelleAudioProcessor.h"

// Temporary: the framework's generic editor until the real one arrives.
juce::AudioProcessorEditor* ThornvelleAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}
