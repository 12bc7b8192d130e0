// The one place that lists every architecture a model file may name.
//
// To add an architecture, include its parser's header and add one row to
// the table below. Rows marked AtLoad register while the module loads (the
// throwing form, so a duplicate name fails loudly at start-up); every row is
// registered, if still absent, by ensure_builtin_architectures_registered,
// which each processor calls before it builds a model.
//
// This file also makes the static library keep the families: referencing
// their parsers here links their code into every binary that builds models.

#include <string>
#include <vector>

#include "convnet/convnet_config.h"
#include "linear/linear_config.h"
#include "loader/registry.h"
#include "lstm/lstm_config.h"
#include "wavenet/wavenet_config.h"

namespace neural
{
namespace
{
using ParserFunction = std::unique_ptr<ModelConfig> (*)(const nlohmann::json& config,
                                                        double sample_rate);

enum class Registration
{
    AtLoad,     // by the module's static initialisation
    OnFirstUse, // only by ensure_builtin_architectures_registered
};

struct BuiltinArchitecture
{
    const char* name;
    ParserFunction parser;
    Registration registration;
};

const std::vector<BuiltinArchitecture>& builtin_architectures()
{
    // One row per architecture, in the order the registration completes the
    // set, e.g.  {"WaveNet", parse_wavenet_config, Registration::AtLoad},
    static const std::vector<BuiltinArchitecture> table{
        {"Linear", parse_linear_config, Registration::AtLoad},
        {"ConvNet", parse_convnet_config, Registration::AtLoad},
        {"LSTM", parse_lstm_config, Registration::AtLoad},
        {"WaveNet", parse_wavenet_config, Registration::AtLoad},
    };
    return table;
}

template <typename Visitor> void for_each_builtin(Visitor&& visit)
{
    for (const auto& architecture : builtin_architectures())
        visit(architecture);
}

bool register_at_load()
{
    for_each_builtin(
        [](const BuiltinArchitecture& architecture)
        {
            if (architecture.registration == Registration::AtLoad)
                ConfigParserRegistry::instance().register_parser(architecture.name,
                                                                 architecture.parser);
        });
    return true;
}

const bool registered_at_load = register_at_load();
} // namespace

bool register_builtin_architectures()
{
    for_each_builtin([](const BuiltinArchitecture& architecture)
                     { register_parser_if_absent(architecture.name, architecture.parser); });
    return true;
}

std::vector<std::string> builtin_architecture_names()
{
    std::vector<std::string> names;
    for_each_builtin([&names](const BuiltinArchitecture& architecture)
                     { names.emplace_back(architecture.name); });
    return names;
}
} // namespace neural
