#include "ProfileModelFiles.h"

#include "BinaryData.h"

#include <atomic>
#include <cstring>

namespace profile_model_files
{
namespace
{
std::atomic<Source> overrideSource{nullptr};
} // namespace

FileData findEmbedded(const char* fileName)
{
    if (fileName == nullptr)
        return {};
    // The table is walked in order and the first entry made from a file of
    // exactly this name wins; resource names are mangled, file names are not.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const char* original = BinaryData::originalFilenames[i];
        if (original == nullptr || std::strcmp(original, fileName) != 0)
            continue;
        FileData file;
        file.data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], file.size);
        return file;
    }
    return {};
}

FileData find(const char* fileName)
{
    if (const auto source = overrideSource.load())
        return source(fileName);
    return findEmbedded(fileName);
}

Source setSourceForTesting(Source source)
{
    return overrideSource.exchange(source);
}
} // namespace profile_model_files
