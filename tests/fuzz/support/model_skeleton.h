#pragma once

#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

namespace fuzzing
{
struct GeneratedFile
{
    nlohmann::json file;
    // Weights in the file, nested models included: a measure of the work
    // each frame of a model that builds may do.
    std::int64_t weights = 0;
};

// A model file built from the fuzzer's data: a valid skeleton of any
// architecture (models nested in models included) whose sizes, channel
// counts, nesting depth, value types and weight counts the data may bend.
GeneratedFile generate_model_file(FuzzedDataProvider& data);
} // namespace fuzzing
