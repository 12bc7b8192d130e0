#include "ThornvelleAudioProcessor.h"

#include "HostSampleGuard.h"

#include <algorithm>

// The host's own bypass. The host keeps compensating the latency the plug-in
// reports while it bypasses it, so the bypassed output is the input delayed by
// exactly that latency: the track neither moves in time nor jumps when bypass
// is toggled. The channels are those the chain plays (a mono input feeds the
// first output only, any further outputs are silent), nothing is allocated,
// and the pedals, the gate and the filters are left as they are: coming back
// from bypass plays on as after any pause. Samples that are not finite or
// absurdly loud are taken as the chain takes them (HostSampleGuard.h). The
// meters keep following what passes: the input as it arrives (no input gain is
// applied), the output as it leaves.
void ThornvelleAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer,
                                                    juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const int outs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    const int n = chainChannels(buffer.getNumChannels());
    if (numSamples <= 0)
        return;

    for (int c = 0; c < n; ++c)
        host_samples::guard(buffer.getWritePointer(c), numSamples);
    if (n > 0)
        meterInput(buffer.getArrayOfReadPointers(), n, numSamples);
    for (int c = 0; c < n; ++c)
        bypassDelays[c].process(buffer.getWritePointer(c), numSamples);
    for (int c = n; c < outs; ++c)
        buffer.clear(c, 0, numSamples);
    meterOutput(buffer, numSamples);
}
