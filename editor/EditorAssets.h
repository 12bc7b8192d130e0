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

// Where embedded images and fonts come from: the compiled-in resource table,
// looked up by the file name it was made from. Tests put their own lookup
// in its place to drive the editor's fallbacks (a missing lamp image, no
// art at all) with the real editor.
using EmbeddedSource = const void* (*)(const char* fileName, int& size);

// The resource table itself.
const void* findInResourceTable(const char* fileName, int& size);

// Replaces the lookup for every editor in the process until it is set again;
// nullptr restores the resource table. Returns the previous one.
EmbeddedSource setEmbeddedSourceForTesting(EmbeddedSource source);
} // namespace editor_assets
