#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/model_config.h"

namespace neural
{
// Process-wide map from architecture name (exact, case-sensitive) to its
// configuration parser.
//
// It has no lock: every write happens before the first lookup (static
// registrations while the module loads, then the one-time completion in
// ensure_builtin_architectures_registered, which every processor passes
// before it builds a model). After that it is only read.
class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    // Throws std::runtime_error "Config parser already registered for: <name>"
    // when the name is taken; the existing entry stays.
    void register_parser(const std::string& name, ConfigParser parser);
    bool has_parser(const std::string& name) const;

    // Throws std::runtime_error "No config parser registered for
    // architecture: <name>" for an unknown name; parser errors pass through.
    std::unique_ptr<ModelConfig> parse(const std::string& architecture,
                                       const nlohmann::json& config, double sample_rate) const;

private:
    ConfigParserRegistry() = default;
    std::map<std::string, ConfigParser> parsers;
};

// Registers the parser unless the name is present; never throws for a
// duplicate and never replaces an entry.
void register_parser_if_absent(const std::string& name, ConfigParser parser);

// Registers every architecture a model file may name that is still absent.
// Defined in builtin_architectures.cpp, the one place that lists them: add
// an architecture there, not with a registration of its own.
bool register_builtin_architectures();
// Runs register_builtin_architectures exactly once per process (thread
// safe); the processor calls it before it builds any model.
void ensure_builtin_architectures_registered();
// Names of the architectures listed in builtin_architectures.cpp.
std::vector<std::string> builtin_architecture_names();

} // namespace neural
