// WaveNet skeletons: layer arrays with every optional block (bottleneck,
// gating and blending, grouped convolutions, layer and head 1x1, the eight
// FiLM hooks, layer-array heads in both forms), an optional post-stack head,
// an optional condition model, and the slimmable form. The weight count is
// the one the model consumes, so unmutated skeletons build.

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "skeleton_generator.h"

namespace fuzzing
{
namespace
{
// Lengths the mutator may give lists are bounded here: a list is built
// entry by entry, and its length must not exhaust the generator's memory.
constexpr std::int64_t kMaxListLength = 1 << 16;

// Indexed by the gating codes in ArraySpec::gating; weight_count gives code 0 one set of
// bottleneck rows and codes 1 and 2 two, so this order must stay.
const char* const kGatingNames[] = {"none", "gated", "blended"};
// The hook keys in the same order as ArraySpec::films and the rows table in film_rows; add_films
// writes hook i under key i, and array_spec ties entries 6 and 7 to the layer and head 1x1 blocks.
const char* const kFilmKeys[] = {
    "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
    "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"};

struct Film
{
    bool active = false;
    bool shift = true;
    int groups = 1;
};

// The drawn shape of one layer array, kept apart from its JSON so weight_count can total its
// weights while layer_array writes the same shape in one of several spellings; array_spec fills
// gating, kernel_sizes and dilations to one length, and weight_count indexes all three by layer.
struct ArraySpec
{
    int input_size = 1;
    int condition_size = 1;
    int channels = 1;
    int bottleneck = 1;
    std::vector<int> gating; // index into kGatingNames, one per layer
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    int groups_input = 1;
    int groups_input_mixin = 1;
    bool layer1x1 = true;
    int layer1x1_groups = 1;
    bool head1x1 = false;
    int head1x1_out = 1;
    int head1x1_groups = 1;
    std::array<Film, 8> films{};
    int head_size = 1;
    int head_kernel = 1;
    int head_dilation = 1;
    bool head_bias = true;

    // Rows the hook modulates, by index: channels before the conv and after the layer 1x1, the
    // gated rows after the conv, after the mixin and before the activation, condition_size before
    // the mixin, bottleneck after the activation, head1x1_out after the head 1x1; hook must be
    // below 8.
    int film_rows(std::size_t hook, int gated_rows) const
    {
        const int rows[] = {channels,   gated_rows, condition_size, gated_rows,
                            gated_rows, bottleneck, channels,       head1x1_out};
        return rows[hook];
    }

    // With c, b and s as channels, bottleneck and condition size, it adds a bias-free rechannel,
    // then per layer a dilated conv with bias, a bias-free mixin, the optional 1x1s and active
    // FiLMs, then one head conv. Example: c = b = 2, s = input_size = 1, one ungated kernel-3
    // layer with layer 1x1, groups 1, no FiLM, head kernel 1, head size 1 with bias: 2 + 14 + 2 +
    // 6 + 3 = 27.
    std::int64_t weight_count() const
    {
        const std::int64_t c = channels, b = bottleneck, s = condition_size;
        std::int64_t count = c * input_size;
        for (std::size_t i = 0; i < dilations.size(); ++i)
        {
            // Gated and blended layers (codes 1 and 2) output 2b rows from conv and mixin, ungated
            // ones b; b = 3 gives 6 or 3.
            const std::int64_t gb = (gating[i] == 0 ? 1 : 2) * b;
            count += kernel_sizes[i] * gb * (c / groups_input) + gb;
            count += gb * (s / groups_input_mixin);
            if (layer1x1)
                count += c * (b / layer1x1_groups) + c;
            if (head1x1)
                count += std::int64_t{head1x1_out} * (b / head1x1_groups) + head1x1_out;
            for (std::size_t hook = 0; hook < films.size(); ++hook)
            {
                if (!films[hook].active)
                    continue;
                // An active hook has one output per row, or two with shift, from a grouped 1x1 on
                // the condition: rows 4 with shift, s = 2 and groups 1 give m = 8 and 8 x 2 + 8 =
                // 24 weights.
                const std::int64_t rows = film_rows(hook, static_cast<int>(gb));
                const std::int64_t m = films[hook].shift ? 2 * rows : rows;
                count += m * (s / films[hook].groups) + m;
            }
        }
        // The head reads the head 1x1 output when that block is on and the bottleneck otherwise,
        // which is why array_spec pins whichever applies to the previous head size.
        const std::int64_t head_inputs = head1x1 ? head1x1_out : b;
        count += std::int64_t{head_kernel} * head_size * head_inputs + (head_bias ? head_size : 0);
        return count;
    }
};

struct PostHeadSpec
{
    int in_channels = 1;
    int channels = 1;
    int out_channels = 1;
    std::vector<int> kernel_sizes;

