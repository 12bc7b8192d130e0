#pragma once

#include <vector>

#include "wavenet/wavenet_params.h"

// "slice_channels_uniform": a smaller WaveNet cut out of a full one. Every
// block keeps its leading output rows and leading input columns, so the
// reduced model is the full one restricted to the first channels of each
// layer array.
namespace neural::slimmable_wavenet
{
using wavenet::LayerArrayParams;

// The new bottleneck of an array that runs with `count` of its `channels`:
// proportional when layer1x1 is active (at least 1), else equal to the count
// (without layer1x1 the bottleneck is the residual width).
int sliced_bottleneck(const LayerArrayParams& full, int count);

// The layer-array parameters of the reduced model, one count per array:
// channels and bottleneck shrink, each array's input follows the preceding
// array's count and each head follows the next array's count. Built through
// the LayerArrayParams constructor, with its checks.
std::vector<LayerArrayParams> slice_layer_array_params(const std::vector<LayerArrayParams>& full,
                                                       const std::vector<int>& counts);

// The reduced model's flat weight list, walked out of the full list in the
// WaveNet weight order. Throws std::runtime_error for layouts the walk
// cannot cut (grouped convolutions, a head kernel longer than 1, grouped
// FiLM blocks that would have to shrink) and for a full list whose length
// does not fit the parameters.
std::vector<float> slice_weights(const std::vector<LayerArrayParams>& full,
                                 const std::vector<float>& full_weights,
                                 const std::vector<int>& counts);
} // namespace neural::slimmable_wavenet
