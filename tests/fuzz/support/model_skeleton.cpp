/*
 * Generates one model file from fuzzer data. generate_model_file puts a ValueMutator and a
 * SkeletonGenerator over the same FuzzedDataProvider and asks model() for a tree of nested models.
 * It may then wrap that tree in many more levels and splice deep plain JSON into it. Each builder
 * draws its sizes, writes a config whose values pass through the mutator, and sizes its weight
 * list from the config's numbers. weights() charges every list against one shared budget, and
 * model_file() adds the common top-level keys.
 */
#include "model_skeleton.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "skeleton_generator.h"

namespace fuzzing
{
namespace
{
// Weights in one generated file: enough for every valid size the generator
// aims at, small enough that the generator itself stays far below the
// fuzzer's memory limit.
constexpr std::int64_t kWeightBudget = std::int64_t{1} << 19;
// Nested models of a "natural" skeleton; wrap() adds far deeper chains.
constexpr int kMaxNaturalDepth = 3;
// Each wrap level puts a container or WaveNet around the model, so wrapped chains reach thousands
// of nested model files.
constexpr int kMaxWrapLevels = 3000;
constexpr int kMaxJsonDepth = 200000;

const char* const kActivationNames[] = {"Tanh",      "Hardtanh", "Fasttanh",      "ReLU",
                                        "LeakyReLU", "Sigmoid",  "SiLU",          "Hardswish",
                                        "Softsign",  "PReLU",    "LeakyHardtanh", "Nope"};

const char* const kLinearImplementations[] = {"auto",   "direct",          "fft", "FFT",
                                              "legacy", "partitioned-fft", "fast"};

const char* const kVersions[] = {"0.7.0", "0.5.4", "0.6.1", "0.7.9",
                                 "0.8.0", "1.0.0", "0.4.0", "7"};
} // namespace

// big is true only for a draw of 15, so exhausted data never widens sizes. sample_rate stays null
// unless a coin asks for one, and that single value is then copied into every nested file
// model_file writes.
SkeletonGenerator::SkeletonGenerator(FuzzedDataProvider& data_, ValueMutator& values_)
    : data(data_), values(values_), big(data_.ConsumeIntegralInRange<int>(0, 15) == 15),
      weight_budget(kWeightBudget), weights_left(kWeightBudget)
{
    if (data.ConsumeBool())
        sample_rate = values.number(48000.0);
}

bool SkeletonGenerator::one_in(int chances)
{
    // Exhausted data reads as the lowest value: the common choice.
    return data.ConsumeIntegralInRange<int>(1, chances) == chances;
}

int SkeletonGenerator::pick(int low, int high)
{
    return data.ConsumeIntegralInRange<int>(low, high);
}

int SkeletonGenerator::size(int low, int high, int big_high)
{
    return pick(low, big ? big_high : high);
}

// Clamping to 1 keeps gcd defined for zero or negative counts. A candidate that divides the gcd
// divides both numbers: a = 12 and b = 8 give gcd 4, so a pick of 2 or 4 is kept and a pick of 3
// falls back to 1.
int SkeletonGenerator::groups_dividing(int a, int b)
{
    const int common = std::gcd(std::max(a, 1), std::max(b, 1));
    if (common == 1 || !one_in(4))
        return 1;
    const int candidate = pick(1, common);
    return common % candidate == 0 ? candidate : 1;
}

int SkeletonGenerator::channel_count(int needed)
{
    return needed > 0 ? needed : size(1, 2, 8);
}

// Case 0 writes an object whose parameters may each be mutated. Case 1 always names PReLU but
// sizes its slope list from a mutated row count, clamped at 0 and cut at 4096 entries. The
// remaining cases write the bare name.
nlohmann::json SkeletonGenerator::activation(int rows)
{
    const char* name = data.PickValueInArray(kActivationNames);
    switch (pick(0, 3))
    {
    case 0:
    {
        nlohmann::json object = {{"type", values.text(name)}};
        object["negative_slope"] = values.number(0.05);
        object["min_val"] = values.number(-0.8);
        object["max_val"] = values.number(0.9);
        return object;
    }
    case 1:
    {
        // PReLU takes one slope per row of what it acts on.
        const auto slopes = std::max<std::int64_t>(0, values.count(rows));
        nlohmann::json list = nlohmann::json::array();
        for (std::int64_t i = 0; i < std::min<std::int64_t>(slopes, 4096); ++i)
            list.push_back(0.01 * static_cast<double>(i % 7));
        return {{"type", "PReLU"}, {"negative_slopes", std::move(list)}};
    }
    default:
        return values.text(name);
    }
}

// The mutated count is clamped at 0. Over budget, the count is cut to its remainder by 64: with
// 1000 weights left, an asked 100000 writes 100000 % 64 = 32.
nlohmann::json SkeletonGenerator::weights(std::int64_t count)
{
    count = std::max<std::int64_t>(values.count(count), 0);
    // A list the budget cannot hold is written short: the model must refuse
    // it from its sizes alone, before it builds anything.
    if (count > weights_left)
        count %= 64;
    weights_left -= count;
    const double scales[] = {0.01, 0.3, 1.0, 10.0, 1e6};
    const double scale = data.PickValueInArray(scales);
    std::uint32_t state = data.ConsumeIntegral<std::uint32_t>() | 1u;
    nlohmann::json list = nlohmann::json::array();
    list.get_ref<nlohmann::json::array_t&>().reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // state >> 8 keeps the top 24 bits, which stay below 2^24. Divided by 2^23 (8388608) and
        // less 1, the result lies in [-1, 1) before scaling.
        list.push_back(scale * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
    // At most one weight is overwritten by an extreme. Its index is drawn over the whole list,
    // capped to the int range that pick() accepts.
    if (count > 0 && values.replacing())
    {
        const double extremes[] = {1e30, -1e30, 3.4e38, -3.4e38, 1e-45, 1e300};
        list[static_cast<std::size_t>(pick(0, static_cast<int>(std::min<std::int64_t>(
                                                  count - 1, std::numeric_limits<int>::max()))))] =
            data.PickValueInArray(extremes);
    }
    return list;
}

// Draws happen in a fixed order: version, architecture, the weights coin, then metadata. When
// replacing() fires, the "weights" key is left out, which tests files with no weight list at all.
nlohmann::json SkeletonGenerator::model_file(const char* architecture, nlohmann::json config,
                                             nlohmann::json weight_list)
{
    nlohmann::json file = nlohmann::json::object();
    file["version"] =
        one_in(16) ? values.text(data.PickValueInArray(kVersions)) : nlohmann::json("0.7.0");
    file["architecture"] = values.text(architecture);
    file["config"] = std::move(config);
    if (!values.replacing())
        file["weights"] = std::move(weight_list);
    if (!sample_rate.is_null())
        file["sample_rate"] = sample_rate;
    if (one_in(8))
        file["metadata"] = {{"loudness", values.number(-18.5)},
                            {"input_level_dbu", values.number(12.0)},
                            {"output_level_dbu", values.number(-3.0)}};
    return file;
}

// At depth 0 only draws 0 to 4 are possible, so nothing nests and WaveNet takes two of the five
// draws. With depth left, the slimmable WaveNet and the container join in. Exhausted data draws 0
// and yields a Linear model.
Skeleton SkeletonGenerator::model(ChannelNeed need, int depth)
{
    switch (pick(0, depth > 0 ? 6 : 4))
    {
    case 0:
        return linear(need);
    case 1:
        return lstm(need);
    case 2:
        return convnet(need);
    case 3:
    case 4:
        return wavenet(need, depth, false);
    case 5:
        return wavenet(need, depth, true);
    default:
        return container(need, depth);
    }
}

Skeleton SkeletonGenerator::linear(ChannelNeed need)
{
    const int in = channel_count(need.in);
    const int out = need.out > 0 ? need.out : (data.ConsumeBool() ? in : channel_count(0));
    const int taps_ranges[][2] = {{1, 64}, {200, 600}, {1500, 9000}};
    const auto& range = taps_ranges[pick(0, 2)];
    // The chosen range sets the low and high bounds, but a big input widens high to 200000
    // whatever the range.
    const int taps = size(range[0], range[1], 200000);
    const bool bias = data.ConsumeBool();

    nlohmann::json config = nlohmann::json::object();
    config["receptive_field"] = values.integer(taps);
    config["bias"] = values.boolean(bias);
    if (in != 1 || data.ConsumeBool())
        config["in_channels"] = values.integer(in);
    if (out != 1 || data.ConsumeBool())
        config["out_channels"] = values.integer(out);
    if (data.ConsumeBool())
        config["implementation"] = values.text(data.PickValueInArray(kLinearImplementations));
    return {model_file("Linear", std::move(config), weights(taps + (bias ? 1 : 0))), in, out};
}

Skeleton SkeletonGenerator::lstm(ChannelNeed need)
{
    const int in = channel_count(need.in);
    const int out = channel_count(need.out);
    const int layers = size(1, 3, 8);
    const int hidden = size(1, 12, 48);

    nlohmann::json config = nlohmann::json::object();
    config["num_layers"] = values.integer(layers);
    config["input_size"] = values.integer(in);
    config["hidden_size"] = values.integer(hidden);
    if (in != 1 || data.ConsumeBool())
        config["in_channels"] = values.integer(in);
    if (out != 1 || data.ConsumeBool())
        config["out_channels"] = values.integer(out);

    const auto h = static_cast<std::int64_t>(hidden);
    auto layer_weights = [h](std::int64_t inputs) { return 4 * h * (inputs + h) + 6 * h; };
    // Worked count: hidden 2, input 1, one layer and one output give 4*2*(1+2) + 6*2 = 36 for the
    // layer, plus 1*(2+1) = 3, for 39 weights.
    const std::int64_t count = layer_weights(in) + (layers - 1) * layer_weights(h) + out * (h + 1);
    return {model_file("LSTM", std::move(config), weights(count)), in, out};
}

Skeleton SkeletonGenerator::convnet(ChannelNeed need)
{
    const int in = channel_count(need.in);
    const int out = channel_count(need.out);
    const int channels = size(1, 8, 2048);
    const int groups = groups_dividing(in, channels);
    const bool batchnorm = data.ConsumeBool();
    const int blocks = size(1, 4, 40);
    const int dilation_choices[] = {1, 2, 3, 4, 8, 16};

    nlohmann::json dilations = nlohmann::json::array();
    for (int i = 0; i < blocks; ++i)
        dilations.push_back(values.integer(data.PickValueInArray(dilation_choices)));

    nlohmann::json config = nlohmann::json::object();
    config["channels"] = values.integer(channels);
    config["dilations"] = std::move(dilations);
    config["batchnorm"] = values.boolean(batchnorm);
    config["activation"] = activation(channels);
    if (groups != 1 || data.ConsumeBool())
        config["groups"] = values.integer(groups);
    if (in != 1 || data.ConsumeBool())
        config["in_channels"] = values.integer(in);
    if (out != 1 || data.ConsumeBool())
        config["out_channels"] = values.integer(out);

    // Example: input 1, 2 channels, groups 1, one block without batchnorm and output 1 give a head
    // of 1*(2+1) = 3 plus 2*1*2 + 2 = 6 for the block, 9 weights in all.
    std::int64_t count = std::int64_t{out} * (channels + 1);
    for (int i = 0; i < blocks; ++i)
    {
        const std::int64_t inputs = i == 0 ? in : channels;
        count += std::int64_t{channels} * (inputs / groups) * 2 +
                 (batchnorm ? 4 * std::int64_t{channels} + 1 : channels);
    }
    return {model_file("ConvNet", std::move(config), weights(count)), in, out};
}

Skeleton SkeletonGenerator::container(ChannelNeed need, int depth)
{
    const int count = size(1, 3, 12);
    nlohmann::json submodels = nlohmann::json::array();
    Skeleton first;
    double threshold = 0.0;
    for (int i = 0; i < count; ++i)
    {
        // Every submodel must use the channels of the first; a hostile input
        // may let them differ.
        const ChannelNeed sub_need = i == 0 || values.replacing()
                                         ? need
                                         : ChannelNeed{first.in_channels, first.out_channels};
        Skeleton sub = model(sub_need, depth - 1);
        if (i == 0)
            first = sub;
        // Thresholds rise toward 1, and the last is exactly 1.0. With three submodels and picks of
        // 2, they are 0.5, 0.75 and 1.0, and each may still be replaced by number().
        threshold = i + 1 == count ? 1.0 : threshold + (1.0 - threshold) / pick(2, 4);
        submodels.push_back(
            {{"max_value", values.number(threshold)}, {"model", std::move(sub.file)}});
    }
    nlohmann::json config = {{"submodels", std::move(submodels)}};
    // weights(0) usually writes an empty list, but a mutated count of 1 or more gives the
    // container stray weights. The container reports the channels of its first submodel.
    return {model_file("SlimmableContainer", std::move(config), weights(0)), first.in_channels,
            first.out_channels};
}

// Each level either makes the model the single submodel of a container with threshold 1.0, or
// makes it the condition model of a WaveNet whose needed input and output both equal the inner
// model's input channels.
Skeleton SkeletonGenerator::wrap(Skeleton inner, int levels)
{
    for (int level = 0; level < levels; ++level)
    {
        const int in = inner.in_channels;
        if (data.ConsumeBool())
        {
            nlohmann::json submodels = nlohmann::json::array();
            submodels.push_back({{"max_value", 1.0}, {"model", std::move(inner.file)}});
            nlohmann::json config = {{"submodels", std::move(submodels)}};
            inner.file = model_file("SlimmableContainer", std::move(config), weights(0));
            continue;
        }
        inner = wavenet({in, in}, 0, data.ConsumeBool(), &inner);
    }
    return inner;
}

GeneratedFile generate_model_file(FuzzedDataProvider& data)
{
    ValueMutator values(data);
    SkeletonGenerator generator(data, values);
    // The mutator's hostility is read first and the generator's own draws second, so these steps
    // fix the order in which every later byte is spent.
    Skeleton skeleton = generator.model({}, data.ConsumeIntegralInRange<int>(0, kMaxNaturalDepth));
    if (generator.one_in(24))
        skeleton = generator.wrap(std::move(skeleton),
                                  data.ConsumeIntegralInRange<int>(1, kMaxWrapLevels));
    if (generator.one_in(24))
    {
        const int depth = data.ConsumeIntegralInRange<int>(1, kMaxJsonDepth);
        const bool objects = data.ConsumeBool();
        const char* const places[] = {"metadata", "config"};
        // operator[] inserts null for a missing "metadata" key, so in that case the holder itself
        // becomes the nested value. An existing object such as "config" receives it under "extra"
        // instead.
        nlohmann::json& holder = skeleton.file[data.PickValueInArray(places)];
        if (holder.is_object())
            holder["extra"] = deeply_nested(depth, objects);
        else
            holder = deeply_nested(depth, objects);
    }
    return {std::move(skeleton.file), generator.weights_written()};
}
} // namespace fuzzing