    // A lone conv maps in_channels straight to out_channels; otherwise the first takes
    // in_channels, the last gives out_channels and the rest stay at channels, each with one bias
    // per output. Example: in 3, channels 4, out 2, kernels {3, 1}: 40 + 10 = 50.
    std::int64_t weight_count() const
    {
        std::int64_t count = 0;
        for (std::size_t i = 0; i < kernel_sizes.size(); ++i)
        {
            const std::int64_t in = i == 0 ? in_channels : channels;
            const std::int64_t out = i + 1 == kernel_sizes.size() ? out_channels : channels;
            count += kernel_sizes[i] * in * out + out;
        }
        return count;
    }
};

// Draws layer-array and post-head shapes and writes them as JSON, holding references to the
// generator, its value mutator and its fuzzed data, so it must not outlive the generator; a spec
// is drawn before it is written, and both steps consume fuzz input in order.
class WaveNetSkeleton
{
public:
    explicit WaveNetSkeleton(SkeletonGenerator& generator_)
        : gen(generator_), values(generator_.value()), data(generator_.input())
    {
    }

    // head_inputs > 0: the rows the array's head must take in, the head
    // output of the preceding array that its head accumulator starts from.
    ArraySpec array_spec(int input_size, int condition_size, int channels, int head_size,
                         int head_inputs)
    {
        ArraySpec spec;
        spec.input_size = input_size;
        spec.condition_size = condition_size;
        spec.channels = channels;
        spec.layer1x1 = !gen.one_in(4);
        // Without the layer 1x1 (off on a one_in(4) draw), the bottleneck is not drawn but kept at
        // channels.
        spec.bottleneck = spec.layer1x1 ? gen.pick(1, channels) : channels;
        spec.head1x1 = gen.one_in(4);
        spec.head1x1_out = spec.head1x1 ? gen.pick(1, 4) : channels;
        // When a previous head feeds this one, the head's input rows must equal head_inputs: that
        // is head1x1_out with the head 1x1 on and the bottleneck otherwise, so whichever applies
        // is overwritten after being drawn.
        if (head_inputs > 0 && spec.head1x1)
            spec.head1x1_out = head_inputs;
        else if (head_inputs > 0)
            spec.bottleneck = head_inputs;
        const int layers = gen.size(1, 4, 64);
        const int uniform_gating = gen.pick(0, 2);
        const bool mixed_gating = gen.one_in(4);
        for (int i = 0; i < layers; ++i)
        {
            spec.gating.push_back(mixed_gating ? gen.pick(0, 2) : uniform_gating);
            spec.kernel_sizes.push_back(gen.size(1, 4, 64));
            // Most dilations are a power of two, 1 << pick(0, 4); a one_in(8) draw takes
            // gen.size(1, 64, 1 << 20) instead.
            spec.dilations.push_back(gen.one_in(8) ? gen.size(1, 64, 1 << 20)
                                                   : 1 << gen.pick(0, 4));
        }
        // Group counts come from the sizes each convolution links, and weight_count divides by
        // them, so the bottleneck and head1x1_out must be final before these lines.
        spec.groups_input = gen.groups_dividing(channels, spec.bottleneck);
        spec.groups_input_mixin = gen.groups_dividing(condition_size, spec.bottleneck);
        spec.layer1x1_groups = gen.groups_dividing(spec.bottleneck, channels);
        spec.head1x1_groups = gen.groups_dividing(spec.bottleneck, spec.head1x1_out);
        // FiLM hooks are drawn together or not at all; shift and groups are drawn for every hook,
        // active or not.
        if (gen.one_in(3))
        {
            for (std::size_t hook = 0; hook < spec.films.size(); ++hook)
            {
                Film& film = spec.films[hook];
                film.active = gen.one_in(3);
                film.shift = data.ConsumeBool();
                film.groups = gen.groups_dividing(condition_size, spec.film_rows(hook, 1));
            }
            // These two post hooks sit on blocks that may be absent, so they go off with their
            // block; weight_count counts only active hooks.
            spec.films[6].active = spec.films[6].active && spec.layer1x1;
            spec.films[7].active = spec.films[7].active && spec.head1x1;
        }
        spec.head_size = head_size;
        spec.head_kernel = gen.size(1, 4, 64);
        spec.head_dilation = gen.pick(1, 3);
        spec.head_bias = data.ConsumeBool();
        return spec;
    }

