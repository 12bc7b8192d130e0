#pragma once

#include <string>

namespace neural
{
enum class LinearImplementation
{
    Auto = 0,
    Direct = 1,
    PartitionedFFT = 2
};

// Case-insensitive: "auto"; "direct", "legacy", "old"; "fft",
// "partitioned_fft", "partitioned-fft". Anything else throws
// std::runtime_error naming the value exactly as given.
LinearImplementation linear_implementation_from_name(const std::string& name);
} // namespace neural
