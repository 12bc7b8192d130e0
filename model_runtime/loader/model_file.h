#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dsp.h"
#include "loader/model_config.h"

namespace neural
{
// A model file's top level, read and checked, ready for the factory.
struct ParsedModelFile
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; // null when absent
    std::vector<float> weights;
    double expected_sample_rate = -1.0; // -1 when the file gives none
};

struct ModelMetadata
{
    std::string version;
    double expected_sample_rate = -1.0;
    std::optional<double> loudness;
    std::optional<double> input_level_dbu;
    std::optional<double> output_level_dbu;
};

// Builds a model from a parsed JSON model file. With prewarm_on_reset
// present, every model constructed during the build (nested ones included)
// takes that value; afterwards the returned model holds the thread's
// ordinary default again. Nested builds pass it absent.
// Every failure is an exception; no model is returned then.
std::unique_ptr<DSP> create_dsp(const nlohmann::json& model_file,
                                std::optional<bool> prewarm_on_reset = std::nullopt);
// As create_dsp, and leaves the parsed file in out.
std::unique_ptr<DSP> create_dsp_with_parsed(const nlohmann::json& model_file, ParsedModelFile& out,
                                            std::optional<bool> prewarm_on_reset = std::nullopt);

// Reads and grades the top level. A file nested deeper than
// limits::kMaxJsonDepth throws std::runtime_error before anything is copied.
// Missing "version", "architecture" or "config" throw std::runtime_error
// naming the key; missing "weights" throws "Corrupted model file is missing
// weights.".
void parse_model_file(const nlohmann::json& model_file, ParsedModelFile& out);
std::vector<float> read_weights(const nlohmann::json& model_file);
double read_sample_rate(const nlohmann::json& model_file);

// Restores the calling thread's pre-warm default on every exit.
std::unique_ptr<DSP> create_dsp_from_parsed(ParsedModelFile parsed,
                                            std::optional<bool> prewarm_on_reset = std::nullopt);
// Grades the version again, parses the config through the registry, moves
// the weights into the configuration's create and applies the metadata.
// Every model built inside (nested ones included) counts towards one
// nesting depth and one planned-memory budget (see core/build_scope.h).
std::unique_ptr<DSP> build_dsp(ParsedModelFile& parsed);
std::unique_ptr<DSP> create_dsp_from_config(std::unique_ptr<ModelConfig> config,
                                            std::vector<float> weights,
                                            const ModelMetadata& metadata);

// A metadata value that is not an object, a missing key or null gives no
// value; a number gives its value; any other type is the JSON type error.
std::optional<double> read_metadata_number(const ParsedModelFile& parsed, const std::string& key);
void apply_metadata(DSP& model, const ModelMetadata& metadata);

// Reduces a "SlimmableContainer" model file to its submodel with the
// smallest "max_value" (first one on ties), giving it the container's
// "sample_rate" and "metadata" where it has none. Any other file, or a
// container without usable submodels, comes back unchanged. A file nested
// deeper than limits::kMaxJsonDepth throws std::runtime_error before any
// part of it is copied.
nlohmann::json select_smallest_submodel(const nlohmann::json& model_file);
nlohmann::json select_smallest_submodel(nlohmann::json&& model_file);
} // namespace neural
