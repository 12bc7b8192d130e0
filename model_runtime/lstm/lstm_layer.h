#pragma once

#include "core/weight_cursor.h"
#include "lstm/aligned_floats.h"
#include "lstm/lstm_kernels.h"

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

namespace neural
{
namespace lstm
{
// One long short-term memory layer with I inputs and H hidden units, stepped
// one frame at a time by the kernels of the instruction set chosen when the
// layer was built. The gate blocks are input, forget, cell candidate,
// output; one matrix-vector product of the gate weights with the input and
// the hidden state computes all four gates. The weights are kept in the
// kernels' packed form, and the hidden units are padded to whole vector
// tiles (the padding's weights are zero, so its states stay zero).
class LSTMLayer
{
public:
    LSTMLayer(int input_count, int hidden_size);

    // Reads gate weights (row by row), gate bias, initial hidden state and
    // initial cell state, in that order.
    void set_weights(WeightCursor& weights);

    // One frame; x holds the layer's I inputs.
    void step(const float* x);

    // The H hidden units (without the padding), contiguous.
    const float* hidden_data() const { return input_and_hidden.data() + hidden_offset; }
    Eigen::Map<const Eigen::VectorXf> hidden_state() const
    {
        return Eigen::Map<const Eigen::VectorXf>(input_and_hidden.data() + hidden_offset, hidden);
    }
    Eigen::Map<const Eigen::VectorXf> get_cell_state() const
    {
        return Eigen::Map<const Eigen::VectorXf>(cell_state.data(), hidden);
    }

    // The kernels step() runs with.
    const kernels::LSTMKernels& kernels_in_use() const { return *step_kernels; }

    // In double so that absurd sizes from a damaged file cannot overflow;
    // exact for every size whose weights fit in memory.
    static double weight_count(double input_count, double hidden_size)
    {
        return 4.0 * hidden_size * (input_count + hidden_size) + 6.0 * hidden_size;
    }

private:
    const kernels::LSTMKernels* step_kernels;
    AlignedFloats gate_weights;
    AlignedFloats gate_bias;
    // The layer input, then from hidden_offset on (a cache-line boundary, so
    // that the kernel's whole-tile store of the new state reaches the next
    // frame's loads without a split) the padded hidden state.
    AlignedFloats input_and_hidden;
    AlignedFloats next_hidden;
    AlignedFloats cell_state;
    int inputs;
    int hidden;
    size_t hidden_offset;
};
} // namespace lstm
} // namespace neural
