#pragma once

#include <Eigen/Dense>

namespace neural
{

// Input history of one dilated convolution: channels x (max_buffer_size +
// 2 * max_lookback) columns, one column per frame. Holding two look-backs
// plus one block means a rewind only ever copies max_lookback columns to the
// front, never splits a block, and every tap window is one contiguous range
// of columns.
class ConvInputRing
{
public:
    using ConstView = Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;

    // The owner sets the look-back before resize.
    void set_max_lookback(int max_lookback);
    int get_max_lookback() const { return max_lookback; }

    // Clears the history; reallocates only when the element count changes.
    void resize(int channels, int max_buffer_size);

    // Copies the first num_frames columns of `input` to columns
    // [write_pos, write_pos + num_frames), rewinding first if needed.
    // write_pos does not move (see advance).
    void write(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    // Columns [write_pos - lookback, write_pos - lookback + num_frames).
    ConstView read(int num_frames, int lookback) const;

    void advance(int num_frames) { write_pos += num_frames; }
    bool needs_rewind(int num_frames) const { return write_pos + num_frames > storage.cols(); }
    void rewind();

    int get_write_pos() const { return write_pos; }
    int get_max_buffer_size() const { return max_buffer_size; }
    const Eigen::MatrixXf& get_storage() const { return storage; }
    // Pointer to the first float of column `column`.
    const float* column_data(int column) const
    {
        return storage.data() + Eigen::Index(column) * storage.rows();
    }

private:
    Eigen::MatrixXf storage;
    int write_pos = 0;
    int max_lookback = 0;
    int max_buffer_size = 0;
};

} // namespace neural
