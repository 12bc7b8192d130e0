/*
 * Turns a name into a LinearImplementation by lower-casing a copy and matching it against fixed
 * aliases; anything unmatched throws.
 */
#include "linear/linear_implementation.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace neural
{
LinearImplementation linear_implementation_from_name(const std::string& name)
{
    std::string lower = name;
    // The unsigned char parameter keeps std::tolower away from negative char values, which it does
    // not accept.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PartitionedFFT;
    throw std::runtime_error("Unsupported Linear implementation: " + name);
}
} // namespace neural
