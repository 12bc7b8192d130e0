/*
 * Keeps a full WaveNet's parameters and weights and runs one complete WaveNet built for a chosen
 * set of per-array channel counts. A size from 0 to 1 maps to counts through each array's allowed
 * list. build_model then either reuses the full parameters and weights or cuts them for those
 * counts, and constructs the WaveNet. Staging builds the new model on the calling thread and
 * publishes it through pending_model with an atomic exchange; process takes it with another
 * exchange before running the active model. target_channels and settled_channels let the building
 * thread follow what the audio thread runs without reading active_channels. The rate and buffer
 * size from reset are recorded so that later builds get them too.
 */
#include "slimmable_wavenet/slimmable_wavenet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "loader/model_file.h"
#include "slimmable_wavenet/slicing.h"
#include "wavenet/wavenet.h"

namespace neural::slimmable_wavenet
{
namespace
{
// Checks that there is one allowed list per array; an empty list means that array always runs at
// full width. Each non-empty list must be strictly ascending, end at the array's channels and
// start at 1 or more. With channels 8, {2,4,8} passes, while {4,2,8} and {2,4,6} throw.
void check_allowed_lists(const std::vector<LayerArrayParams>& params,
                         const std::vector<std::vector<int>>& allowed)
{
    if (allowed.size() != params.size())
        throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match "
                                 "number of layer arrays");
    bool any = false;
    for (std::size_t i = 0; i < allowed.size(); ++i)
    {
        const std::vector<int>& list = allowed[i];
        if (list.empty())
            continue;
        any = true;
        for (std::size_t k = 1; k < list.size(); ++k)
            if (list[k] <= list[k - 1])
                throw std::runtime_error(
                    "SlimmableWavenet: allowed_channels must be sorted ascending");
        if (list.back() != params[i].channels)
            throw std::runtime_error("SlimmableWavenet: last allowed_channels entry must equal "
                                     "the full channel count for that array");
        // A model without channels cannot be built; refuse it here rather
        // than when a size change reaches it.
        if (list.front() < 1)
            throw std::runtime_error("SlimmableWavenet: allowed_channels entries must be >= 1");
    }
    // If every list is empty there is nothing to slim, so the model is refused.
    if (!any)
        throw std::runtime_error(
            "SlimmableWavenet: at least one layer array must have allowed_channels");
}

// Called from the constructor's initializer list. The DSP base is built before any member, so this
// reads the argument before it is moved into layer_array_params. The base output width is the last
// array's head_size.
int output_channels(const std::vector<LayerArrayParams>& params)
{
    if (params.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    return params.back().head_size;
}
} // namespace

// The checks run on the moved members. The full-size model is then built with the prebuilt
// condition model, and the active, target and settled counts all start at the full counts.
SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_array_params_in,
                                   std::vector<std::vector<int>> allowed_in, int in_channels_in,
                                   float head_scale_in, bool with_head_in,
                                   nlohmann::json condition_dsp_config_in,
                                   std::vector<float> weights, double expected_sample_rate_in,
                                   std::unique_ptr<DSP> built_condition_dsp)
    : DSP(in_channels_in, output_channels(layer_array_params_in), expected_sample_rate_in),
      layer_array_params(std::move(layer_array_params_in)),
      per_array_allowed_channels(std::move(allowed_in)), wavenet_in_channels(in_channels_in),
      head_scale(head_scale_in), with_head(with_head_in),
      condition_dsp_config(std::move(condition_dsp_config_in)), full_weights(std::move(weights))
{
    check_allowed_lists(layer_array_params, per_array_allowed_channels);
    // The list checks run first, so a bad list is reported before a configured head.
    if (with_head)
        throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");
    // Without a condition config, any condition model passed in is discarded and the WaveNet gets
    // none.
    if (condition_dsp_config.is_null())
        built_condition_dsp.reset();
    const std::vector<int> counts = full_channels();
    // Only this full-size build uses the prebuilt condition model. Every later build creates its
    // own from condition_dsp_config.
    active_model = build_model(counts, std::move(built_condition_dsp));
    active_channels = counts;
    // The rebuild values are still zero here, so only a DSP-level buffer size, if one is already
    // set, is applied.
    prepare(*active_model);
    target_channels = counts;
    settled_channels = counts;
}

SlimmableWavenet::~SlimmableWavenet() = default;

// Returns each array's trained channel count, in array order. build_model compares against this to
// skip slicing.
std::vector<int> SlimmableWavenet::full_channels() const
{
    std::vector<int> counts;
    for (const LayerArrayParams& p : layer_array_params)
        counts.push_back(p.channels);
    return counts;
}

