/*
 * Applies feature-wise modulation. A pointwise convolution of the condition yields a scale block
 * of `rows` rows and, with shift, a second block that is added after scaling. The result goes into
 * the object's own output buffer, which process_in_place copies back. set_max_buffer_size must
 * size the convolution and the buffer before process runs.
 */
#include "wavenet/film.h"

namespace neural
{
// With shift, the convolution has 2 * rows outputs (for example 8 for rows 4): the top half scales
// and the bottom half shifts.
FiLM::FiLM(int condition_size_, int rows_, const FiLMParams& params)
    : conv(condition_size_, params.shift ? 2 * rows_ : rows_, true, params.groups),
      shift(params.shift), rows(rows_)
{
}

void FiLM::process(const Eigen::Ref<const Eigen::MatrixXf>& input,
                   const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames)
{
    conv.process(condition, num_frames);
    const auto& modulation = conv.get_output();
    const auto scale = modulation.topRows(rows).leftCols(num_frames);
    if (shift)
    {
        output.leftCols(num_frames).noalias() = scale.cwiseProduct(input.leftCols(num_frames)) +
                                                modulation.bottomRows(rows).leftCols(num_frames);
    }
    else
    {
        output.leftCols(num_frames).noalias() = scale.cwiseProduct(input.leftCols(num_frames));
    }
}

void FiLM::process_in_place(Eigen::Ref<Eigen::MatrixXf> target,
                            const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames)
{
    process(target, condition, num_frames);
    // The result goes through the output buffer because target is also the input being read.
    target.leftCols(num_frames) = output.leftCols(num_frames);
}

void FiLM::set_max_buffer_size(int max_buffer_size)
{
    conv.set_max_buffer_size(max_buffer_size);
    output.resize(rows, max_buffer_size);
}

void FiLM::set_weights(WeightCursor& weights)
{
    conv.set_weights(weights);
}

std::size_t FiLM::weight_count() const
{
    return static_cast<std::size_t>(conv.weight_count());
}
} // namespace neural
