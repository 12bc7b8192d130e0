#include "core/conv_input_ring.h"

namespace neural
{

void ConvInputRing::set_max_lookback(int lookback)
{
    max_lookback = lookback;
}

void ConvInputRing::resize(int channels, int new_max_buffer_size)
{
    max_buffer_size = new_max_buffer_size;
    // Eigen keeps the allocation when the element count is unchanged.
    storage.resize(channels, new_max_buffer_size + 2 * max_lookback);
    storage.setZero();
    write_pos = max_lookback;
}

void ConvInputRing::write(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    if (needs_rewind(num_frames))
        rewind();
    storage.middleCols(write_pos, num_frames) = input.leftCols(num_frames);
}

ConvInputRing::ConstView ConvInputRing::read(int num_frames, int lookback) const
{
    return storage.middleCols(write_pos - lookback, num_frames);
}

void ConvInputRing::rewind()
{
    if (max_lookback == 0)
    {
        write_pos = 0;
        return;
    }
    // The source starts at or after column max_lookback (a rewind is only
    // needed once write_pos has passed 2 * max_lookback), so the ranges never
    // overlap.
    storage.leftCols(max_lookback) = storage.middleCols(write_pos - max_lookback, max_lookback);
    write_pos = max_lookback;
}

} // namespace neural
