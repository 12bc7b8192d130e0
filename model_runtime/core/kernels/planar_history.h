#pragma once

#include "core/kernels/conv_kernels.h"

#include <vector>

namespace neural::kernels
{

// Channel-planar input history for the fixed-size dilated kernels: row c
// holds channel c's frames contiguously, so every tap of every delay is a
// plain vector load. Same geometry as ConvInputRing (one block plus two
// look-backs, rewinds copy one look-back to the front) plus a little
// padding at the end of each row for the kernels' whole-tile reads.
class PlanarHistory
{
public:
    // Clears the history; reallocates only when the size changes.
    void resize(int channels, int max_buffer_size, int max_lookback);

    // Appends num_frames frames of a column-major signal (column stride
    // x_stride) at the write position, rewinding first when they would not
    // fit. The write position does not move (see advance).
    void write(const float* x, int x_stride, int num_frames, DeinterleaveKernel deinterleave);

    // First frame of the block just written, in row 0.
    const float* current() const { return storage.data() + write_pos; }
    int row_stride() const { return stride; }
    void advance(int num_frames) { write_pos += num_frames; }
    int get_write_pos() const { return write_pos; }

private:
    void rewind();

    std::vector<float> storage;
    int channels = 0;
    int stride = 0;
    int usable_columns = 0;
    int write_pos = 0;
    int max_lookback = 0;
};

} // namespace neural::kernels
