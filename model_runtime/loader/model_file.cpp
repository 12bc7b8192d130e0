#include "loader/model_file.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/build_scope.h"
#include "core/json_depth.h"
#include "loader/model_version.h"
#include "loader/registry.h"

namespace neural
{
namespace
{
using nlohmann::json;

// The three keys every model file needs. A missing one is reported by name;
// a file that is not an object gets the JSON library's own type error from
// at(), as for every other malformed value.
const json& required_member(const json& model_file, const char* key)
{
    if (model_file.is_object() && !model_file.contains(key))
        throw std::runtime_error(std::string("Corrupted model file is missing \"") + key + "\".");
    return model_file.at(key);
}

// Converts one weight, refusing values that a float cannot hold: converting
// an out-of-range double is undefined, and an infinite weight would only
// turn the model's output into NaN.
float weight_as_float(const json& value, std::size_t index)
{
    const double weight = value.get<double>();
    if (!(std::fabs(weight) <= static_cast<double>(std::numeric_limits<float>::max())))
        throw std::runtime_error("Model file weight " + std::to_string(index) +
                                 " is outside the range of a 32-bit float.");
    return static_cast<float>(weight);
}
} // namespace

std::vector<float> read_weights(const json& model_file)
{
    if (!model_file.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    const json& list = model_file.at("weights");
    if (!list.is_array())
        return list.get<std::vector<float>>(); // the library's type error

    std::vector<float> weights;
    weights.reserve(list.size());
    for (const json& value : list)
        weights.push_back(weight_as_float(value, weights.size()));
    return weights;
}

double read_sample_rate(const json& model_file)
{
    if (model_file.contains("sample_rate"))
        return model_file.at("sample_rate").get<double>();
    return -1.0;
}

void parse_model_file(const json& model_file, ParsedModelFile& out)
{
    // Before anything below copies a part of the file.
    check_json_depth(model_file, "Model file");
    // The order decides which error a broken file reports.
    const std::string version = required_member(model_file, "version").get<std::string>();
    check_model_version(version);
    json config = required_member(model_file, "config");
    std::vector<float> weights = read_weights(model_file);

    out.version = version;
    out.architecture = required_member(model_file, "architecture").get<std::string>();
    out.config = std::move(config);
    out.metadata = model_file.contains("metadata") ? model_file.at("metadata") : json();
    out.weights = std::move(weights);
    out.expected_sample_rate = read_sample_rate(model_file);
}

std::optional<double> read_metadata_number(const ParsedModelFile& parsed, const std::string& key)
{
    const json& metadata = parsed.metadata;
    if (!metadata.is_object() || !metadata.contains(key))
        return std::nullopt;
    const json& value = metadata.at(key);
    if (value.is_null())
        return std::nullopt;
    return value.get<double>();
}

void apply_metadata(DSP& model, const ModelMetadata& metadata)
{
    if (metadata.loudness)
        model.set_loudness(*metadata.loudness);
    if (metadata.input_level_dbu)
        model.set_input_level(*metadata.input_level_dbu);
    if (metadata.output_level_dbu)
        model.set_output_level(*metadata.output_level_dbu);
}

std::unique_ptr<DSP> create_dsp_from_config(std::unique_ptr<ModelConfig> config,
                                            std::vector<float> weights,
                                            const ModelMetadata& metadata)
{
    if (config == nullptr)
        throw std::runtime_error("No model configuration to create a model from.");
    std::unique_ptr<DSP> model = config->create(std::move(weights), metadata.expected_sample_rate);
    if (model == nullptr)
        throw std::runtime_error("Model configuration created no model.");
    apply_metadata(*model, metadata);
    return model;
}

std::unique_ptr<DSP> build_dsp(ParsedModelFile& parsed)
{
    // Graded again here because build_dsp is also reached without the reader.
    check_model_version(parsed.version);
    // Open while the configuration builds its nested models, so that every
    // model of the file counts towards one depth and one memory budget.
    const BuildScope scope(parsed.architecture);

    ModelMetadata metadata;
    metadata.version = parsed.version;
    metadata.expected_sample_rate = parsed.expected_sample_rate;
    if (!parsed.metadata.is_null())
    {
        metadata.loudness = read_metadata_number(parsed, "loudness");
        metadata.input_level_dbu = read_metadata_number(parsed, "input_level_dbu");
        metadata.output_level_dbu = read_metadata_number(parsed, "output_level_dbu");
    }

    std::unique_ptr<ModelConfig> config = ConfigParserRegistry::instance().parse(
        parsed.architecture, parsed.config, parsed.expected_sample_rate);
    return create_dsp_from_config(std::move(config), std::move(parsed.weights), metadata);
}

std::unique_ptr<DSP> create_dsp_from_parsed(ParsedModelFile parsed,
                                            std::optional<bool> prewarm_on_reset)
{
    if (!prewarm_on_reset)
        return build_dsp(parsed);

    // Every model constructed during the build, nested ones included, takes
    // the option; the guard puts the thread's default back on every exit.
    const ScopedDefaultPrewarmOnReset construction_default(*prewarm_on_reset);
    std::unique_ptr<DSP> model = build_dsp(parsed);
    // The option governs construction only: afterwards the model holds the
    // thread's ordinary default, which its owner then sets as it needs.
    model->set_prewarm_on_reset(construction_default.previous());
    return model;
}

std::unique_ptr<DSP> create_dsp_with_parsed(const json& model_file, ParsedModelFile& out,
                                            std::optional<bool> prewarm_on_reset)
{
    parse_model_file(model_file, out);
    return create_dsp_from_parsed(out, prewarm_on_reset);
}

std::unique_ptr<DSP> create_dsp(const json& model_file, std::optional<bool> prewarm_on_reset)
{
    ParsedModelFile parsed;
    parse_model_file(model_file, parsed);
    return create_dsp_from_parsed(std::move(parsed), prewarm_on_reset);
}

namespace
{
bool takes_part(const json& entry)
{
    return entry.is_object() && entry.contains("max_value") && entry.at("max_value").is_number() &&
           entry.contains("model") && entry.at("model").is_object();
}
} // namespace

json select_smallest_submodel(const json& model_file)
{
    // Checked before the copies below.
    check_json_depth(model_file, "Model file");
    return select_smallest_submodel(json(model_file));
}

json select_smallest_submodel(json&& model_file)
{
    check_json_depth(model_file, "Model file");
    if (!model_file.is_object() ||
        model_file.value("architecture", std::string()) != "SlimmableContainer")
        return std::move(model_file);

    const auto config = model_file.find("config");
    if (config == model_file.end() || !config->is_object())
        return std::move(model_file);
    const auto submodels = config->find("submodels");
    if (submodels == config->end() || !submodels->is_array() || submodels->empty())
        return std::move(model_file);

    const json* smallest = nullptr;
    double smallest_value = 0.0;
    for (const json& entry : *submodels)
    {
        if (!takes_part(entry))
            continue;
        const double value = entry.at("max_value").get<double>();
        if (smallest == nullptr || value < smallest_value)
        {
            smallest = &entry;
            smallest_value = value;
        }
    }
    if (smallest == nullptr)
        return std::move(model_file);

    json result = smallest->at("model");
    for (const char* inherited : {"sample_rate", "metadata"})
        if (!result.contains(inherited) && model_file.contains(inherited))
            result[inherited] = model_file.at(inherited);
    return result;
}
} // namespace neural
