#pragma once

#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "core/activations.h"
#include "core/dilated_conv.h"
#include "core/weight_cursor.h"
#include "wavenet/wavenet_params.h"

namespace neural::wavenet
{
// Optional convolutions after the last layer array; each is preceded by the
// activation (none follows the last one).
class PostStackHead
{
public:
    explicit PostStackHead(const PostStackHeadConfig& config);

    // Activates input in place, then runs the convolutions; the result is
    // get_output().
    void process(Eigen::MatrixXf& input, int num_frames);
    void set_max_buffer_size(int max_buffer_size);
    void set_weights(WeightCursor& weights);
    std::size_t weight_count() const;
    int get_receptive_field() const;
    const Eigen::MatrixXf& get_output() const;
    int get_in_channels() const { return in_channels; }
    int get_out_channels() const { return out_channels; }

private:
    std::vector<DilatedConv> convs;
    std::vector<std::shared_ptr<activations::Activation>> activations;
    int in_channels;
    int out_channels;
    int channels;
    std::vector<int> kernel_sizes;
    std::vector<Eigen::MatrixXf> inputs; // activated input of each convolution after the first
};
} // namespace neural::wavenet
