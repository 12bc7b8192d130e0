#pragma once

#include <Eigen/Dense>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Element-wise activation functions of the neural models, their parsed
// settings and the process-wide table of shared default objects.
namespace neural::activations
{

// Values are part of the model-file vocabulary; keep them stable.
enum class ActivationType : int
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

// Parsed activation setting. A config with only `type` set asks for the
// shared default object of that type.
struct ActivationConfig
{
    ActivationType type{};
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;
};

// Views accepted by the block forms. A Ref binds to a whole matrix, to
// leftCols(n) or to any other block without copying.
using MatrixView = Eigen::Ref<Eigen::MatrixXf>;

// Base of every activation. Objects are immutable while they run, so one
// object may be shared by many models on many audio threads.
class Activation
{
public:
    virtual ~Activation() = default;

    // Replaces each of the `size` floats at `data` by f(x).
    virtual void apply(float* data, std::int32_t size) const = 0;

    // Whole columns of a matrix (e.g. matrix.leftCols(n)).
    virtual void apply_columns(MatrixView block) const;

    // Any block of a matrix; non-contiguous blocks are walked column by column.
    virtual void apply_block(MatrixView block) const;

    // A whole matrix; row r is channel r (only PReLU cares).
    virtual void apply_matrix(Eigen::MatrixXf& matrix) const;
};

class ActivationTanh final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

class ActivationHardTanh final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

class ActivationFastTanh final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

class ActivationReLU final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

class ActivationLeakyReLU final : public Activation
{
public:
    explicit ActivationLeakyReLU(float negative_slope = 0.01f) : negative_slope(negative_slope) {}
    void apply(float* data, std::int32_t size) const override;
    float get_negative_slope() const { return negative_slope; }

private:
    float negative_slope;
};

// Per-channel leaky slopes. An empty slope list is replaced by the single
// default slope 0.01 so that no input can make it index outside its list;
// rows beyond the list in apply_matrix reuse the slopes cyclically.
class ActivationPReLU final : public Activation
{
public:
    explicit ActivationPReLU(std::vector<float> negative_slopes);
    void apply(float* data, std::int32_t size) const override;
    void apply_matrix(Eigen::MatrixXf& matrix) const override;
    const std::vector<float>& get_negative_slopes() const { return negative_slopes; }

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

class ActivationSwish final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

class ActivationHardSwish final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

class ActivationLeakyHardTanh final : public Activation
{
public:
    ActivationLeakyHardTanh(float min_val = -1.0f, float max_val = 1.0f, float min_slope = 0.01f,
                            float max_slope = 0.01f);
    void apply(float* data, std::int32_t size) const override;
    float get_min_val() const { return min_val; }
    float get_max_val() const { return max_val; }
    float get_min_slope() const { return min_slope; }
    float get_max_slope() const { return max_slope; }

private:
    float min_val;
    float max_val;
    float min_slope;
    float max_slope;
};

class ActivationSoftsign final : public Activation
{
public:
    void apply(float* data, std::int32_t size) const override;
};

// Rational approximation of tanh; no transcendental call, vectorises.
// Tends to +-1.008082 for large |x| (it is not clamped).
inline float fast_tanh(float x)
{
    const float ax = x < 0.0f ? -x : x;
    const float x2 = x * x;
    const float numerator =
        x * (((0.82122666f * ax + 0.89322984f) * x2) + (2.4555075f * ax + 2.4555075f));
    const float inner = (0.8146427f * x) * ax + x;
    const float denominator = (inner < 0.0f ? -inner : inner) * (x2 + 2.4450665f) + 2.4450665f;
    return numerator / denominator;
}

// Registry of shared default objects by model-file name. Lookups with
// operator[] of a missing name add an empty entry.
using ActivationRegistry = std::unordered_map<std::string, std::shared_ptr<Activation>>;
extern ActivationRegistry activation_registry;

// Set once by enable_fast_tanh; read by the LSTM cell.
extern bool fast_tanh_enabled;

// A PReLU's "negative_slopes" list must not be empty and holds at most
// limits::kMaxLayerChannels slopes (std::runtime_error otherwise).
ActivationConfig parse_activation_config(const nlohmann::json& value);

// Values the setting carries besides its type (a PReLU's slopes); every
// activation made from it keeps its own copy.
std::size_t parameter_count(const ActivationConfig& config);

// A layer applies its activation to `rows` channels. A PReLU given a list of
// slopes needs one per channel (a single slope serves all): a shorter list
// throws std::runtime_error starting with `where`, instead of reusing its
// slopes on the wrong channels. Longer lists pass (a slimmed model runs
// fewer channels than it was trained with).
void check_activation_rows(const ActivationConfig& config, int rows, const std::string& where);
ActivationConfig default_secondary_activation_config();

// Empty pointer for a type outside the enumeration.
std::shared_ptr<Activation> make_activation(const ActivationConfig& config);

// Routes every later "Tanh" request to the fast approximation.
void enable_fast_tanh();

} // namespace neural::activations
