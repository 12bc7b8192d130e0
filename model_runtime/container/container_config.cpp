#include "container/container_config.h"

#include <stdexcept>
#include <string>

#include "container/container_model.h"
#include "loader/model_file.h"

namespace neural
{
namespace container
{
namespace
{
using nlohmann::json;

// "submodels" of the config; an absent key reads as null. A config that is
// not an object gets the JSON library's own type error from operator[].
const json& submodels_of(const json& config_json)
{
    static const json absent;
    if (!config_json.is_object())
        return config_json["submodels"];
    const auto found = config_json.find("submodels");
    return found == config_json.end() ? absent : *found;
}

// Only numbers count: the JSON library would otherwise turn true into 1.0.
double read_max_value(const json& entry)
{
    const json& value = entry.at("max_value");
    if (!value.is_number())
        throw json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name(), &value);
    return value.get<double>();
}
} // namespace

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/,
                                             double expected_sample_rate_in)
{
    const json& entries = submodels_of(config_json);
    if (!entries.is_array() || entries.empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<Submodel> submodels;
    submodels.reserve(entries.size());
    for (const json& entry : entries)
    {
        // The threshold is read before the model is looked up, so a broken
        // entry reports its threshold first.
        Submodel submodel;
        submodel.max_value = read_max_value(entry);
        submodel.model = create_dsp(entry.at("model"));
        submodels.push_back(std::move(submodel));
    }
    return std::make_unique<ContainerModel>(std::move(submodels), expected_sample_rate_in);
}
} // namespace container

std::unique_ptr<ModelConfig> parse_container_config(const nlohmann::json& config,
                                                    double expected_sample_rate)
{
    return std::make_unique<container::ContainerConfig>(config, expected_sample_rate);
}
} // namespace neural
