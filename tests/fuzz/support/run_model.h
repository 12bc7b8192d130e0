#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include "core/dsp.h"

namespace fuzzing
{
// How a built model is driven: the largest block, the sample rate, the
// slimmable sizes chosen before and between blocks, and the block lengths.
struct RunPlan
{
    double sample_rate = 48000.0;
    int max_block = 64;
    int blocks[3] = {64, 32, 1};
    double size_before = 0.0;
    double size_between = 1.0;
    bool prewarm = true;
};

// Weights above which a model is run only for small blocks and without
// pre-warming. Each weight is used about once per frame, and the fuzz build
// leaves the convolution kernels unoptimised: large valid models take time in
// proportion to their size, which is no fault, and must not trip the
// fuzzer's per-input time limit. The profiles have 1871 weights.
constexpr long long kHeavyModelWeights = 8000;
RunPlan lighter(RunPlan plan);

RunPlan plan_from(FuzzedDataProvider& data);

// Drives the model as a host would: reset, slimmable size, pre-warm and a
// few blocks with one buffer per channel the model reports, in place.
// A model that writes or reads more channels than it reports, or more
// frames than it is given, is caught by the sanitizers here.
void exercise_model(neural::DSP& model, const RunPlan& plan);
} // namespace fuzzing
