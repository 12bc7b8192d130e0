/*
 * Manages the output buffers of the gate's block processors and the raw pointer array into them.
 * prepareBuffers resizes the per-channel vectors, and the pointer array only when the channel
 * count changes. getOutputPointers rewrites the array from each vector's current data on every
 * call. The destructor frees the array.
 */
#include "GateDsp.h"

#include <stdexcept>

namespace dsp
{
DSP::~DSP()
{
    deallocateOutputPointers();
}

void DSP::prepareBuffers(size_t numChannels, size_t numFrames)
{
    // Same shape as before: nothing moves, so kept samples and pointers stay as they are.
    if (numOutputChannels() == numChannels && numOutputFrames() == numFrames)
        return;
    if (numOutputChannels() != numChannels)
    {
        mOutputs.resize(numChannels);
        resizeOutputPointers(numChannels);
    }
    for (auto& channel : mOutputs)
        channel.resize(numFrames, 0.0);
}

double** DSP::getOutputPointers()
{
    if (mOutputPointers == nullptr)
        throw std::runtime_error("Output pointers not allocated!");
    for (size_t c = 0; c < mOutputs.size(); ++c)
    {
        if (mOutputs[c].empty())
            throw std::runtime_error("Output buffer not allocated!");
        // Refreshed on every call, as a resize in prepareBuffers can move a vector's storage.
        mOutputPointers[c] = mOutputs[c].data();
    }
    return mOutputPointers;
}

void DSP::allocateOutputPointers(size_t n)
{
    if (mOutputPointers != nullptr)
        throw std::runtime_error("Tried to re-allocate over non-null mOutputPointers");
    mOutputPointers = new double*[n];
    mOutputPointersSize = n;
}

void DSP::deallocateOutputPointers()
{
    delete[] mOutputPointers;
    mOutputPointers = nullptr;
    mOutputPointersSize = 0;
}

void DSP::resizeOutputPointers(size_t n)
{
    if (mOutputPointersSize == n)
        return;
    // Freed first, because allocateOutputPointers throws while an array is still held.
    deallocateOutputPointers();
    allocateOutputPointers(n);
}
} // namespace dsp
