/*
 * Runs one of several complete DSP models at a time and forwards processing to it. The constructor
 * validates the list through check_submodels and starts on the last entry. set_slimmable_size maps
 * a size to an index with index_for_size, resets that submodel under switch_mutex, then publishes
 * the index with a release store that active_submodel reads with acquire. reset and
 * set_max_buffer_size reach only the active submodel, so the stored rate and buffer size are what
 * a later switch hands to the newly chosen one.
 */
#include "container/container_model.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace neural::container
{
namespace
{
// Rates in messages read as the standard stream writes doubles (48000, not
// 48000.000000), the form users see in their model files.
std::string rate_text(double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}

bool rates_compatible(double container_rate, double submodel_rate)
{
    // A container at 48000 accepts submodels at 48000 or -1, and a container at -1 accepts a
    // submodel at any rate.
    return submodel_rate == container_rate || submodel_rate == -1.0 || container_rate == -1.0;
}

// A container passes the caller's channel pointers straight to its active
// submodel, so it must report the channels its submodels really use, and
// they must all use the same: a switch must never reach past the caller's
// pointers. A missing model reads as one channel here; check_submodels
// refuses it.
int submodel_channels(const std::vector<Submodel>& submodels, bool input)
{
    if (submodels.empty() || submodels.front().model == nullptr)
        return 1;
    const DSP& model = *submodels.front().model;
    return input ? model.get_in_channels() : model.get_out_channels();
}

void check_channels(const std::vector<Submodel>& submodels)
{
    const int in = submodel_channels(submodels, true);
    const int out = submodel_channels(submodels, false);
    // Index 0 defines the expected counts, so the scan starts at 1; check_submodels has already
    // refused null models before calling this, so every dereference finds a model.
    for (std::size_t i = 1; i < submodels.size(); ++i)
    {
        const DSP& model = *submodels[i].model;
        if (model.get_in_channels() != in || model.get_out_channels() != out)
            throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has " +
                                     std::to_string(model.get_in_channels()) + " input and " +
                                     std::to_string(model.get_out_channels()) +
                                     " output channels, but the first submodel has " +
                                     std::to_string(in) + " and " + std::to_string(out) +
                                     "; all submodels must use the same channels");
    }
}

void check_submodels(const std::vector<Submodel>& submodels, double container_rate)
{
    if (submodels.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    // The strict comparison refuses duplicates: thresholds 0.5, 0.5, 1.0 fail at index 1. The
    // negated form also refuses a NaN threshold.
    for (std::size_t i = 1; i < submodels.size(); ++i)
        if (!(submodels[i - 1].max_value < submodels[i].max_value))
            throw std::runtime_error(
                "ContainerModel: submodels must be sorted by ascending max_value");
    // Negated so that a NaN last threshold fails too; with the last at 1.0 or above, every size
    // below 1.0 finds a submodel whose threshold is above it.
    if (!(submodels.back().max_value >= 1.0))
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    for (const Submodel& submodel : submodels)
    {
        if (submodel.model == nullptr)
            throw std::runtime_error("ContainerModel: a submodel is missing its model");
        const double rate = submodel.model->get_expected_sample_rate();
        if (!rates_compatible(container_rate, rate))
            throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected " +
                                     rate_text(container_rate) + ", got " + rate_text(rate) + ")");
    }
    check_channels(submodels);
}
} // namespace

// Bases initialise before members, so the DSP base reads submodels_in before the member
// initialiser moves it away; validation runs only afterwards in the body.
ContainerModel::ContainerModel(std::vector<Submodel> submodels_in, double expected_sample_rate)
    : DSP(submodel_channels(submodels_in, true), submodel_channels(submodels_in, false),
          expected_sample_rate),
      submodels(std::move(submodels_in))
{
    check_submodels(submodels, expected_sample_rate);
    active_index.store(submodels.size() - 1);
}

// Submodels go in list order (a vector would destroy them back to front).
ContainerModel::~ContainerModel()
{
    for (Submodel& submodel : submodels)
        submodel.model.reset();
}

DSP& ContainerModel::active_submodel() const
{
    // One acquire load per call, paired with the release store in set_slimmable_size, so the audio
    // thread sees the chosen submodel's finished reset before running it.
    return *submodels[static_cast<std::size_t>(active_index.load(std::memory_order_acquire))].model;
}

void ContainerModel::prewarm()
{
    active_submodel().prewarm();
}

void ContainerModel::process(double** input, double** output, int num_frames)
{
    active_submodel().process(input, output, num_frames);
}

int ContainerModel::prewarm_samples()
{
    return active_submodel().prewarm_samples();
}

void ContainerModel::reset(double sample_rate, int max_buffer_size_in)
{
    const std::lock_guard<std::mutex> lock(switch_mutex);
    // Stored so that a later switch resets the newly chosen submodel with this rate instead of the
    // expected one; the lock keeps a concurrent switch from reading it half-updated.
    current_sample_rate = sample_rate;
    current_sample_rate_known = true;
    DSP::set_max_buffer_size(max_buffer_size_in);
    active_submodel().reset(sample_rate, max_buffer_size_in);
}

void ContainerModel::set_prewarm_on_reset(bool prewarm_on_reset_in)
{
    prewarm_on_reset = prewarm_on_reset_in;
    // Every submodel gets the flag, not only the active one, so each carries it when a switch
    // later resets it.
    for (Submodel& submodel : submodels)
        submodel.model->set_prewarm_on_reset(prewarm_on_reset_in);
}

void ContainerModel::set_max_buffer_size(int max_buffer_size_in)
{
    const std::lock_guard<std::mutex> lock(switch_mutex);
    DSP::set_max_buffer_size(max_buffer_size_in);
    active_submodel().set_max_buffer_size(max_buffer_size_in);
}

std::size_t ContainerModel::index_for_size(double size) const
{
    // With thresholds 0.3, 0.7 and 1.0, size 0.5 gives index 1, size 0.3 also gives 1 because the
    // test is strictly above, and size 2.0 or NaN falls through to index 2.
    for (std::size_t i = 0; i < submodels.size(); ++i)
        if (submodels[i].max_value > size)
            return i;
    return submodels.size() - 1;
}

void ContainerModel::set_slimmable_size(double size)
{
    const std::size_t chosen = index_for_size(size);
    // Unlocked early exit for the usual no-change case; the check repeats under the lock because
    // another thread may have switched in between.
    if (chosen == get_active_index())
        return;

    const std::lock_guard<std::mutex> lock(switch_mutex);
    if (chosen == get_active_index())
        return;
    // The chosen submodel is prepared before the audio thread can see it; if
    // its reset throws, the old choice stays active.
    const double rate = current_sample_rate_known ? current_sample_rate : expected_sample_rate;
    // max_buffer_size is the base-class value that reset and set_max_buffer_size store.
    submodels[chosen].model->reset(rate, max_buffer_size);
    active_index.store(chosen, std::memory_order_release);
}

std::vector<double> ContainerModel::get_size_breakpoints() const
{
    std::vector<double> breakpoints;
    // The last threshold only caps the list, so N submodels give N-1 breakpoints: 0.3, 0.7, 1.0
    // yields 0.3 and 0.7.
    for (std::size_t i = 0; i + 1 < submodels.size(); ++i)
        breakpoints.push_back(submodels[i].max_value);
    return breakpoints;
}
} // namespace neural::container
