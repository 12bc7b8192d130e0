#include "core/conv_shape.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace neural
{

void check_conv_shape(int in_channels, int out_channels, int numGroups)
{
    // A group count of zero would divide by zero below; a negative one has no
    // meaning. Model files are untrusted, so say which value was wrong.
    if (numGroups <= 0)
        throw std::runtime_error("numGroups (" + std::to_string(numGroups) + ") must be positive");
    if (in_channels < 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) +
                                 ") must not be negative");
    if (out_channels < 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) +
                                 ") must not be negative");
    if (in_channels % numGroups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(numGroups) +
                                 ")");
    if (out_channels % numGroups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(numGroups) +
                                 ")");
}

void check_dilated_shape(int kernel_size, int dilation)
{
    if (kernel_size < 0)
        throw std::runtime_error("kernel_size (" + std::to_string(kernel_size) +
                                 ") must not be negative");
    if (dilation < 0)
        throw std::runtime_error("dilation (" + std::to_string(dilation) +
                                 ") must not be negative");
    // The history holds two look-backs plus one block in int columns.
    const long long lookback =
        static_cast<long long>(kernel_size > 0 ? kernel_size - 1 : 0) * dilation;
    if (lookback > INT_MAX / 4)
        throw std::runtime_error("kernel_size (" + std::to_string(kernel_size) +
                                 ") and dilation (" + std::to_string(dilation) +
                                 ") reach too far back");
}

} // namespace neural