std::vector<int> SlimmableWavenet::channels_for_size(double size) const
{
    // The interface promises 0..1; anything else (NaN included) is held to
    // the nearest end so that an index always exists.
    const double clamped = std::isnan(size) ? 0.0 : std::clamp(size, 0.0, 1.0);
    std::vector<int> counts;
    for (std::size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const std::vector<int>& list = per_array_allowed_channels[i];
        if (list.empty())
        {
            // An array without an allowed list keeps its full width at every size.
            counts.push_back(layer_array_params[i].channels);
            continue;
        }
        const int n = static_cast<int>(list.size());
        // The index is floor(n * size), capped at n - 1 so that size 1 picks the last (full)
        // entry. With {2,4,8} (n = 3): 0.3 gives floor(0.9) = 0, so 2; 0.5 gives 1, so 4; 0.7
        // gives 2, so 8; 1.0 gives 3, capped to 2, so 8.
        const int index = std::min(n - 1, static_cast<int>(std::floor(n * clamped)));
        counts.push_back(list[static_cast<std::size_t>(index)]);
    }
    return counts;
}

// Collects the sizes at which some array's count changes: i/n for each list of n entries, with i
// from 1 to n-1. Lists {2,4,8} and {4,8} give 1/3, 2/3 and 1/2, returned as 1/3, 1/2, 2/3. Empty
// lists and one-entry lists add nothing.
std::vector<double> SlimmableWavenet::get_size_breakpoints() const
{
    std::vector<double> breakpoints;
    for (const std::vector<int>& list : per_array_allowed_channels)
    {
        const int n = static_cast<int>(list.size());
        for (int i = 1; i < n; ++i)
            breakpoints.push_back(static_cast<double>(i) / n);
    }
    std::sort(breakpoints.begin(), breakpoints.end());
    // Equal fractions, such as 1/2 from a two-entry list and 2/4 from a four-entry list, divide to
    // the same double and are kept once.
    breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
    return breakpoints;
}

// The new model is built and staged on the calling thread; the switch happens at the next process
// call.
void SlimmableWavenet::set_slimmable_size(double size)
{
    stage_channels(channels_for_size(size));
}

// A recorded reset wins, since it sets both the rate and the size. Otherwise only a DSP-level max
// buffer size is passed on. With neither, the model stays as constructed.
void SlimmableWavenet::prepare(DSP& model) const
{
    if (rebuild_max_buffer_size > 0)
        model.reset(rebuild_sample_rate, rebuild_max_buffer_size);
    else if (max_buffer_size > 0)
        model.set_max_buffer_size(max_buffer_size);
}

// Passing no condition model makes build_model create one from the config.
std::unique_ptr<DSP> SlimmableWavenet::build_model(const std::vector<int>& counts) const
{
    return build_model(counts, nullptr);
}

std::unique_ptr<DSP> SlimmableWavenet::build_model(const std::vector<int>& counts,
                                                   std::unique_ptr<DSP> condition) const
{
    // Full counts reuse the stored parameters and weights unchanged. Any other counts go through
    // slicing, which can throw.
    const bool full_size = counts == full_channels();
    std::vector<LayerArrayParams> params =
        full_size ? layer_array_params : slice_layer_array_params(layer_array_params, counts);
    std::vector<float> weights =
        full_size ? full_weights : slice_weights(layer_array_params, full_weights, counts);

    if (!condition && !condition_dsp_config.is_null())
        condition = create_dsp(condition_dsp_config);
    // A rate from reset wins over the rate given at construction.
    const double rate = rebuild_sample_rate > 0.0 ? rebuild_sample_rate : expected_sample_rate;

    auto model = std::make_unique<wavenet::WaveNet>(wavenet_in_channels, params, head_scale,
                                                    with_head, std::nullopt, std::move(weights),
                                                    std::move(condition), rate);
    // Keeps models built after set_prewarm_on_reset on the same setting.
    model->set_prewarm_on_reset(prewarm_on_reset);
    return model;
}

// Replaces the running model directly rather than staging it, so it must not overlap a process
// call. Counts equal to the running ones are a no-op. The build comes first, so a throw leaves the
// model and all records as they were.
void SlimmableWavenet::activate_channels(const std::vector<int>& counts)
{
    if (active_model && counts == active_channels)
        return;
    std::shared_ptr<DSP> built = build_model(counts);
    // The staged model is dropped before installing, so the next process call cannot swap the
    // newly installed model out again.
    clear_pending_model();
    active_model = std::move(built);
    active_channels = counts;
    prepare(*active_model);
    target_channels = counts;
    settled_channels = counts;
}

