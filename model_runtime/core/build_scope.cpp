/*
 * Keeps, per thread, how many model builds are open and how many bytes the outermost open build
 * has planned, so that nesting and memory limits count a whole model file. Each BuildScope raises
 * the count when constructed and lowers it when destroyed, and the outermost one zeroes the tally
 * both when it opens and when it closes. charge_planned_memory checks that tally and grows it, and
 * float_bytes supplies byte counts that saturate instead of wrapping.
 */
#include "core/build_scope.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/limits.h"

namespace neural
{
namespace
{
thread_local int open_scopes = 0;
thread_local std::int64_t planned_bytes = 0;

std::string mebibytes(std::int64_t bytes)
{
    // Rounds up to whole mebibytes: 1 byte gives (1 + 1048575) >> 20 = 1, so "1 MiB".
    return std::to_string((bytes + (std::int64_t{1} << 20) - 1) >> 20) + " MiB";
}
} // namespace

BuildScope::BuildScope(const std::string& architecture)
{
    // The outermost model is level 0; its nested models start at 1.
    if (open_scopes > limits::kMaxModelNesting)
        throw std::runtime_error(architecture + ": models are nested more than " +
                                 std::to_string(limits::kMaxModelNesting) +
                                 " deep in this model file");
    if (open_scopes == 0)
        planned_bytes = 0;
    // The depth check runs before this increment, so a throw leaves the count unchanged, and the
    // destructor never runs for that scope.
    ++open_scopes;
}

BuildScope::~BuildScope()
{
    --open_scopes;
    if (open_scopes == 0)
        planned_bytes = 0;
}

int BuildScope::depth()
{
    return open_scopes;
}

std::int64_t float_bytes(std::int64_t count)
{
    constexpr std::int64_t size = static_cast<std::int64_t>(sizeof(float));
    if (count <= 0)
        return 0;
    if (count > std::numeric_limits<std::int64_t>::max() / size)
        return std::numeric_limits<std::int64_t>::max();
    return count * size;
}

void charge_planned_memory(std::int64_t bytes, const std::string& model)
{
    const std::int64_t budget = limits::kPlannedMemoryBudgetBytes;
    const std::int64_t earlier = open_scopes > 0 ? planned_bytes : 0;
    const std::int64_t added = std::max<std::int64_t>(bytes, 0);
    // Compared before adding, so the sum cannot overflow.
    if (added > budget - earlier)
        throw std::runtime_error(
            model + " plans " + mebibytes(added) + " of memory" +
            (earlier > 0 ? " beside " + mebibytes(earlier) + " planned before" : std::string()) +
            ", above the budget of " + mebibytes(budget) + " for one model file");
    if (open_scopes > 0)
        planned_bytes = earlier + added;
}
} // namespace neural
