#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/dsp.h"

namespace neural::container
{
// One model of a container with the size threshold up to which it is chosen.
struct Submodel
{
    double max_value = 1.0;
    std::unique_ptr<DSP> model;
};

// Several complete models of increasing size of which exactly one runs.
// set_slimmable_size picks it: the first submodel whose max_value is above
// the size, else the last one. A new container runs its largest submodel.
//
// Threads: process, prewarm and prewarm_samples read the active index once
// per call without a lock, so the audio thread may keep processing while a
// building thread switches. A switch resets the chosen submodel first and
// publishes its index only afterwards, so the audio thread never runs a
// submodel that is not prepared. set_slimmable_size and reset serialise on
// a mutex; reset itself must not overlap a process call (as for every DSP).
class ContainerModel : public DSP, public SlimmableModel
{
public:
    // Throws std::runtime_error when the list is empty, the thresholds are
    // not strictly ascending, the last one is below 1.0, a submodel was
    // trained for another sample rate (-1 on either side matches anything),
    // or the submodels differ in their input or output channels. The
    // container reports the channels of its submodels.
    ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);
    ~ContainerModel() override;

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int prewarm_samples() override;
    // Prepares the active submodel only; the others receive the stored rate
    // and block size when they become active. The container itself does not
    // pre-warm here: the active submodel does, if its own flag says so.
    void reset(double sample_rate, int max_buffer_size) override;
    void set_prewarm_on_reset(bool prewarm_on_reset) override;
    // Stores the size and sizes the active submodel: a WaveNet prepares its
    // condition model only this way, never through reset.
    void set_max_buffer_size(int max_buffer_size) override;

    void set_slimmable_size(double size) override;
    std::vector<double> get_size_breakpoints() const override;

    std::size_t index_for_size(double size) const;
    std::size_t get_active_index() const { return active_index.load(std::memory_order_acquire); }
    std::size_t get_num_submodels() const { return submodels.size(); }
    const Submodel& get_submodel(std::size_t index) const { return submodels.at(index); }

private:
    DSP& active_submodel() const;

    std::vector<Submodel> submodels;
    std::atomic<std::uint64_t> active_index{0};
    std::mutex switch_mutex;
};
} // namespace neural::container