// Takes whatever is staged with one atomic exchange. If something was still there, the audio
// thread never adopted it, so the target falls back to the settled counts. If nothing was there,
// the last staged model was adopted, so the settled counts catch up with the target.
void SlimmableWavenet::clear_pending_model()
{
    std::shared_ptr<StagedSlimModel> dropped =
        std::atomic_exchange(&pending_model, std::shared_ptr<StagedSlimModel>());
    if (dropped)
        target_channels = settled_channels; // it was never taken over
    else
        settled_channels = target_channels; // whatever was staged is running
}

void SlimmableWavenet::stage_channels(const std::vector<int>& counts)
{
    // Only the building thread's own records are compared here: the audio
    // thread may be adopting a staged model at this very moment.
    if (counts == target_channels)
        return;
    // Example: settled {8}, target {4} staged. Staging {8}: if {4} is still staged, clearing drops
    // it, the target returns to {8} and the call ends. If process already took {4}, clearing finds
    // nothing, settled becomes {4}, and {8} is built below.
    if (counts == settled_channels)
    {
        // Back to the running size: dropping what is staged is enough, unless
        // the audio thread took it over meanwhile.
        clear_pending_model();
        if (counts == target_channels)
            return;
    }

    // The build and prepare steps happen before publishing. A throw here leaves pending_model and
    // both records untouched.
    auto staged = std::make_shared<StagedSlimModel>();
    staged->staged_dsp = build_model(counts);
    staged->staged_channels = counts;
    prepare(*staged->staged_dsp);

    // A non-null result means the previous staged model was never adopted, so the audio thread
    // still runs the settled counts. Null means the previous target is running, so settled
    // advances before the target moves.
    std::shared_ptr<StagedSlimModel> replaced = std::atomic_exchange(&pending_model, staged);
    if (!replaced)
        settled_channels = target_channels; // the earlier target is running now
    target_channels = counts;
    // `replaced`, never taken over, is released here on the building thread.
}

// Adopting through one exchange means the new model handles the whole of this block.
void SlimmableWavenet::process(double** input, double** output, int num_frames)
{
    std::shared_ptr<StagedSlimModel> staged =
        std::atomic_exchange(&pending_model, std::shared_ptr<StagedSlimModel>());
    if (staged)
    {
        active_model = std::move(staged->staged_dsp);
        active_channels = std::move(staged->staged_channels);
    }
    if (active_model)
        active_model->process(input, output, num_frames);
}

// Returns null when nothing is staged.
std::shared_ptr<DSP> SlimmableWavenet::get_pending_model() const
{
    const std::shared_ptr<StagedSlimModel> staged = std::atomic_load(&pending_model);
    return staged ? staged->staged_dsp : nullptr;
}

// The rate and size are recorded first, so models built afterwards get them through prepare; then
// the running model and the staged one are reset.
void SlimmableWavenet::reset(double sample_rate, int max_buffer_size_in)
{
    rebuild_sample_rate = sample_rate;
    rebuild_max_buffer_size = max_buffer_size_in;
    if (active_model)
        active_model->reset(sample_rate, max_buffer_size_in);
    if (const std::shared_ptr<StagedSlimModel> staged = std::atomic_load(&pending_model))
        staged->staged_dsp->reset(sample_rate, max_buffer_size_in);
}

void SlimmableWavenet::set_max_buffer_size(int max_buffer_size_in)
{
    // The size is also kept in the DSP base, which prepare reads when no reset has been recorded.
    DSP::set_max_buffer_size(max_buffer_size_in);
    if (active_model)
        active_model->set_max_buffer_size(max_buffer_size_in);
    if (const std::shared_ptr<StagedSlimModel> staged = std::atomic_load(&pending_model))
        staged->staged_dsp->set_max_buffer_size(max_buffer_size_in);
}

void SlimmableWavenet::prewarm()
{
    if (active_model)
        active_model->prewarm();
    if (const std::shared_ptr<StagedSlimModel> staged = std::atomic_load(&pending_model))
        staged->staged_dsp->prewarm();
}

void SlimmableWavenet::set_prewarm_on_reset(bool value)
{
    // The flag is also kept in the DSP base, which build_model passes to every later model.
    DSP::set_prewarm_on_reset(value);
    if (active_model)
        active_model->set_prewarm_on_reset(value);
    if (const std::shared_ptr<StagedSlimModel> staged = std::atomic_load(&pending_model))
        staged->staged_dsp->set_prewarm_on_reset(value);
}
} // namespace neural::slimmable_wavenet
