#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "wavenet/wavenet_params.h"

namespace neural::slimmable_wavenet
{
using wavenet::LayerArrayParams;

// A WaveNet whose layer arrays can run with fewer channels than they were
// trained with. It keeps the full parameters and weights and, for each
// chosen set of per-array channel counts, builds a complete smaller WaveNet
// cut out of them (see slicing.h).
//
// Threads: set_slimmable_size builds the new model on the calling (building)
// thread and stages it in `pending_model`; the audio thread takes it over
// with one atomic exchange at the start of its next process call, so the
// first block after a change already runs the new size. reset, prewarm and
// set_prewarm_on_reset touch the active model and must not overlap a
// process call on the same object; set_slimmable_size may.
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    // Lists are taken over. Throws std::runtime_error when the allowed lists
    // do not fit the layer arrays (one per array, strictly ascending, at
    // least 1, ending at the array's channels), when no array may shrink, or
    // when a post-stack head is configured; then builds the full model. A
    // condition model already built from condition_dsp_config serves the full
    // model, so that a chain of nested condition models is built once per
    // level rather than twice.
    SlimmableWavenet(std::vector<LayerArrayParams> layer_array_params,
                     std::vector<std::vector<int>> per_array_allowed_channels, int in_channels,
                     float head_scale, bool with_head, nlohmann::json condition_dsp_config,
                     std::vector<float> weights, double expected_sample_rate,
                     std::unique_ptr<DSP> built_condition_dsp = nullptr);
    ~SlimmableWavenet() override;

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    // Reaches the active and the pending model; the rate and size are kept
    // for every model built later.
    void reset(double sample_rate, int max_buffer_size) override;
    void set_prewarm_on_reset(bool prewarm_on_reset) override;
    // Sizes the active and the pending model: a WaveNet prepares its
    // condition model only this way, never through reset.
    void set_max_buffer_size(int max_buffer_size) override;

    // Sizes below 0 (and NaN) choose the smallest counts, above 1 the full
    // ones. Throws when the reduced model cannot be built; the running and
    // staged models are then unchanged.
    void set_slimmable_size(double size) override;
    std::vector<double> get_size_breakpoints() const override;

    std::vector<int> channels_for_size(double size) const;
    void stage_channels(const std::vector<int>& counts);
    void activate_channels(const std::vector<int>& counts);
    std::unique_ptr<DSP> build_model(const std::vector<int>& counts) const;
    void clear_pending_model();

    // For inspection while no block is being processed.
    const std::vector<int>& get_active_channels() const { return active_channels; }
    DSP* get_active_model() const { return active_model.get(); }
    std::shared_ptr<DSP> get_pending_model() const;
    const std::vector<LayerArrayParams>& get_layer_array_params() const
    {
        return layer_array_params;
    }
    const std::vector<float>& get_full_weights() const { return full_weights; }

private:
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> staged_dsp;
        std::vector<int> staged_channels;
    };

    std::vector<int> full_channels() const;
    void prepare(DSP& model) const;
    std::unique_ptr<DSP> build_model(const std::vector<int>& counts,
                                     std::unique_ptr<DSP> condition) const;

    std::vector<LayerArrayParams> layer_array_params;
    std::vector<std::vector<int>> per_array_allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    bool with_head;
    nlohmann::json condition_dsp_config;
    std::vector<float> full_weights;
    std::shared_ptr<DSP> active_model;
    // Shared with the audio thread: only std::atomic_load/store/exchange.
    std::shared_ptr<StagedSlimModel> pending_model;
    std::vector<int> active_channels;
    int rebuild_max_buffer_size = 0;
    double rebuild_sample_rate = 0.0;

    // Building-thread bookkeeping, so that staging never reads what the
    // audio thread writes: `target_channels` are the counts the audio thread
    // runs once it has taken what is staged; `settled_channels` the counts it
    // runs while something is still staged.
    std::vector<int> target_channels;
    std::vector<int> settled_channels;
};
} // namespace neural::slimmable_wavenet
