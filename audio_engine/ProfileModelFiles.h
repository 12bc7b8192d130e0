#pragma once

// Where the pedals' model files come from: the compiled-in resource table,
// looked up by the file name a profile's model was made from. Tests can put
// their own files in its place to drive the loader's failure roads with the
// real processor.
namespace profile_model_files
{
struct FileData
{
    const char* data = nullptr;
    int size = 0;
};

using Source = FileData (*)(const char* fileName);

// The bytes of the model file named fileName (for example "BOOST.json");
// empty when no such file is there.
FileData find(const char* fileName);

// The embedded resource table itself.
FileData findEmbedded(const char* fileName);

// Replaces the source for every processor in the process until it is set
// again; nullptr restores the embedded table. Returns the previous one.
Source setSourceForTesting(Source source);
} // namespace profile_model_files
