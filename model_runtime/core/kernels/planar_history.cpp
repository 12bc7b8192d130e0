/*
 * Keeps each channel's frames in its own contiguous row. A write rewinds first when the block
 * would pass the usable columns, copying the last look-back frames to the front.
 */
#include "core/kernels/planar_history.h"

#include <cstring>

namespace neural::kernels
{

void PlanarHistory::resize(int new_channels, int max_buffer_size, int new_max_lookback)
{
    channels = new_channels;
    max_lookback = new_max_lookback;
    // For example, 256 frames with a look-back of 100 give 456 usable columns, a stride of 520 and
    // a first write at 100.
    usable_columns = max_buffer_size + 2 * max_lookback;
    stride = usable_columns + planar_tail_padding;
    storage.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(stride), 0.0f);
    write_pos = max_lookback;
}

void PlanarHistory::write(const float* x, int x_stride, int num_frames,
                          DeinterleaveKernel deinterleave)
{
    if (write_pos + num_frames > usable_columns)
        rewind();
    deinterleave(x, x_stride, storage.data() + write_pos, stride, num_frames);
}

void PlanarHistory::rewind()
{
    if (max_lookback == 0)
    {
        // With no look-back there is nothing to keep, so writing restarts at column 0.
        write_pos = 0;
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* row = storage.data() + static_cast<std::size_t>(c) * stride;
        // memmove is used because the source and the target overlap when write_pos is less than
        // twice the look-back.
        std::memmove(row, row + write_pos - max_lookback, sizeof(float) * max_lookback);
    }
    write_pos = max_lookback;
}

} // namespace neural::kernels