    // Each optional key is written when the spec holds a non-default value and otherwise only on a
    // ConsumeBool, so a default can appear both written and left out; by short-circuit that byte
    // is consumed only in the default case.
    nlohmann::json layer_array(const ArraySpec& spec, bool slimmable)
    {
        nlohmann::json entry = nlohmann::json::object();
        entry["input_size"] = values.integer(spec.input_size);
        entry["condition_size"] = values.integer(spec.condition_size);
        entry["channels"] = values.integer(spec.channels);
        if (spec.bottleneck != spec.channels || data.ConsumeBool())
            entry["bottleneck"] = values.integer(spec.bottleneck);
        if (spec.groups_input != 1 || data.ConsumeBool())
            entry["groups_input"] = values.integer(spec.groups_input);
        if (spec.groups_input_mixin != 1 || data.ConsumeBool())
            entry["groups_input_mixin"] = values.integer(spec.groups_input_mixin);
        if (!spec.layer1x1 || spec.layer1x1_groups != 1 || data.ConsumeBool())
            entry["layer1x1"] = {{"active", values.boolean(spec.layer1x1)},
                                 {"groups", values.integer(spec.layer1x1_groups)}};
        if (spec.head1x1 || data.ConsumeBool())
            entry["head1x1"] = {{"active", values.boolean(spec.head1x1)},
                                {"out_channels", values.integer(spec.head1x1_out)},
                                {"groups", values.integer(spec.head1x1_groups)}};
        add_layers(entry, spec);
        add_films(entry, spec);
        add_head(entry, spec);
        if (slimmable)
            entry["slimmable"] = slimming(spec.channels);
        return entry;
    }

    PostHeadSpec post_head_spec(int in_channels, int out_channels)
    {
        PostHeadSpec spec;
        spec.in_channels = in_channels;
        spec.channels = gen.size(1, 4, 64);
        spec.out_channels = out_channels;
        const int convs = gen.pick(1, 3);
        for (int i = 0; i < convs; ++i)
            spec.kernel_sizes.push_back(gen.size(1, 3, 64));
        return spec;
    }

    nlohmann::json post_head(const PostHeadSpec& spec)
    {
        nlohmann::json head = nlohmann::json::object();
        if (data.ConsumeBool())
            head["in_channels"] =
                data.ConsumeBool() ? values.integer(spec.in_channels) : nlohmann::json(nullptr);
        head["channels"] = values.integer(spec.channels);
        head["out_channels"] = values.integer(spec.out_channels);
        nlohmann::json kernels = nlohmann::json::array();
        for (int kernel : spec.kernel_sizes)
            kernels.push_back(values.integer(kernel));
        head["kernel_sizes"] = std::move(kernels);
        head["activation"] = gen.activation(spec.channels);
        return head;
    }

private:
    void add_layers(nlohmann::json& entry, const ArraySpec& spec)
    {
        // integer_list may give the list a mutated length, different from the layer count
        // weight_count used.
        entry["dilations"] = integer_list(spec.dilations);

        const bool same_kernels = std::all_of(spec.kernel_sizes.begin(), spec.kernel_sizes.end(),
                                              [&](int k) { return k == spec.kernel_sizes[0]; });
        if (same_kernels && data.ConsumeBool())
            entry["kernel_size"] = values.integer(spec.kernel_sizes[0]);
        else
            entry["kernel_sizes"] = integer_list(spec.kernel_sizes);

        if (data.ConsumeBool())
        {
            entry["activation"] = gen.activation(spec.bottleneck);
        }
        else
        {
            nlohmann::json list = nlohmann::json::array();
            for (std::int64_t i = 0, n = list_length(spec.dilations.size()); i < n; ++i)
                list.push_back(gen.activation(spec.bottleneck));
            entry["activation"] = std::move(list);
        }
        add_gating(entry, spec);
    }

