// Placeholder until the slimmable WaveNet lands: it replaces this file with
// the real parser (model_runtime/slimmable_wavenet/).
#include <stdexcept>

#include "wavenet/slimmable_dispatch.h"

namespace neural
{
std::unique_ptr<ModelConfig> parse_slimmable_wavenet_config(const nlohmann::json&, double)
{
    throw std::runtime_error("SlimmableWavenet: slimmable WaveNet models are not supported yet");
}
} // namespace neural
