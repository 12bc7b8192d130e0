#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/limits.h"

namespace neural
{
// Readers for the keys of an architecture's "config" object, shared by the
// Linear, LSTM and ConvNet parsers. Model files are untrusted:
// - a missing required key throws std::runtime_error naming the
//   architecture and the key;
// - a value of the wrong JSON kind raises the JSON library's own type error,
//   as every other model-file field does (a boolean where an integer is due
//   too, which the library would otherwise read as 0 or 1);
// - a number outside the 32-bit range (which the library's conversion would
//   turn into undefined behaviour) throws std::runtime_error naming the key.
// A config that is not an object fails with the library's type error.

const nlohmann::json& config_required(const nlohmann::json& config, const std::string& key,
                                      const std::string& architecture);

int config_int(const nlohmann::json& config, const std::string& key,
               const std::string& architecture);
int config_int_or(const nlohmann::json& config, const std::string& key, int default_value);

bool config_bool(const nlohmann::json& config, const std::string& key,
                 const std::string& architecture);

// Model input and output channel counts ("in_channels", "out_channels"). Some
// models size per-channel histories from them before any weight is read,
// and nothing in the weight list bounds them, so a damaged file could ask
// for gigabytes. Counts above kMaxModelChannels throw std::runtime_error
// naming the key; counts of 0 or less pass through to the model, which
// rejects them with its own message.
constexpr int kMaxModelChannels = limits::kMaxModelChannels;
int config_channels_or(const nlohmann::json& config, const std::string& key, int default_value);

std::string config_string_or(const nlohmann::json& config, const std::string& key,
                             const std::string& default_value);

// The value as an int, with the range check above; `key` names it in the
// message.
int json_to_int(const nlohmann::json& value, const std::string& key);
} // namespace neural
