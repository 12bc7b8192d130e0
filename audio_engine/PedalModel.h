#pragma once

// The pedal slots hold ResamplingModel objects (the model wrapped in its
// host-rate adapter). Code that creates, runs or destroys them includes this
// header rather than ResamplingModel.h directly, so the processor still
// builds while the adapter is not yet part of the tree.
#if __has_include("ResamplingModel.h")
#include "ResamplingModel.h"
#else
// Stand-in with the adapter's audio-thread entry point: the slots can only
// stay empty until the real adapter and the model loader arrive.
class ResamplingModel
{
public:
    virtual ~ResamplingModel() = default;
    void process_mono(double*, double*, int) {}
};
#endif
