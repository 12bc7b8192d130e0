#include "lstm/lstm_layer.h"

#include "core/activations.h"

namespace neural
{
namespace lstm
{
namespace
{
// In size_t: a damaged file may ask for a count near the int limit.
size_t padded(int count, int width)
{
    const size_t step = static_cast<size_t>(width);
    return (static_cast<size_t>(count) + step - 1) / step * step;
}
} // namespace

LSTMLayer::LSTMLayer(int input_count, int hidden_size)
    : step_kernels(&kernels::current_kernels()), inputs(input_count), hidden(hidden_size),
      hidden_offset(padded(input_count, 16))
{
    const size_t hidden_padded = padded(hidden_size, step_kernels->width);
    const size_t columns = static_cast<size_t>(input_count) + static_cast<size_t>(hidden_size);
    gate_weights.assign(4 * hidden_padded * columns, 0.0f);
    gate_bias.assign(4 * hidden_padded, 0.0f);
    input_and_hidden.assign(hidden_offset + hidden_padded, 0.0f);
    next_hidden.assign(hidden_padded, 0.0f);
    cell_state.assign(hidden_padded, 0.0f);
}

void LSTMLayer::set_weights(WeightCursor& weights)
{
    // Row r of the file's 4H x (I + H) matrix is unit u of gate g; the
    // kernels want, per tile of `width` units and per column, the four
    // gates' tile rows one after the other.
    const size_t width = static_cast<size_t>(step_kernels->width);
    const size_t columns = static_cast<size_t>(inputs) + static_cast<size_t>(hidden);
    const size_t units = static_cast<size_t>(hidden);
    const std::vector<float> matrix = weights.take(4 * units * columns);
    const std::vector<float> bias = weights.take(4 * units);
    for (size_t g = 0; g < 4; ++g)
        for (size_t u = 0; u < units; ++u)
        {
            const size_t tile = u / width;
            const size_t lane = u % width;
            for (size_t k = 0; k < columns; ++k)
                gate_weights[((tile * columns + k) * 4 + g) * width + lane] =
                    matrix[(g * units + u) * columns + k];
            gate_bias[(tile * 4 + g) * width + lane] = bias[g * units + u];
        }
    weights.take(input_and_hidden.data() + hidden_offset, units);
    weights.take(cell_state.data(), units);
}

void LSTMLayer::step(const float* x)
{
    for (int i = 0; i < inputs; ++i)
        input_and_hidden[static_cast<size_t>(i)] = x[i];
    // The switch is read every frame: it is process-wide and may be thrown
    // after this model was built.
    const kernels::StepKernel kernel =
        activations::fast_tanh_enabled ? step_kernels->step_fast : step_kernels->step_exact;
    kernel(gate_weights.data(), gate_bias.data(), input_and_hidden.data(), inputs,
           input_and_hidden.data() + hidden_offset, hidden, cell_state.data(), next_hidden.data());
}
} // namespace lstm
} // namespace neural
