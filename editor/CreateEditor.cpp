// The processor's editor factory lives with the editor, so the audio engine
// library does not need the editor's headers.
#include "ThornvelleAudioProcessor.h"
#include "ThornvelleAudioProcessorEditor.h"

juce::AudioProcessorEditor* ThornvelleAudioProcessor::createEditor()
{
    return new ThornvelleAudioProcessorEditor(*this);
}
