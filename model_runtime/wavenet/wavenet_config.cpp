/*
 * Turns a JSON model description into a WaveNetConfig and then builds a WaveNet from it.
 * wavenet_config_from_json first builds the optional condition model and checks its sample rate.
 * It then reads each layer array through LayerArrayReader, reads head_scale and in_channels, and
 * finally reads the optional post-stack head, whose input width is taken from the last layer
 * array's head size. Small helpers convert JSON values so that the JSON library's own type errors
 * are kept, but they refuse integers an int cannot hold. Per-layer settings are bounded against
 * the limits before they are copied once per layer. WaveNetConfig::create may run once, because it
 * moves the condition model and head config into the model it builds.
 */
#include "wavenet/wavenet_config.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "core/limits.h"
#include "loader/model_file.h"
#include "wavenet/slimmable_dispatch.h"
#include "wavenet/wavenet.h"

namespace neural
{
namespace
{
using json = nlohmann::json;
using activations::ActivationConfig;

// Lets member hand back an absent key by reference without inserting anything into the const
// object it reads.
const json& null_value()
{
    // A function-local static, built on first use and shared by every caller.
    static const json value;
    return value;
}

// A member read the way the format reads required values without a default:
// an absent key reads as null (so converting it fails with the JSON library's
// type error); a holder that is not an object fails with type error 305.
const json& member(const json& object, const char* key)
{
    // Objects take the find path below, so a missing key never reaches const indexing; only
    // holders that are not objects are indexed, which keeps the library's own error text.
    if (!object.is_object())
        return object[key]; // throws type error 305
    const auto it = object.find(key);
    return it == object.end() ? null_value() : *it;
}

// Integers through the JSON library's conversion (type error 302 for a value
// of another kind), but refusing values an int cannot hold instead of letting
// the conversion wrap or overflow.
int as_int(const json& value)
{
    // The JSON library would read true as 1.
    if (value.is_boolean())
        throw json::type_error::create(302, "type must be number, but is boolean", &value);
    // Floating values are range-checked before get<int> casts them. 2.5 passes and becomes 2, 3e9
    // fails with 406, and NaN or infinity also fail with 406.
    if (value.is_number_float())
    {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d < std::numeric_limits<int>::min() ||
            d > std::numeric_limits<int>::max())
            throw json::out_of_range::create(406, "number " + value.dump() + " does not fit an int",
                                             &value);
    }
    else if (value.is_number_integer())
    {
        // Unsigned values are compared as uint64 so that 4294967296 is not narrowed before the
        // test. Signed values are compared as int64, so -2147483649 fails.
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <=
                                    static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                              : value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                    value.get<std::int64_t>() <= std::numeric_limits<int>::max();
        if (!fits)
            throw json::out_of_range::create(406, "number " + value.dump() + " does not fit an int",
                                             &value);
    }
    // Strings, null, arrays and objects fall through to here, and the library rejects them with
    // type error 302.
    return value.get<int>();
}

// A key with a default: absent gives the default, a holder that is not an
// object fails with type error 306, a wrong value type with 302.
int int_or(const json& object, const char* key, int fallback)
{
    // A holder that is not an object goes through value(), which raises the library's 306.
    if (!object.is_object())
        return object.value(key, fallback); // throws type error 306
    const auto it = object.find(key);
    // A key that is present but null goes through as_int and fails with 302; only an absent key
    // takes the fallback.
    return it == object.end() ? fallback : as_int(*it);
}

std::vector<int> as_int_list(const json& value)
{
    // Anything that is not an array, null included, is handed to the library conversion so its 302
    // message is used.
    if (!value.is_array())
        return value.get<std::vector<int>>(); // throws type error 302
    std::vector<int> result;
    result.reserve(value.size());
    // Each element is checked on its own, so [1, true] fails on the boolean and [1, 3e9] fails
    // with 406.
    for (const auto& element : value)
        result.push_back(as_int(element));
    return result;
}

float as_float(const json& value)
{
    // Finite values beyond float's range are mapped to a signed infinity instead of being cast out
    // of range; 1e39 becomes +inf and -1e39 becomes -inf. NaN and infinities pass straight through
    // the cast.
    const double d = value.get<double>();
    if (std::isfinite(d) && std::abs(d) > std::numeric_limits<float>::max())
        return d > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Uses the stream's default formatting, so 48000 prints as "48000" in the sample-rate error.
std::string format_rate(double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}

// Errors of one layer array name it.
class LayerArrayReader
{
public:
    // Holds a reference to the entry, so the reader must not outlive the JSON it reads; index is
    // used only in error messages.
    LayerArrayReader(const json& entry, std::size_t index) : entry(entry), index(index) {}

    wavenet::LayerArrayParams read() const;

private:
    // Every message gets a prefix, for example "Layer array 2: kernel_sizes must be an array".
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("Layer array " + std::to_string(index) + ": " + what);
    }
    const json& required_member(const json& object, const char* object_name, const char* key) const;
    Layer1x1Params read_layer1x1() const;
    Head1x1Params read_head1x1(int channels) const;
    std::vector<int> read_kernel_sizes(std::size_t n) const;
    std::vector<ActivationConfig> read_activations(std::size_t n) const;
    void read_gating(std::size_t n, std::vector<GatingMode>& modes,
                     std::vector<ActivationConfig>& secondary) const;

    std::vector<ActivationConfig> repeated(const ActivationConfig& config, std::size_t n) const;

    const json& entry;
    std::size_t index;
};

// One setting for every layer: each layer keeps its own copy of the
// setting's parameters, so their total is bounded before the copies exist.
std::vector<ActivationConfig> LayerArrayReader::repeated(const ActivationConfig& config,
                                                         std::size_t n) const
{
    // Division avoids overflowing n * per_layer. With a limit L and 3 parameters per setting, n
    // may be at most L / 3. A setting with zero parameters is never bounded.
    const std::size_t per_layer = activations::parameter_count(config);
    if (per_layer > 0 && n > static_cast<std::size_t>(limits::kMaxActivationParameters) / per_layer)
        fail("the activation's " + std::to_string(per_layer) + " parameters repeated over " +
             std::to_string(n) + " layers exceed " +
             std::to_string(limits::kMaxActivationParameters) + " parameters");
    return std::vector<ActivationConfig>(n, config);
}

const json& LayerArrayReader::required_member(const json& object, const char* object_name,
                                              const char* key) const
{
    // member runs before contains, so a holder that is not an object fails with the library's 305
    // rather than with the missing-key message.
    const json& value = member(object, key); // type error 305 when not an object
    if (!object.contains(key))
        fail(std::string("'") + object_name + "' is missing '" + key + "'");
    return value;
}

Layer1x1Params LayerArrayReader::read_layer1x1() const
{
    // An absent layer1x1 means active with one group; a present one must give both active and
    // groups.
    if (!entry.contains("layer1x1"))
        return Layer1x1Params{true, 1};
    const json& value = entry["layer1x1"];
    const bool active = required_member(value, "layer1x1", "active").get<bool>();
    const int groups = as_int(required_member(value, "layer1x1", "groups"));
    return Layer1x1Params{active, groups};
}

Head1x1Params LayerArrayReader::read_head1x1(int channels) const
{
    // An absent head1x1 is inactive and keeps the array's channel count as its output width.
    if (!entry.contains("head1x1"))
        return Head1x1Params{false, channels, 1};
    const json& value = entry["head1x1"];
    const bool active = required_member(value, "head1x1", "active").get<bool>();
    const int out_channels = as_int(required_member(value, "head1x1", "out_channels"));
    const int groups = as_int(required_member(value, "head1x1", "groups"));
    return Head1x1Params{active, out_channels, groups};
}

std::vector<int> LayerArrayReader::read_kernel_sizes(std::size_t n) const
{
    const bool has_single = entry.contains("kernel_size");
    const bool has_list = entry.contains("kernel_sizes");
    // Exactly one of the two keys is allowed. A scalar is copied to all n layers, and a list must
    // have exactly n entries.
    if (has_single && has_list)
        fail("only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (has_single)
        return std::vector<int>(n, as_int(entry["kernel_size"]));
    if (!has_list)
        fail("either kernel_size (int) or kernel_sizes (array) must be provided");
    const json& list = entry["kernel_sizes"];
    if (!list.is_array())
        fail("kernel_sizes must be an array");
    std::vector<int> sizes = as_int_list(list);
    if (sizes.size() != n)
        fail("kernel_sizes array size (" + std::to_string(sizes.size()) +
             ") must match dilations size (" + std::to_string(n) + ")");
    return sizes;
}

std::vector<ActivationConfig> LayerArrayReader::read_activations(std::size_t n) const
{
    // A non-array value, which is null when the key is absent, is parsed once and repeated through
    // the bounded repeated. An array is parsed element by element, and its length is compared only
    // afterwards.
    const json& value = member(entry, "activation");
    if (!value.is_array())
        return repeated(activations::parse_activation_config(value), n);
    std::vector<ActivationConfig> configs;
    for (const auto& element : value)
        configs.push_back(activations::parse_activation_config(element));
    if (configs.size() != n)
        fail("activation array size (" + std::to_string(configs.size()) +
             ") must match dilations size (" + std::to_string(n) + ")");
    return configs;
}

void LayerArrayReader::read_gating(std::size_t n, std::vector<GatingMode>& modes,
                                   std::vector<ActivationConfig>& secondary) const
{
    // Layers without a gate store this default-constructed setting as their secondary activation.
    const ActivationConfig empty{};
    if (!entry.contains("gating_mode"))
    {
        // Legacy form: a boolean "gated" for all layers, its gate always Sigmoid.
        const bool gated = entry.contains("gated") && entry["gated"].get<bool>();
        // A missing or false "gated" gives none for every layer; true gives gated with the default
        // secondary activation.
        modes.assign(n, gated ? GatingMode::gated : GatingMode::none);
        secondary.assign(n, gated ? activations::default_secondary_activation_config() : empty);
        return;
    }
    const json& gating = entry["gating_mode"];
    const bool has_secondary = entry.contains("secondary_activation");
    // A single mode name applies to all n layers, and secondary_activation is ignored when that
    // mode is none.
    if (!gating.is_array())
    {
        const GatingMode mode = parse_gating_mode(gating.get<std::string>());
        modes.assign(n, mode);
        if (mode == GatingMode::none)
            secondary.assign(n, empty);
        else
            secondary = repeated(
                has_secondary ? activations::parse_activation_config(entry["secondary_activation"])
                              : activations::default_secondary_activation_config(),
                n);
        return;
    }
    // Running total of secondary-activation parameters, checked after each gated layer so that
    // parsing stops as soon as the limit is passed.
    std::size_t parameters = 0;
    for (std::size_t j = 0; j < gating.size(); ++j)
    {
        const GatingMode mode = parse_gating_mode(gating[j].get<std::string>());
        modes.push_back(mode);
        if (mode == GatingMode::none)
        {
            secondary.push_back(empty);
        }
        else if (!has_secondary)
        {
            secondary.push_back(activations::default_secondary_activation_config());
        }
        else
        {
            const json& value = entry["secondary_activation"];
            // An array secondary_activation must reach index j here; an array that is too long is
            // caught after the loop.
            if (value.is_array() && value.size() < j + 1)
                fail("secondary_activation array size must be at least " + std::to_string(j + 1));
            secondary.push_back(
                activations::parse_activation_config(value.is_array() ? value[j] : value));
            // A single setting is copied for every gated layer.
            parameters += activations::parameter_count(secondary.back());
            if (parameters > static_cast<std::size_t>(limits::kMaxActivationParameters))
                fail("the secondary activations exceed " +
                     std::to_string(limits::kMaxActivationParameters) + " parameters");
        }
    }
    // Length checks come after every element has been parsed, so a bad mode name or secondary
    // setting is reported first.
    if (modes.size() != n)
        fail("gating_mode array size (" + std::to_string(modes.size()) +
             ") must match dilations size (" + std::to_string(n) + ")");
    // The secondary array must have exactly n entries, including the slots for layers whose mode
    // is none.
    if (has_secondary && entry["secondary_activation"].is_array() &&
        entry["secondary_activation"].size() != n)
        fail("secondary_activation array size (" +
             std::to_string(entry["secondary_activation"].size()) +
             ") must match dilations size (" + std::to_string(n) + ")");
}

wavenet::LayerArrayParams LayerArrayReader::read() const
{
    // The order of these reads decides which error a malformed entry reports first.
    const int groups_input = int_or(entry, "groups_input", 1);
    const int groups_input_mixin = int_or(entry, "groups_input_mixin", 1);
    const int channels = as_int(member(entry, "channels"));
    const int bottleneck = int_or(entry, "bottleneck", channels);
    const Layer1x1Params layer1x1 = read_layer1x1();
    const int input_size = as_int(member(entry, "input_size"));
    const int condition_size = as_int(member(entry, "condition_size"));

    // Defaults for the legacy form, where only head_size and head_bias are given.
    int head_size = 0;
    int head_dilation = 1;
    int head_kernel_size = 1;
    bool head_bias = false;
    // A null head is treated as absent and falls through to the legacy keys.
    if (entry.contains("head") && !entry["head"].is_null())
    {
        const json& head = entry["head"];
        if (!head.is_object())
            fail("'head' must be a JSON object");
        // at() requires out_channels, kernel_size and bias; head_dilation is optional and stays 1
        // when absent.
        head_size = as_int(head.at("out_channels"));
        if (head.contains("head_dilation"))
            head_dilation = as_int(head["head_dilation"]);
        head_kernel_size = as_int(head.at("kernel_size"));
        head_bias = head.at("bias").get<bool>();
        if (head_kernel_size < 1)
            fail("head.kernel_size must be >= 1");
    }
    else
    {
        if (!entry.contains("head_size"))
            fail("expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                 "'head_size' and 'head_bias'");
        head_size = as_int(entry["head_size"]);
        head_bias = entry.at("head_bias").get<bool>();
    }

    const json& dilations_value = member(entry, "dilations");
    // An absent dilations gives n = 0. A scalar has size 1 and an object has its member count, so
    // the real type check happens only when the list is converted below.
    const std::size_t n = dilations_value.is_null() ? 0 : dilations_value.size();
    // Checked before the per-layer settings are expanded to this length.
    if (n > static_cast<std::size_t>(limits::kMaxStackLayers))
        fail("dilations lists " + std::to_string(n) + " layers; at most " +
             std::to_string(limits::kMaxStackLayers) + " are supported");
    const std::vector<int> kernel_sizes = read_kernel_sizes(n);
    const std::vector<ActivationConfig> activation_configs = read_activations(n);
    std::vector<GatingMode> gating_modes;
    std::vector<ActivationConfig> secondary_configs;
    read_gating(n, gating_modes, secondary_configs);
    // Read after the gating settings; its default width is the channels value read above.
    const Head1x1Params head1x1 = read_head1x1(channels);

    const FiLMParams conv_pre = parse_film_params(entry, "conv_pre_film");
    const FiLMParams conv_post = parse_film_params(entry, "conv_post_film");
    const FiLMParams input_mixin_pre = parse_film_params(entry, "input_mixin_pre_film");
    const FiLMParams input_mixin_post = parse_film_params(entry, "input_mixin_post_film");
    const FiLMParams activation_pre = parse_film_params(entry, "activation_pre_film");
    const FiLMParams activation_post = parse_film_params(entry, "activation_post_film");
    const FiLMParams layer1x1_post = parse_film_params(entry, "layer1x1_post_film");
    const FiLMParams head1x1_post = parse_film_params(entry, "head1x1_post_film");
    // A cross-field rule: the post-1x1 FiLM needs the layer1x1 it follows.
    if (layer1x1_post.active && !layer1x1.active)
        fail("layer1x1_post_film cannot be active when layer1x1.active is false");

    // Converted last, after n has been bounded and the per-layer lists sized to it; a missing or
    // non-array dilations fails here with 302.
    const std::vector<int> dilations = as_int_list(dilations_value);
    return wavenet::LayerArrayParams(
        input_size, condition_size, head_size, head_dilation, head_kernel_size, channels,
        bottleneck, kernel_sizes, dilations, activation_configs, gating_modes, head_bias,
        groups_input, groups_input_mixin, layer1x1, head1x1, secondary_configs, conv_pre, conv_post,
        input_mixin_pre, input_mixin_post, activation_pre, activation_post, layer1x1_post,
        head1x1_post);
}

wavenet::PostStackHeadConfig read_post_stack_head(const json& head, int last_head_size)
{
    wavenet::PostStackHeadConfig config;
    // The head's input width always comes from the last layer array; in_channels, when given, is
    // only compared with it.
    config.in_channels = last_head_size;
    if (head.contains("in_channels") && !head["in_channels"].is_null())
    {
        const int m = as_int(head["in_channels"]);
        if (m != last_head_size)
            throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(m) +
                                     ") must equal last layer's head_size (" +
                                     std::to_string(last_head_size) + ")");
    }
    config.channels = as_int(head.at("channels"));
    config.out_channels = as_int(head.at("out_channels"));
    config.kernel_sizes = as_int_list(head.at("kernel_sizes"));
    config.activation_config = activations::parse_activation_config(head.at("activation"));
    // The emptiness check runs after every key has been read, so a missing key is reported first.
    if (config.kernel_sizes.empty())
        throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
    return config;
}

std::size_t layer_array_count(const json& layers)
{
    // null and {} have size 0; any other value that is not an array fails
    // on element access with type error 305, as indexing it would.
    const std::size_t count = layers.size();
    // A number or string has size 1, so it also reaches this indexing and fails with 305.
    if (count > 0 && !layers.is_array())
        (void)layers[std::size_t{0}];
    return count;
}
} // namespace

// Names must match exactly and case-sensitively; anything else is an error.
GatingMode parse_gating_mode(const std::string& name)
{
    if (name == "gated")
        return GatingMode::gated;
    if (name == "blended")
        return GatingMode::blended;
    if (name == "none")
        return GatingMode::none;
    throw std::runtime_error("Invalid gating_mode: " + name);
}

FiLMParams parse_film_params(const json& layer_array, const std::string& key)
{
    if (!layer_array.contains(key))
        return FiLMParams::inactive();
    const json& value = layer_array[key];
    // Only the boolean false counts as off. true is not an object, so the value() call below
    // raises 306 for it.
    if (value == json(false))
        return FiLMParams::inactive();
    FiLMParams params;
    // In an object, active and shift default to true and groups defaults to 1.
    params.active = value.value("active", true); // type error 306 unless an object
    params.shift = value.value("shift", true);
    params.groups = int_or(value, "groups", 1);
    return params;
}

wavenet::WaveNetConfig wavenet_config_from_json(const json& config, double expected_sample_rate)
{
    wavenet::WaveNetConfig result;

    // The condition model is built and its rate checked before any layer array is read.
    if (config.contains("condition_dsp") && !config["condition_dsp"].is_null())
    {
        result.condition_dsp = create_dsp(config["condition_dsp"]);
        const double condition_rate = result.condition_dsp->get_expected_sample_rate();
        // Written as a negated equality, so a NaN rate on either side also fails.
        if (!(condition_rate == expected_sample_rate))
            throw std::runtime_error("Condition DSP expected sample rate (" +
                                     format_rate(condition_rate) +
                                     ") doesn't match WaveNet expected sample rate (" +
                                     format_rate(expected_sample_rate) + "!\n");
    }

    // Absent layers reads as null with count 0, which is rejected only after head_scale and
    // in_channels have been read.
    const json& layers = member(config, "layers");
    const std::size_t count = layer_array_count(layers);
    for (std::size_t i = 0; i < count; ++i)
        result.layer_array_params.push_back(LayerArrayReader(layers[i], i).read());

    // The head's presence is taken from a non-null "head" key; its content is read later.
    result.with_head = config.contains("head") && !config["head"].is_null();
    if (!config.contains("head_scale"))
        throw std::runtime_error("WaveNet config is missing 'head_scale'");
    result.head_scale = as_float(config["head_scale"]);
    result.in_channels = int_or(config, "in_channels", 1);

    if (result.layer_array_params.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");
    // The head config is read only once at least one layer array exists, because it needs back().
    if (result.with_head)
        result.head_config =
            read_post_stack_head(config["head"], result.layer_array_params.back().head_size);
    return result;
}

std::unique_ptr<ModelConfig> parse_wavenet_config(const json& config, double expected_sample_rate)
{
    // Slimmable configurations are recognised first and parsed by their own reader.
    if (is_slimmable_wavenet_config(config))
        return parse_slimmable_wavenet_config(config, expected_sample_rate);
    return std::make_unique<wavenet::WaveNetConfig>(
        wavenet_config_from_json(config, expected_sample_rate));
}

namespace wavenet
{
std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    // The condition model is handed over to the first model; a second model
    // from the same configuration would silently lack it.
    if (created)
        throw std::runtime_error("WaveNetConfig::create may only be called once");
    // Set before the model is built, so a throwing constructor still leaves the config marked as
    // used; weights, head config and condition model are moved out.
    created = true;
    return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head,
                                     std::move(head_config), std::move(weights),
                                     std::move(condition_dsp), expected_sample_rate);
}
} // namespace wavenet
} // namespace neural
