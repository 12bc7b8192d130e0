/*
 * Scans the config's "layers" array for a layer entry whose "slimmable" object names a method.
 * Entries that are not objects, that have no slimmable object, or whose method is missing or empty
 * are skipped. The first "slice_channels_uniform" found returns true, and any other non-empty
 * method throws.
 */
#include "wavenet/slimmable_dispatch.h"

#include <stdexcept>
#include <string>

namespace neural
{
bool is_slimmable_wavenet_config(const nlohmann::json& config)
{
    if (!config.is_object())
        return false;
    const auto layers = config.find("layers");
    if (layers == config.end() || !layers->is_array())
        return false;
    for (const auto& entry : *layers)
    {
        if (!entry.is_object())
            continue;
        const auto slimmable = entry.find("slimmable");
        if (slimmable == entry.end() || !slimmable->is_object())
            continue;
        const std::string method = slimmable->value("method", std::string());
        if (method == "slice_channels_uniform")
            return true;
        // Scanning stops at the first recognised method, so an unknown method in a later entry is
        // not reported.
        if (!method.empty())
            throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method +
                                     "'");
    }
    return false;
}
} // namespace neural
