/*
 * Measures how deeply JSON arrays and objects nest, and throws when a document exceeds the
 * configured maximum. The walk keeps one iterator range per open level on an explicit stack and
 * stops as soon as the limit is passed.
 */
#include "core/json_depth.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/limits.h"

namespace neural
{
namespace
{
bool is_container(const nlohmann::json& value)
{
    return value.is_array() || value.is_object();
}
} // namespace

int json_depth_up_to(const nlohmann::json& value, int limit)
{
    if (!is_container(value))
        return 0;
    using Range = std::pair<nlohmann::json::const_iterator, nlohmann::json::const_iterator>;
    // One open range per level: an explicit stack instead of recursion.
    std::vector<Range> open{{value.cbegin(), value.cend()}};
    // Any container counts as at least 1, so [] gives 1 and [[1],[]] gives 2.
    int deepest = 1;
    while (!open.empty())
    {
        Range& range = open.back();
        if (range.first == range.second)
        {
            open.pop_back();
            continue;
        }
        const nlohmann::json& child = *range.first;
        // The iterator advances before the push, so the parent resumes at its next child after the
        // child's range is popped.
        ++range.first;
        if (!is_container(child))
            continue;
        open.emplace_back(child.cbegin(), child.cend());
        // The stack size is the current depth. Returning here caps the count at limit + 1, which
        // is enough for the comparison in check_json_depth.
        deepest = std::max(deepest, static_cast<int>(open.size()));
        if (deepest > limit)
            return deepest;
    }
    return deepest;
}

void check_json_depth(const nlohmann::json& value, const std::string& what)
{
    if (json_depth_up_to(value, limits::kMaxJsonDepth) > limits::kMaxJsonDepth)
        throw std::runtime_error(what + " nests arrays and objects more than " +
                                 std::to_string(limits::kMaxJsonDepth) + " deep");
}
} // namespace neural
