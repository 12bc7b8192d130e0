/*
 * Turns the intended values of a generated model file into hostile ones. Every choice is drawn
 * from the same FuzzedDataProvider that shapes the rest of the file. The constructor reads the
 * hostility level once. Each typed writer then spends one byte in replacing() and draws again only
 * if a replacement was chosen, so the bytes a value consumes depend on whether it was replaced.
 * deeply_nested builds arbitrarily deep JSON without recursion.
 */
#include "hostile_values.h"

#include <limits>
#include <utility>

namespace fuzzing
{
namespace
{
// Chances, out of 256, that a value is replaced, by hostility level. A
// WaveNet file holds a hundred values or more, so even low chances bend
// most files; a third of the inputs keep every value valid, so that deep
// paths (nested models that build and run) are reached as often.
constexpr int kReplaceBelow[] = {0, 0, 1, 2, 8, 32};
} // namespace

// Level 5 gives 32, so replacing() fires on bytes 224 to 255, one value in eight; level 2 gives 1
// and fires only on byte 255.
ValueMutator::ValueMutator(FuzzedDataProvider& data_)
    : data(data_), replace_below(kReplaceBelow[data_.ConsumeIntegralInRange<int>(0, 5)])
{
}

bool ValueMutator::replacing()
{
    // Exhausted data reads as 0 and must leave the rest of the file valid.
    return replace_below > 0 && data.ConsumeIntegral<std::uint8_t>() >= 256 - replace_below;
}

nlohmann::json ValueMutator::integer(int intended)
{
    if (!replacing())
        return intended;
    return data.ConsumeBool() ? hostile_integer(intended) : other_type();
}

nlohmann::json ValueMutator::boolean(bool intended)
{
    if (!replacing())
        return intended;
    // A replaced bool becomes the integer 1 or 0, which keeps its truth but not its JSON type, or
    // it becomes another type entirely.
    return data.ConsumeBool() ? nlohmann::json(intended ? 1 : 0) : other_type();
}

nlohmann::json ValueMutator::number(double intended)
{
    if (!replacing())
        return intended;
    switch (data.ConsumeIntegralInRange<int>(0, 5))
    {
    case 0:
        return -intended;
    case 1:
        return 1e300;
    case 2:
        return -1e300;
    case 3:
        return std::numeric_limits<double>::quiet_NaN();
    case 4:
        return 0.0;
    default:
        return other_type();
    }
}

nlohmann::json ValueMutator::text(const char* intended)
{
    if (!replacing())
        return intended;
    switch (data.ConsumeIntegralInRange<int>(0, 3))
    {
    case 0:
        return "";
    case 1:
        return data.ConsumeRandomLengthString(16);
    default:
        return other_type();
    }
}

// Returns a plain integer rather than JSON, so the damage is to how many entries get written. Case
// 1 turns an intended 0 into -1, which is why callers clamp the result at 0.
std::int64_t ValueMutator::count(std::int64_t intended)
{
    if (!replacing())
        return intended;
    switch (data.ConsumeIntegralInRange<int>(0, 5))
    {
    case 0:
        return 0;
    case 1:
        return intended - 1;
    case 2:
        return intended + 1;
    case 3:
        return intended / 2;
    case 4:
        return intended + data.ConsumeIntegralInRange<std::int64_t>(2, 100000);
    default:
        return intended * 2;
    }
}

nlohmann::json ValueMutator::hostile_integer(int intended)
{
    // Widened first so that negating or doubling an intended int cannot overflow: -wide on the int
    // minimum and wide * 2 on the int maximum stay exact in 64 bits.
    const std::int64_t wide = intended;
    switch (data.ConsumeIntegralInRange<int>(0, 13))
    {
    case 0:
        return 0;
    case 1:
        return -1;
    case 2:
        return -wide;
    case 3:
        return wide + 1;
    case 4:
        return wide - 1;
    case 5:
        return wide * 2;
    case 6:
        return std::numeric_limits<int>::max();
    case 7:
        return std::numeric_limits<int>::min();
    case 8:
        return std::int64_t{1} << 31;
    case 9:
        // The JSON library stores this as an unsigned number, out of range for int64 as well.
        return std::numeric_limits<std::uint64_t>::max();
    case 10:
        return 1 << data.ConsumeIntegralInRange<int>(10, 30);
    case 11:
        return 1e300;
    case 12:
        return data.ConsumeIntegral<std::int32_t>();
    default:
        return data.ConsumeIntegralInRange<int>(0, 5000);
    }
}

nlohmann::json ValueMutator::other_type()
{
    switch (data.ConsumeIntegralInRange<int>(0, 7))
    {
    case 0:
        return true;
    case 1:
        return false;
    case 2:
        return 1.5;
    case 3:
        return "3";
    case 4:
        return nullptr;
    case 5:
        return nlohmann::json::array();
    case 6:
        return nlohmann::json::object();
    default:
        return nlohmann::json::array({1, 2});
    }
}

// Each level moves the value built so far into a new one-entry container, so cost grows linearly
// with depth. Depth 2 with objects gives {"k":{"k":0}}, and a depth of 0 or less returns the bare
// 0.
nlohmann::json deeply_nested(int depth, bool objects)
{
    nlohmann::json value = 0;
    for (int level = 0; level < depth; ++level)
    {
        nlohmann::json outer = objects ? nlohmann::json::object() : nlohmann::json::array();
        if (objects)
            outer["k"] = std::move(value);
        else
            outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}
} // namespace fuzzing
