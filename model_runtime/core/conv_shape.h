#pragma once

namespace neural
{

// Checks shared by the convolution blocks when they are shaped. Throws
// std::runtime_error with a message naming the offending setting.
void check_conv_shape(int in_channels, int out_channels, int numGroups);

// Further checks of the dilated block: sizes that would make the history
// length negative or overflow.
void check_dilated_shape(int kernel_size, int dilation);

// The form in which every channel is its own group.
inline bool is_depthwise_shape(int in_channels, int out_channels, int numGroups)
{
    return in_channels == numGroups && in_channels == out_channels;
}

} // namespace neural
