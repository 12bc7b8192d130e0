#pragma once

#include <cstddef>
#include <vector>

namespace dsp
{
// Base of the gate's multichannel block processors: each owns one output
// buffer per channel and hands out an array of pointers into them.
class DSP
{
public:
    DSP() = default;
    virtual ~DSP();
    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

    // Processes one block; the returned pointers stay valid until the next call.
    // Inputs and outputs are distinct buffers.
    virtual double** process(double** inputs, size_t numChannels, size_t numFrames) = 0;

    // Sizes the output buffers; kept samples stay, new ones are 0.
    virtual void prepareBuffers(size_t numChannels, size_t numFrames);

protected:
    double** getOutputPointers();
    void allocateOutputPointers(size_t n);
    void deallocateOutputPointers();
    void resizeOutputPointers(size_t n);

    size_t numOutputChannels() const { return mOutputs.size(); }
    size_t numOutputFrames() const { return mOutputs.empty() ? 0 : mOutputs.front().size(); }

    std::vector<std::vector<double>> mOutputs;
    double** mOutputPointers = nullptr;
    size_t mOutputPointersSize = 0;
};
} // namespace dsp
