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
#include <utility>

#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "loader/model_file.h"
#include "loader/registry.h"
#include "run_model.h"

namespace
{
// Prepared for the largest block hosts commonly use, so that memory planned
// per block is reached, but run in short blocks to keep the fuzzer fast.
fuzzing::RunPlan make_plan()
{
    fuzzing::RunPlan plan;
    plan.max_block = 4096;
    return plan;
}
const fuzzing::RunPlan kPlan = make_plan();

void build_and_run(const nlohmann::json& document)
{
    try
    {
        auto model = neural::create_dsp(document, false);
        if (model)
            fuzzing::exercise_model(*model, kPlan);
    }
    catch (const std::exception&)
    {
        // Rejected: the answer the plug-in gives to a broken model file.
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = (neural::ensure_builtin_architectures_registered(), true);
    (void)registered;

    auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;
    // As a library user may build it (the whole file), then as the processor
    // does (a container reduced to its smallest submodel). The document is
    // moved, never copied here: a copy of a deeply nested document would
    // overflow the stack in this harness instead of in the code under test.
    const bool container = document.is_object() && document.contains("architecture") &&
                           document["architecture"] == "SlimmableContainer";
    build_and_run(document);
    if (container)
        build_and_run(neural::select_smallest_submodel(std::move(document)));
    return 0;
}
