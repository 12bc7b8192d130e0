#include "loader/registry.h"

#include <stdexcept>

#include "core/json_depth.h"

namespace neural
{
ConfigParserRegistry& ConfigParserRegistry::instance()
{
    // Created on first use, so registrations made during static
    // initialisation of other files never find it unconstructed.
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::register_parser(const std::string& name, ConfigParser parser)
{
    if (has_parser(name))
        throw std::runtime_error("Config parser already registered for: " + name);
    parsers.emplace(name, std::move(parser));
}

bool ConfigParserRegistry::has_parser(const std::string& name) const
{
    return parsers.find(name) != parsers.end();
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& architecture,
                                                         const nlohmann::json& config,
                                                         double sample_rate) const
{
    const auto entry = parsers.find(architecture);
    if (entry == parsers.end())
        throw std::runtime_error("No config parser registered for architecture: " + architecture);
    // Parsers may keep a copy of the configuration.
    check_json_depth(config, architecture + " config");
    return entry->second(config, sample_rate);
}

void register_parser_if_absent(const std::string& name, ConfigParser parser)
{
    auto& registry = ConfigParserRegistry::instance();
    if (!registry.has_parser(name))
        registry.register_parser(name, std::move(parser));
}

void ensure_builtin_architectures_registered()
{
    // Function-local static: thread-safe one-time initialisation, so two
    // processors constructed at once complete the set exactly once.
    static const bool registered = register_builtin_architectures();
    (void)registered;
}
} // namespace neural