    void add_gating(nlohmann::json& entry, const ArraySpec& spec)
    {
        const bool uniform = std::all_of(spec.gating.begin(), spec.gating.end(),
                                         [&](int g) { return g == spec.gating[0]; });
        // The boolean gated key only tells gated from ungated, so it is offered only when all
        // layers share one mode that is not blended (code 2).
        const bool legacy = uniform && spec.gating[0] != 2 && gen.one_in(4);
        if (legacy)
        {
            // The legacy form always gates with a sigmoid.
            entry["gated"] = values.boolean(spec.gating[0] == 1);
            return;
        }
        if (uniform && data.ConsumeBool())
        {
            entry["gating_mode"] = values.text(kGatingNames[spec.gating[0]]);
            if (data.ConsumeBool())
                entry["secondary_activation"] = gen.activation(spec.bottleneck);
            return;
        }
        nlohmann::json modes = nlohmann::json::array();
        nlohmann::json secondary = nlohmann::json::array();
        for (int g : spec.gating)
        {
            modes.push_back(values.text(kGatingNames[g]));
            // Ungated layers get null and the others a drawn activation; the whole list is then
            // kept or dropped.
            secondary.push_back(g == 0 ? nlohmann::json(nullptr) : gen.activation(spec.bottleneck));
        }
        entry["gating_mode"] = std::move(modes);
        if (data.ConsumeBool())
            entry["secondary_activation"] = std::move(secondary);
    }

    // Inactive hooks are mostly left out and sometimes written as false or as an object with
    // active false; an active hook becomes an object that may omit active, writes shift when false
    // or on a ConsumeBool, and groups when not 1 or on a ConsumeBool.
    void add_films(nlohmann::json& entry, const ArraySpec& spec)
    {
        for (std::size_t hook = 0; hook < spec.films.size(); ++hook)
        {
            const Film& film = spec.films[hook];
            if (!film.active)
            {
                if (gen.one_in(4))
                    entry[kFilmKeys[hook]] = data.ConsumeBool() ? nlohmann::json(false)
                                                                : nlohmann::json{{"active", false}};
                continue;
            }
            nlohmann::json object = nlohmann::json::object();
            if (data.ConsumeBool())
                object["active"] = values.boolean(true);
            if (!film.shift || data.ConsumeBool())
                object["shift"] = values.boolean(film.shift);
            if (film.groups != 1 || data.ConsumeBool())
                object["groups"] = values.integer(film.groups);
            entry[kFilmKeys[hook]] = std::move(object);
        }
    }

    void add_head(nlohmann::json& entry, const ArraySpec& spec)
    {
        // The legacy head_size and head_bias keys carry no kernel or dilation, so that form is
        // offered only when both are 1.
        const bool legacy = spec.head_kernel == 1 && spec.head_dilation == 1 && data.ConsumeBool();
        if (legacy)
        {
            entry["head_size"] = values.integer(spec.head_size);
            entry["head_bias"] = values.boolean(spec.head_bias);
            return;
        }
        nlohmann::json head = {{"out_channels", values.integer(spec.head_size)},
                               {"kernel_size", values.integer(spec.head_kernel)},
                               {"bias", values.boolean(spec.head_bias)}};
        if (spec.head_dilation != 1 || data.ConsumeBool())
            head["head_dilation"] = values.integer(spec.head_dilation);
        entry["head"] = std::move(head);
    }

    // On a one_in(4) draw only the method is written; otherwise allowed_channels lists, in
    // ascending order, each count below channels that wins a ConsumeBool, then channels itself.
    // Example: channels 4 with bits true, false, true gives {1, 3, 4}.
    nlohmann::json slimming(int channels)
    {
        nlohmann::json slimmable = {{"method", values.text("slice_channels_uniform")}};
        if (gen.one_in(4))
            return slimmable;
        std::vector<int> allowed;
        for (int count = 1; count < channels; ++count)
            if (data.ConsumeBool())
                allowed.push_back(count);
        allowed.push_back(channels);
        slimmable["kwargs"] = {{"allowed_channels", integer_list(allowed)}};
        return slimmable;
    }

