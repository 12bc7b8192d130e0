// Structure-aware fuzzing of model creation: the fuzzer's bytes do not form
// the model file themselves but steer a generator of valid model files of
// every architecture, nested into each other (condition models, container
// submodels, slimmable WaveNets, deep chains of them), whose sizes, channel
// counts, value types and weight counts the bytes may bend (see
// support/model_skeleton.h). Each file goes through the model factory as
// the plug-in would use it, and a model that builds is run for a few blocks.
// Any exception is a correct answer to a bad file; crashes, sanitizer
// reports, leaks, hangs and runaway memory are not.
//
// With QB_SKELETON_OUT set, the generated file of each input is also
// written there as JSON, so that an input that found a fault becomes a
// readable regression model file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "loader/model_file.h"
#include "loader/registry.h"
#include "model_skeleton.h"
#include "run_model.h"

namespace
{
void write_if_asked(const nlohmann::json& file)
{
    static const char* const path = std::getenv("QB_SKELETON_OUT");
    if (path == nullptr)
        return;
    std::ofstream(path) << file.dump() << '\n';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = (neural::ensure_builtin_architectures_registered(), true);
    (void)registered;

    FuzzedDataProvider provider(data, size);
    // How the model is built and run comes first, so that it stays put
    // while the rest of the data reshapes the file.
    // The processor reduces a container to its smallest submodel and builds
    // without pre-warming; a library user may do neither.
    const bool reduce = provider.ConsumeIntegralInRange<int>(0, 3) == 3;
    const std::optional<bool> prewarm =
        provider.ConsumeBool() ? std::optional<bool>(false) : std::nullopt;
    const fuzzing::RunPlan run = fuzzing::plan_from(provider);
    auto [file, weights] = fuzzing::generate_model_file(provider);
    write_if_asked(file);
    const fuzzing::RunPlan plan =
        weights > fuzzing::kHeavyModelWeights ? fuzzing::lighter(run) : run;
    try
    {
        const nlohmann::json document =
            reduce ? neural::select_smallest_submodel(std::move(file)) : std::move(file);
        auto model = neural::create_dsp(document, prewarm);
        if (model)
            fuzzing::exercise_model(*model, plan);
    }
    catch (const std::exception&)
    {
        // Rejected: the answer the plug-in gives to a broken model file.
    }
    return 0;
}
