#pragma once

#include <cstdint>
#include <string>

namespace neural
{
// Bookkeeping of one model file's build, shared by every model built inside
// it (nested ones included), so that a limit counts the whole file and not
// each model alone. Counted per thread: builds on other threads are
// independent.
//
// The model factory opens one scope per model it builds. Opening a scope
// deeper than limits::kMaxModelNesting below the outermost one throws
// std::runtime_error naming the architecture; the outermost scope starts the
// planned-memory tally at zero.
class BuildScope
{
public:
    explicit BuildScope(const std::string& architecture);
    ~BuildScope();
    BuildScope(const BuildScope&) = delete;
    BuildScope& operator=(const BuildScope&) = delete;

    // Models open around the calling thread now (0 outside any build).
    static int depth();
};

// Adds what a model plans to allocate to the tally of the build in progress
// and throws std::runtime_error naming `model` when the tally passes
// limits::kPlannedMemoryBudgetBytes. Outside a build the model is checked
// alone. Negative amounts count as zero.
void charge_planned_memory(std::int64_t bytes, const std::string& model);

// Bytes of `count` floats, saturating instead of overflowing.
std::int64_t float_bytes(std::int64_t count);
} // namespace neural
