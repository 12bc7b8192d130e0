#pragma once

#include <atomic>
#include <cstdint>

// Marks one processBlock call as running. The model swap waits on these two
// counters before it frees replaced models, so the completed count is raised
// before the running count drops, also when the block is left by an exception.
class BlockInFlightGuard
{
public:
    BlockInFlightGuard(std::atomic<int>& inFlight, std::atomic<int64_t>& processed) noexcept
        : blocksInFlight(inFlight), blocksProcessed(processed)
    {
        ++blocksInFlight;
    }

    ~BlockInFlightGuard()
    {
        ++blocksProcessed;
        --blocksInFlight;
    }

    BlockInFlightGuard(const BlockInFlightGuard&) = delete;
    BlockInFlightGuard& operator=(const BlockInFlightGuard&) = delete;

private:
    std::atomic<int>& blocksInFlight;
    std::atomic<int64_t>& blocksProcessed;
};
