#pragma once

#include <juce_core/juce_core.h>

// The disk side of asset loading, split from the editor so the search order
// can be checked against folders other than the running module's.
namespace editor_assets
{
// The four places a resource file may live, in search order: "Resources"
// beside the plug-in module, "Resources" in the folder above it,
// "Resources" in the working directory, and "QUILLBROOKE_JUCE/Resources" in
// the working directory.
juce::Array<juce::File> resourceFileCandidates(const juce::String& fileName,
                                               const juce::File& moduleFile,
                                               const juce::File& workingDirectory);

// The first candidate that exists as a file (a directory of that name does
// not count), or an empty File.
juce::File firstExistingFile(const juce::Array<juce::File>& candidates);
} // namespace editor_assets
