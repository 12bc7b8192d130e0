#include "run_model.h"

#include <algorithm>
#include <vector>

namespace fuzzing
{
namespace
{
// Models with more channels are built but not run: buffers for them would
// only slow the fuzzer down.
constexpr int kMaxRunChannels = 64;
// Models whose pre-warm would take longer than a fuzz iteration should are
// still run, just not pre-warmed.
constexpr int kMaxPrewarmFrames = 1 << 13;
constexpr int kMaxPrewarmBlocks = 256;

bool is_slimmable(neural::DSP& model)
{
    return dynamic_cast<neural::SlimmableModel*>(&model) != nullptr;
}

void set_size(neural::DSP& model, double size)
{
    if (auto* slimmable = dynamic_cast<neural::SlimmableModel*>(&model))
        slimmable->set_slimmable_size(size);
}
} // namespace

RunPlan plan_from(FuzzedDataProvider& data)
{
    const double rates[] = {48000.0, 44100.0, 96000.0, 8000.0};
    const int max_blocks[] = {64, 1, 7, 256, 4096};
    RunPlan plan;
    plan.sample_rate = data.PickValueInArray(rates);
    plan.max_block = data.PickValueInArray(max_blocks);
    // A full block first; then any length, none included; then at least one
    // frame, also when the data has run out.
    plan.blocks[0] = plan.max_block;
    plan.blocks[1] = data.ConsumeIntegralInRange<int>(0, plan.max_block);
    plan.blocks[2] = data.ConsumeIntegralInRange<int>(1, plan.max_block);
    plan.size_before = data.ConsumeFloatingPointInRange<double>(0.0, 1.0);
    plan.size_between = data.ConsumeFloatingPointInRange<double>(0.0, 1.0);
    return plan;
}

RunPlan lighter(RunPlan plan)
{
    plan.max_block = std::min(plan.max_block, 64);
    for (int& block : plan.blocks)
        block = std::min(block, plan.max_block);
    plan.prewarm = false;
    return plan;
}

void exercise_model(neural::DSP& model, const RunPlan& plan)
{
    const int in_channels = model.get_in_channels();
    const int out_channels = model.get_out_channels();
    if (in_channels > kMaxRunChannels || out_channels > kMaxRunChannels)
        return;
    model.set_prewarm_on_reset(false);
    model.reset(plan.sample_rate, plan.max_block);
    set_size(model, plan.size_before);
    // A slimmable WaveNet reports no pre-warm length of its own (0) yet
    // pre-warms its active model for that model's whole receptive field; a
    // slimmable model reporting 0 may therefore run any length.
    const int prewarm_frames = model.prewarm_samples();
    const bool length_known = prewarm_frames > 0 || !is_slimmable(model);
    // Pre-warming runs blocks of the largest size: with blocks of one frame
    // the per-block work of every layer dominates.
    const bool short_enough =
        prewarm_frames <= kMaxPrewarmFrames && prewarm_frames / kMaxPrewarmBlocks <= plan.max_block;
    if (plan.prewarm && length_known && short_enough)
        model.prewarm();

    // Exactly as many channel pointers as the model reports, each exactly
    // one largest block long, so that any overrun lands outside them.
    std::vector<std::vector<double>> buffers(
        static_cast<std::size_t>(std::max(in_channels, out_channels)),
        std::vector<double>(static_cast<std::size_t>(plan.max_block), 0.0));
    std::vector<double*> pointers;
    for (auto& channel : buffers)
        pointers.push_back(channel.data());

    for (int i = 0; i < 3; ++i)
    {
        for (auto& channel : buffers)
            for (std::size_t t = 0; t < channel.size(); ++t)
                channel[t] = 0.5 * static_cast<double>((t * 37 + i) % 17) / 8.0 - 0.5;
        if (i == 2)
            set_size(model, plan.size_between);
        model.process(pointers.data(), pointers.data(), plan.blocks[i]);
    }
}
} // namespace fuzzing
