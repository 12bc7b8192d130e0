#pragma once

#include <vector>

namespace neural
{

// The destinations of a block's weights, in the order the model file lists
// them. Keeping the order as data lets the blocks accept any cursor type
// (a plain vector iterator or a bounds-checked cursor that throws when the
// list runs out) without duplicating the order logic per cursor type.
using WeightSlots = std::vector<float*>;

template <class Cursor> void take_weights(const WeightSlots& slots, Cursor& weights)
{
    for (float* slot : slots)
    {
        *slot = *weights;
        ++weights;
    }
}

} // namespace neural
