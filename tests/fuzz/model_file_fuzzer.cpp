// Feeds arbitrary bytes through the whole model-building road: JSON parsing,
// the model-file reader, the architecture registry with every registered
// configuration parser, model construction and weight loading; a model that
// builds is then reset and run for a few blocks. Any exception is a correct
// answer to bad input; crashes, leaks, sanitizer reports and hangs are not.
//
// New model families are covered as soon as they register their parser.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "loader/model_file.h"
#include "loader/registry.h"

namespace
{
constexpr int kBlock = 64;
// Models whose warm-up would take longer than a fuzz iteration should are
// still built and run, just not pre-warmed.
constexpr int kMaxPrewarmFrames = 1 << 16;

void run_model(neural::DSP& model)
{
    const int in_channels = model.get_in_channels();
    const int out_channels = model.get_out_channels();
    if (in_channels > 64 || out_channels > 64)
        return;
    model.set_prewarm_on_reset(false);
    model.reset(48000.0, kBlock);
    if (model.prewarm_samples() <= kMaxPrewarmFrames)
        model.prewarm();

    std::vector<std::vector<double>> buffers(std::max(in_channels, out_channels),
                                             std::vector<double>(kBlock, 0.0));
    for (auto& channel : buffers)
        for (int t = 0; t < kBlock; ++t)
            channel[t] = 0.5 * ((t * 37) % 17 - 8) / 8.0;
    std::vector<double*> pointers;
    for (auto& channel : buffers)
        pointers.push_back(channel.data());
    model.process(pointers.data(), pointers.data(), kBlock);
    model.process(pointers.data(), pointers.data(), kBlock / 2);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = (neural::ensure_builtin_architectures_registered(), true);
    (void)registered;

    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;
    try
    {
        auto model = neural::create_dsp(neural::select_smallest_submodel(document), false);
        if (model)
            run_model(*model);
    }
    catch (const std::exception&)
    {
        // Rejected: the answer the plug-in gives to a broken model file.
    }
    return 0;
}
