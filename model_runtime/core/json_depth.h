#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace neural
{
// Throws std::runtime_error naming `what` when arrays and objects nest more
// than limits::kMaxJsonDepth deep in `value` (a scalar is depth 0, [] is 1).
// It walks the value without recursion: it runs before anything copies or
// compares the value, which the JSON library does recursively and which
// would exhaust the stack on a hostile document.
void check_json_depth(const nlohmann::json& value, const std::string& what);

// The nesting depth as above, counted no further than `limit` + 1.
int json_depth_up_to(const nlohmann::json& value, int limit);
} // namespace neural
