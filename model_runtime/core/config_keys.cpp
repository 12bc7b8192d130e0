/*
 * Reads typed values out of an architecture's JSON config and throws on a missing required key or
 * an out-of-range integer. has_key first settles that the config is an object, and config_required
 * and the *_or readers build on it. Every integer reader goes through json_to_int, which checks
 * the range for each kind of JSON number before converting.
 */
#include "core/config_keys.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace neural
{
namespace
{
[[noreturn]] void throw_out_of_range(const std::string& key)
{
    throw std::runtime_error("Config value \"" + key + "\" is outside the 32-bit integer range");
}

// Objects only: at() on anything else raises the library's type error,
// which is what a config of the wrong kind should give.
bool has_key(const nlohmann::json& config, const std::string& key)
{
    // For a non-object, contains() would just answer false and the default would be used silently,
    // so at() is called to throw instead.
    if (!config.is_object())
        (void)config.at(key);
    return config.contains(key);
}
} // namespace

const nlohmann::json& config_required(const nlohmann::json& config, const std::string& key,
                                      const std::string& architecture)
{
    if (!has_key(config, key))
        throw std::runtime_error(architecture + " config is missing the required key \"" + key +
                                 "\"");
    return config.at(key);
}

int json_to_int(const nlohmann::json& value, const std::string& key)
{
    // The JSON library would read true as 1.
    if (value.is_boolean())
        throw nlohmann::json::type_error::create(
            302, "type must be number, but is boolean (\"" + key + "\")", &value);
    if (value.is_number_unsigned())
    {
        // Unsigned values have no lower bound to test: 3000000000 exceeds INT_MAX (2147483647) and
        // throws.
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX))
            throw_out_of_range(key);
    }
    else if (value.is_number_integer())
    {
        const std::int64_t v = value.get<std::int64_t>();
        if (v < INT_MIN || v > INT_MAX)
            throw_out_of_range(key);
    }
    else if (value.is_number_float())
    {
        // Written so that NaN fails the test too.
        const double v = value.get<double>();
        // The open bounds let fractions that truncate into range pass: 2147483647.9 is below
        // 2147483648.0 and becomes 2147483647, while 2147483648.0 itself throws.
        if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0))
            throw_out_of_range(key);
    }
    return value.get<int>(); // other kinds: the library's type error
}

int config_int(const nlohmann::json& config, const std::string& key,
               const std::string& architecture)
{
    return json_to_int(config_required(config, key, architecture), key);
}

int config_int_or(const nlohmann::json& config, const std::string& key, int default_value)
{
    // A key that is present with null or a string does not fall back to the default; it reaches
    // json_to_int and raises the type error.
    return has_key(config, key) ? json_to_int(config.at(key), key) : default_value;
}

int config_channels_or(const nlohmann::json& config, const std::string& key, int default_value)
{
    const int channels = config_int_or(config, key, default_value);
    // Only the upper bound is checked here; 0 and negative counts are returned unchanged.
    if (channels > kMaxModelChannels)
        throw std::runtime_error("Config value \"" + key + "\" (" + std::to_string(channels) +
                                 ") is above the supported maximum of " +
                                 std::to_string(kMaxModelChannels) + " channels");
    return channels;
}

bool config_bool(const nlohmann::json& config, const std::string& key,
                 const std::string& architecture)
{
    return config_required(config, key, architecture).get<bool>();
}

std::string config_string_or(const nlohmann::json& config, const std::string& key,
                             const std::string& default_value)
{
    return has_key(config, key) ? config.at(key).get<std::string>() : default_value;
}
} // namespace neural
