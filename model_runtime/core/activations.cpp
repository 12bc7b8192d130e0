/*
 * Implements the element-wise activations, the parsing of their model-file settings and the shared
 * registry of default objects. parse_activation_config turns a JSON string or object into an
 * ActivationConfig, checking names and float ranges. check_activation_rows then matches a PReLU
 * slope list against a layer's channel count, and make_activation turns the config into a shared
 * registry object or a new one that carries its parameters. Each activation rewrites floats in
 * place through apply. enable_fast_tanh rewires the registry so that later Tanh requests get the
 * rational approximation.
 */
#include "core/activations.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "core/limits.h"

namespace neural::activations
{

// The element loops are compiled for AVX-512, AVX2 and the x86-64 baseline;
// the loader picks the variant for the running CPU once. Only the loops that
// vectorise are cloned; tanh, exp and friends stay scalar library calls.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !defined(QB_NO_TARGET_CLONES)
#define QB_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QB_VECTOR_CLONES
#endif

namespace
{
// Clamps to [-1, 1]: 2.5 gives 1 and -0.3 stays. A NaN comes out as -1, because std::max(-1.0f,
// NaN) returns its first argument.
QB_VECTOR_CLONES void hard_tanh_loop(float* data, std::int32_t size)
{
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = std::min(1.0f, std::max(-1.0f, data[i]));
}

QB_VECTOR_CLONES void fast_tanh_loop(float* data, std::int32_t size)
{
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = fast_tanh(data[i]);
}

// NaN and -0.0 both become +0.0, since the comparison fails for them.
QB_VECTOR_CLONES void relu_loop(float* data, std::int32_t size)
{
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

// E.g. slope 0.01 turns -2 into -0.02; positive values pass unchanged.
QB_VECTOR_CLONES void leaky_relu_loop(float* data, std::int32_t size, float slope)
{
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : data[i] * slope;
}

// x times (x + 3) clamped to [0, 6], divided by 6. E.g. x = 1: t = 4, 4 x 1 / 6 is about 0.667; x
// = -4 gives 0; from x = 3 upwards the result is about x.
QB_VECTOR_CLONES void hard_swish_loop(float* data, std::int32_t size)
{
    for (std::int32_t i = 0; i < size; ++i)
    {
        const float x = data[i];
        const float t = x + 3.0f;
        const float r = t < 0.0f ? 0.0f : std::min(6.0f, t);
        data[i] = (r * x) * 0.16666667f;
    }
}

// Straight line inside [min_val, max_val], shallower lines outside. With the defaults, 3 gives (3
// - 1) x 0.01 + 1 = 1.02 and -2 gives -1.01. Both outer values are computed for every element and
// one is picked by comparison.
QB_VECTOR_CLONES void leaky_hard_tanh_loop(float* data, std::int32_t size, float min_val,
                                           float max_val, float min_slope, float max_slope)
{
    for (std::int32_t i = 0; i < size; ++i)
    {
        const float x = data[i];
        const float below = (x - min_val) * min_slope + min_val;
        const float above = (x - max_val) * max_slope + max_val;
        data[i] = x < min_val ? below : (x > max_val ? above : x);
    }
}

// x / (|x| + 1): 3 gives 0.75. The result always lies strictly between -1 and 1.
QB_VECTOR_CLONES void softsign_loop(float* data, std::int32_t size)
{
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
}

// A view is contiguous when its columns follow each other without gaps.
bool is_contiguous(const MatrixView& block)
{
    // A single column is contiguous whatever its stride. leftCols(n) of a matrix passes; a block
    // of only some rows does not.
    return block.cols() <= 1 || block.outerStride() == block.rows();
}

void apply_view(const Activation& activation, MatrixView block)
{
    // An empty view returns before its data pointer is used.
    if (block.size() == 0)
        return;
    if (is_contiguous(block))
    {
        // E.g. 8 channels by 64 frames make one call over 512 floats.
        activation.apply(block.data(), static_cast<std::int32_t>(block.rows() * block.cols()));
        return;
    }
    for (Eigen::Index col = 0; col < block.cols(); ++col)
        activation.apply(block.col(col).data(), static_cast<std::int32_t>(block.rows()));
}
} // namespace

void Activation::apply_columns(MatrixView block) const
{
    apply_view(*this, block);
}

void Activation::apply_block(MatrixView block) const
{
    apply_view(*this, block);
}

// The whole matrix is treated as one flat run. PReLU overrides this because its slopes follow
// rows, not element positions.
void Activation::apply_matrix(Eigen::MatrixXf& matrix) const
{
    apply(matrix.data(), static_cast<std::int32_t>(matrix.rows() * matrix.cols()));
}

void ActivationTanh::apply(float* data, std::int32_t size) const
{
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = std::tanh(data[i]);
}

void ActivationHardTanh::apply(float* data, std::int32_t size) const
{
    hard_tanh_loop(data, size);
}

void ActivationFastTanh::apply(float* data, std::int32_t size) const
{
    fast_tanh_loop(data, size);
}

void ActivationReLU::apply(float* data, std::int32_t size) const
{
    relu_loop(data, size);
}

void ActivationLeakyReLU::apply(float* data, std::int32_t size) const
{
    leaky_relu_loop(data, size, negative_slope);
}

ActivationPReLU::ActivationPReLU(std::vector<float> slopes) : negative_slopes(std::move(slopes))
{
    // An empty list has no slope to index; fall back to the default slope
    // rather than fail, as the model file asked for a PReLU.
    if (negative_slopes.empty())
        negative_slopes.push_back(0.01f);
}

// Element i takes slopes[i % count]. E.g. slopes {0.1, 0.2} turn {-1, -1, -1} into {-0.1, -0.2,
// -0.1}. The test !(x > 0) also scales zeros and NaNs, which leaves their values as they were.
void ActivationPReLU::apply(float* data, std::int32_t size) const
{
    const std::size_t count = negative_slopes.size();
    std::size_t slope_index = 0;
    for (std::int32_t i = 0; i < size; ++i)
    {
        if (!(data[i] > 0.0f))
            data[i] *= negative_slopes[slope_index];
        // Wrapping the counter avoids a division per element.
        if (++slope_index == count)
            slope_index = 0;
    }
}

void ActivationPReLU::apply_matrix(Eigen::MatrixXf& matrix) const
{
    // Row r is channel r. A list shorter than the row count is reused
    // cyclically so no row can reach outside it.
    const std::size_t count = negative_slopes.size();
    for (Eigen::Index row = 0; row < matrix.rows(); ++row)
    {
        // E.g. 3 slopes on 5 rows: rows 3 and 4 take slopes 0 and 1.
        const float slope = negative_slopes[static_cast<std::size_t>(row) % count];
        for (Eigen::Index col = 0; col < matrix.cols(); ++col)
        {
            float& x = matrix(row, col);
            if (!(x > 0.0f))
                x *= slope;
        }
    }
}

void ActivationSigmoid::apply(float* data, std::int32_t size) const
{
    // Below about -88, exp(-x) overflows to infinity and the result is 0, not NaN.
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = 1.0f / (1.0f + std::exp(-data[i]));
}

void ActivationSwish::apply(float* data, std::int32_t size) const
{
    for (std::int32_t i = 0; i < size; ++i)
        data[i] = (1.0f / (1.0f + std::exp(-data[i]))) * data[i];
}

void ActivationHardSwish::apply(float* data, std::int32_t size) const
{
    hard_swish_loop(data, size);
}

ActivationLeakyHardTanh::ActivationLeakyHardTanh(float min_val, float max_val, float min_slope,
                                                 float max_slope)
    : min_val(min_val), max_val(max_val), min_slope(min_slope), max_slope(max_slope)
{
}

void ActivationLeakyHardTanh::apply(float* data, std::int32_t size) const
{
    leaky_hard_tanh_loop(data, size, min_val, max_val, min_slope, max_slope);
}

void ActivationSoftsign::apply(float* data, std::int32_t size) const
{
    softsign_loop(data, size);
}

// Shared default objects and the registry live for the whole module.
// They are defined in this order in this one file, so the registry is
// filled after the objects it points to exist.
namespace
{
ActivationTanh default_tanh;
ActivationHardTanh default_hard_tanh;
ActivationFastTanh default_fast_tanh;
ActivationReLU default_relu;
ActivationLeakyReLU default_leaky_relu(0.01f);
ActivationPReLU default_prelu({0.01f});
ActivationSigmoid default_sigmoid;
ActivationSwish default_swish;
ActivationHardSwish default_hard_swish;
ActivationLeakyHardTanh default_leaky_hard_tanh(-1.0f, 1.0f, 0.01f, 0.01f);
ActivationSoftsign default_softsign;

// The empty deleter leaves the static object alone when the last pointer goes, so the registry and
// the models can share it without owning it.
std::shared_ptr<Activation> unowned(Activation& activation)
{
    return std::shared_ptr<Activation>(&activation, [](Activation*) {});
}

// Keys match the model-file names. Only the single spelling "LeakyHardtanh" is a key here;
// "Fasttanh" is the entry enable_fast_tanh copies onto "Tanh".
ActivationRegistry make_default_registry()
{
    ActivationRegistry registry;
    registry.emplace("Tanh", unowned(default_tanh));
    registry.emplace("Hardtanh", unowned(default_hard_tanh));
    registry.emplace("Fasttanh", unowned(default_fast_tanh));
    registry.emplace("ReLU", unowned(default_relu));
    registry.emplace("LeakyReLU", unowned(default_leaky_relu));
    registry.emplace("Sigmoid", unowned(default_sigmoid));
    registry.emplace("SiLU", unowned(default_swish));
    registry.emplace("Hardswish", unowned(default_hard_swish));
    registry.emplace("LeakyHardtanh", unowned(default_leaky_hard_tanh));
    registry.emplace("PReLU", unowned(default_prelu));
    registry.emplace("Softsign", unowned(default_softsign));
    return registry;
}

const std::unordered_map<std::string, ActivationType>& name_table()
{
    // Built on first use. Both spellings of the leaky hard tanh map to one type, and lookups are
    // case-sensitive, so "tanh" is unknown.
    static const std::unordered_map<std::string, ActivationType> table{
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    return table;
}

ActivationType lookup_type(const std::string& name)
{
    const auto& table = name_table();
    const auto found = table.find(name);
    if (found == table.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return found->second;
}

// Registry key of each type, by enumeration value.
const char* registry_name(ActivationType type)
{
    // Indexed by enumeration value, so the order must follow the enum: PReLU = 5 gives names[5] =
    // "PReLU", and both leaky hard tanh spellings end on one key.
    static const char* const names[] = {"Tanh",      "Hardtanh",      "Fasttanh", "ReLU",
                                        "LeakyReLU", "PReLU",         "Sigmoid",  "SiLU",
                                        "Hardswish", "LeakyHardtanh", "Softsign"};
    return names[static_cast<int>(type)];
}
// A parameter as a float. The JSON library narrows a double to a float
// without a range check, which is undefined for values beyond the float
// range, so those are refused by name instead.
float parameter_float(const nlohmann::json& value, const std::string& name)
{
    // E.g. 1e39 is refused, while 3e38 lies below FLT_MAX and converts. Infinities and NaN skip
    // the range test.
    const double wide = value.get<double>(); // the library's type error for other kinds
    if (std::isfinite(wide) && std::fabs(wide) > static_cast<double>(FLT_MAX))
        throw std::runtime_error("Activation parameter \"" + name +
                                 "\" is outside the range of a 32-bit float");
    return static_cast<float>(wide);
}

float parameter_float_or(const nlohmann::json& object, const char* name, float fallback)
{
    // A missing key on an object yields the fallback; for a non-object the library's value()
    // raises its type error.
    if (!object.is_object() || !object.contains(name))
        return object.value(name, fallback); // the library's type error for non-objects
    return parameter_float(object.at(name), name);
}

// One slope for every channel, or a single one shared by all; an empty list
// has nothing to give. No layer has more channels than the list may hold.
std::vector<float> read_negative_slopes(const nlohmann::json& list)
{
    // The empty and length checks apply to arrays only and run before any slope is converted. Any
    // other kind goes to the library conversion, which reports it.
    if (list.is_array() && list.empty())
        throw std::runtime_error("PReLU \"negative_slopes\" is empty: give one slope per "
                                 "channel or a single slope");
    if (list.is_array() && list.size() > static_cast<std::size_t>(limits::kMaxLayerChannels))
        throw std::runtime_error("PReLU \"negative_slopes\" lists " + std::to_string(list.size()) +
                                 " slopes, more than the " +
                                 std::to_string(limits::kMaxLayerChannels) +
                                 " channels a layer may have");
    if (!list.is_array())
        return list.get<std::vector<float>>(); // the library's type error
    std::vector<float> slopes;
    slopes.reserve(list.size());
    for (const nlohmann::json& slope : list)
        slopes.push_back(parameter_float(slope, "negative_slopes"));
    return slopes;
}
} // namespace

ActivationRegistry activation_registry = make_default_registry();
bool fast_tanh_enabled = false;

ActivationConfig parse_activation_config(const nlohmann::json& value)
{
    ActivationConfig config;
    // The string form sets only the type, so make_activation hands back the shared default object.
    if (value.is_string())
    {
        config.type = lookup_type(value.get<std::string>());
        return config;
    }
    if (!value.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");

    if (!value.contains("type"))
        throw std::runtime_error("Invalid activation config: object has no \"type\"");
    // "type" must hold a string; any other kind raises the library's type error.
    config.type = lookup_type(value.at("type").get<std::string>());

    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        config.negative_slope = parameter_float_or(value, "negative_slope", 0.01f);
        break;
    case ActivationType::PReLU:
        // "negative_slope" wins when both keys are given. With neither, no slope is set and
        // make_activation falls back to 0.01.
        if (value.contains("negative_slope"))
            config.negative_slope = parameter_float(value.at("negative_slope"), "negative_slope");
        else if (value.contains("negative_slopes"))
            config.negative_slopes = read_negative_slopes(value.at("negative_slopes"));
        break;
    case ActivationType::LeakyHardtanh:
        // Each bound is read on its own; a missing one takes the same default that make_activation
        // would supply.
        config.min_val = parameter_float_or(value, "min_val", -1.0f);
        config.max_val = parameter_float_or(value, "max_val", 1.0f);
        config.min_slope = parameter_float_or(value, "min_slope", 0.01f);
        config.max_slope = parameter_float_or(value, "max_slope", 0.01f);
        break;
    // Other types ignore any extra keys in the object.
    default:
        break;
    }
    return config;
}

std::size_t parameter_count(const ActivationConfig& config)
{
    // Only a slope list counts; a single negative_slope counts as 0.
    return config.negative_slopes ? config.negative_slopes->size() : 0;
}

void check_activation_rows(const ActivationConfig& config, int rows, const std::string& where)
{
    // Only a PReLU with a slope list is checked. Other types and a single slope always pass.
    if (config.type != ActivationType::PReLU || !config.negative_slopes)
        return;
    const std::size_t count = config.negative_slopes->size();
    // With 16 rows, lists of 1, 16 or 32 slopes pass and a list of 8 throws. A negative row count
    // is taken as 0, so any non-empty list passes.
    if (count == 0 || (count > 1 && count < static_cast<std::size_t>(std::max(rows, 0))))
        throw std::runtime_error(where + ": PReLU has " + std::to_string(count) +
                                 " negative slopes for " + std::to_string(rows) +
                                 " channels; give one slope per channel or a single slope");
}

ActivationConfig default_secondary_activation_config()
{
    ActivationConfig config;
    config.type = ActivationType::Sigmoid;
    return config;
}

std::shared_ptr<Activation> make_activation(const ActivationConfig& config)
{
    // Fixed-formula types get the registry object, so after enable_fast_tanh a Tanh config gets
    // the fast object. Parameterised types get a new object owned by the returned pointer.
    switch (config.type)
    {
    case ActivationType::Tanh:
    case ActivationType::Hardtanh:
    case ActivationType::Fasttanh:
    case ActivationType::ReLU:
    case ActivationType::Sigmoid:
    case ActivationType::SiLU:
    case ActivationType::Hardswish:
    case ActivationType::Softsign:
        return activation_registry[registry_name(config.type)];
    case ActivationType::LeakyReLU:
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        // Without a slope, the shared LeakyReLU object with slope 0.01 is used.
        return activation_registry["LeakyReLU"];
    case ActivationType::PReLU:
        // A PReLU is always a new object: a slope list comes first, then a single slope, then
        // 0.01.
        if (config.negative_slopes)
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        if (config.negative_slope)
            return std::make_shared<ActivationPReLU>(std::vector<float>{*config.negative_slope});
        return std::make_shared<ActivationPReLU>(std::vector<float>{0.01f});
    case ActivationType::LeakyHardtanh:
        // Always a new object, even when every bound is the default.
        return std::make_shared<ActivationLeakyHardTanh>(
            config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
            config.min_slope.value_or(0.01f), config.max_slope.value_or(0.01f));
    }
    // Reached only for a value outside the enumeration, e.g. an int 11 cast to ActivationType.
    return nullptr;
}

void enable_fast_tanh()
{
    // Models built earlier keep the pointer they were given; only later make_activation calls see
    // the swap. Repeated calls leave the registry as it is.
    fast_tanh_enabled = true;
    if (activation_registry["Tanh"] != activation_registry["Fasttanh"])
        activation_registry["Tanh"] = activation_registry["Fasttanh"];
}

} // namespace neural::activations
