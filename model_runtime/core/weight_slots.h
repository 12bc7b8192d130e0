#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace neural
{

// The destinations of a block's weights, in the order the model file lists
// them. Keeping the order as data lets the blocks accept any cursor type
// (a plain vector iterator or the bounds-checked WeightCursor) without
// duplicating the order logic per cursor type.
using WeightSlots = std::vector<float*>;

namespace detail
{
template <class Cursor, class = void> struct can_require : std::false_type
{
};
template <class Cursor>
struct can_require<Cursor,
                   std::void_t<decltype(std::declval<const Cursor&>().require(std::size_t{}))>>
    : std::true_type
{
};
} // namespace detail

// A cursor that can check what is left (WeightCursor) is asked for the whole
// count first, so a list that runs short throws before the block changes and
// nothing is read past its end.
template <class Cursor> void take_weights(const WeightSlots& slots, Cursor& weights)
{
    if constexpr (detail::can_require<Cursor>::value)
        weights.require(slots.size());
    for (float* slot : slots)
    {
        *slot = *weights;
        ++weights;
    }
}

} // namespace neural
