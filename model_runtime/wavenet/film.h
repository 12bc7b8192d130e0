#pragma once

#include <Eigen/Dense>

#include "core/pointwise_conv.h"
#include "core/weight_cursor.h"
#include "wavenet/wavenet_params.h"

namespace neural
{
// Feature-wise modulation of a signal of D rows by the condition: a 1x1
// convolution of the condition gives a per-element scale (and, with shift,
// a second half that is added).
class FiLM
{
public:
    FiLM(int condition_size, int rows, const FiLMParams& params);

    // output = scale x input (+ shift), first num_frames columns.
    void process(const Eigen::Ref<const Eigen::MatrixXf>& input,
                 const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames);
    // Modulates the first num_frames columns of target (a matrix or a block
    // of rows of one) in place.
    void process_in_place(Eigen::Ref<Eigen::MatrixXf> target,
                          const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames);
    void set_max_buffer_size(int max_buffer_size);
    void set_weights(WeightCursor& weights);
    std::size_t weight_count() const;

    const Eigen::MatrixXf& get_output() const { return output; }

private:
    PointwiseConv conv;
    Eigen::MatrixXf output;
    bool shift;
    int rows;
};
} // namespace neural