    std::int64_t list_length(std::size_t intended)
    {
        // A negative count gives an empty list, and any count is capped at kMaxListLength.
        return std::clamp<std::int64_t>(values.count(static_cast<std::int64_t>(intended)), 0,
                                        kMaxListLength);
    }

    nlohmann::json integer_list(const std::vector<int>& list)
    {
        nlohmann::json json = nlohmann::json::array();
        for (std::int64_t i = 0, n = list_length(list.size()); i < n; ++i)
            json.push_back(values.integer(list[static_cast<std::size_t>(i) % list.size()]));
        return json;
    }

    SkeletonGenerator& gen;
    ValueMutator& values;
    FuzzedDataProvider& data;
};
} // namespace

Skeleton SkeletonGenerator::wavenet(ChannelNeed need, int depth, bool slimmable,
                                    Skeleton* condition)
{
    WaveNetSkeleton builder(*this);
    const int in = need.in > 0 ? need.in : size(1, 2, 8);
    nlohmann::json config = nlohmann::json::object();
    int condition_size = in;
    Skeleton generated;
    // Without a condition from the caller, one is sometimes generated one level shallower on the
    // same input channels; at depth 0 none is.
    if (condition == nullptr && depth > 0 && one_in(3))
    {
        generated = model({in, 0}, depth - 1);
        condition = &generated;
    }
    if (condition != nullptr)
    {
        // The condition's output channels become every array's condition size, and its file is
        // moved out of the caller's skeleton into condition_dsp.
        condition_size = condition->out_channels;
        config["condition_dsp"] = std::move(condition->file);
    }

    const bool post_head = !slimmable && one_in(5);
    const int out = need.out > 0 ? need.out : size(1, 2, 8);
    const int arrays = size(1, 3, 16);
    std::int64_t weight_count = 1; // the head scale
    nlohmann::json layers = nlohmann::json::array();
    int input_size = in;
    int channels = size(1, 6, 256);
    bool any_slimmable = false;
    // Arrays chain: each takes the previous channels as its input size and the previous head size
    // as its channels and head input. Example, two arrays, out 2, no post head, first head 5:
    // array 0 has head 5; array 1 has channels 5, head input 5 and head 2.
    for (int i = 0; i < arrays; ++i)
    {
        const bool last = i + 1 == arrays;
        const int head_size = last && !post_head ? out : size(1, 6, 256);
        const ArraySpec spec = builder.array_spec(input_size, condition_size, channels, head_size,
                                                  i > 0 ? channels : 0);
        // Each array is slimmed on a ConsumeBool, and the last is forced when none was, so a
        // slimmable skeleton has at least one slimmable array.
        const bool slim = slimmable && (data.ConsumeBool() || (last && !any_slimmable));
        any_slimmable = any_slimmable || slim;
        layers.push_back(builder.layer_array(spec, slim));
        weight_count += spec.weight_count();
        input_size = spec.channels;
        channels = head_size; // the next array's channels follow this head
    }
    config["layers"] = std::move(layers);
    if (post_head)
    {
        const PostHeadSpec spec = builder.post_head_spec(channels, out);
        config["head"] = builder.post_head(spec);
        weight_count += spec.weight_count();
    }
    else if (one_in(4))
    {
        config["head"] = nullptr;
    }
    config["head_scale"] = values.number(0.02);
    if (in != 1 || data.ConsumeBool())
        config["in_channels"] = values.integer(in);

    const char* architecture = "WaveNet";
    // The slimmable architecture name is used only on a ConsumeBool, and may wrap the config under
    // a model key.
    if (slimmable && data.ConsumeBool())
    {
        architecture = "SlimmableWavenet";
        if (data.ConsumeBool())
            config = {{"model", std::move(config)}};
    }
    return {model_file(architecture, std::move(config), weights(weight_count)), in, out};
}
} // namespace fuzzing
