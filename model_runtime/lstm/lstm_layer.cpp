#include "lstm/lstm_layer.h"

#include "core/activations.h"

#include <cmath>

namespace neural
{
namespace lstm
{
namespace
{
float exact_sigmoid(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

float fast_sigmoid(float v)
{
    return 0.5f * (activations::fast_tanh(0.5f * v) + 1.0f);
}

template <typename Tanh, typename Sigmoid>
void update_states(const Eigen::VectorXf& gates, Eigen::VectorXf& cell,
                   Eigen::Ref<Eigen::VectorXf> hidden_out, Tanh tanh_fn, Sigmoid sigmoid_fn)
{
    const Eigen::Index h = cell.size();
    for (Eigen::Index j = 0; j < h; ++j)
        cell[j] =
            sigmoid_fn(gates[j]) * tanh_fn(gates[2 * h + j]) + sigmoid_fn(gates[h + j]) * cell[j];
    for (Eigen::Index j = 0; j < h; ++j)
        hidden_out[j] = sigmoid_fn(gates[3 * h + j]) * tanh_fn(cell[j]);
}
} // namespace

LSTMLayer::LSTMLayer(int input_count, int hidden_size)
    : gate_weights(Eigen::MatrixXf::Zero(4 * hidden_size, input_count + hidden_size)),
      gate_bias(Eigen::VectorXf::Zero(4 * hidden_size)),
      input_and_hidden(Eigen::VectorXf::Zero(input_count + hidden_size)),
      gate_values(Eigen::VectorXf::Zero(4 * hidden_size)),
      cell_state(Eigen::VectorXf::Zero(hidden_size)), inputs(input_count), hidden(hidden_size)
{
}

void LSTMLayer::set_weights(WeightCursor& weights)
{
    weights.take_row_major(gate_weights);
    weights.take(gate_bias.data(), static_cast<size_t>(gate_bias.size()));
    weights.take(input_and_hidden.data() + inputs, static_cast<size_t>(hidden));
    weights.take(cell_state.data(), static_cast<size_t>(hidden));
}

void LSTMLayer::step(const Eigen::Ref<const Eigen::VectorXf>& x)
{
    input_and_hidden.head(inputs) = x;
    gate_values.noalias() = gate_weights * input_and_hidden;
    gate_values += gate_bias;

    // The switch is read every frame: it is process-wide and may be thrown
    // after this model was built.
    auto hidden_out = input_and_hidden.tail(hidden);
    if (activations::fast_tanh_enabled)
        update_states(gate_values, cell_state, hidden_out, activations::fast_tanh, fast_sigmoid);
    else
        update_states(
            gate_values, cell_state, hidden_out, [](float v) { return std::tanh(v); },
            exact_sigmoid);
}
} // namespace lstm
} // namespace neural
