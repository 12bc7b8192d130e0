#pragma once

#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "hostile_values.h"

namespace fuzzing
{
// Channel counts a nested model must have to fit where it is placed; 0
// leaves the count free.
struct ChannelNeed
{
    int in = 0;
    int out = 0;
};

// One generated model file and the channel counts it was built to have.
struct Skeleton
{
    nlohmann::json file;
    int in_channels = 1;
    int out_channels = 1;
};

// Builds valid model files of every architecture the runtime registers,
// with the weight list sized as the architecture consumes it, nested into
// each other (condition models, container submodels, slimmable WaveNets)
// up to a depth; every count and value goes through the ValueMutator, so
// an input decides how far the file strays from a valid one.
class SkeletonGenerator
{
public:
    SkeletonGenerator(FuzzedDataProvider& data, ValueMutator& values);

    // Any architecture; depth is how many levels of nested models may
    // still follow below this one.
    Skeleton model(ChannelNeed need, int depth);

    Skeleton linear(ChannelNeed need);
    Skeleton lstm(ChannelNeed need);
    Skeleton convnet(ChannelNeed need);
    // With a condition model given, it becomes the WaveNet's condition
    // model; without one, depth decides whether one is generated.
    Skeleton wavenet(ChannelNeed need, int depth, bool slimmable, Skeleton* condition = nullptr);
    Skeleton container(ChannelNeed need, int depth);

    // Puts the model inside `levels` further models, each a container with
    // one submodel or a (slimmable) WaveNet taking it as condition model.
    Skeleton wrap(Skeleton inner, int levels);

    // A count in [low, high]; "big" inputs widen high to big_high.
    int size(int low, int high, int big_high);
    int pick(int low, int high);
    // True once in `chances` (never on exhausted data).
    bool one_in(int chances);
    // A group count dividing both numbers, usually 1.
    int groups_dividing(int a, int b);

    nlohmann::json activation(int rows);
    nlohmann::json weights(std::int64_t count);
    nlohmann::json model_file(const char* architecture, nlohmann::json config,
                              nlohmann::json weight_list);
    std::int64_t weights_written() const { return weight_budget - weights_left; }
    ValueMutator& value() { return values; }
    FuzzedDataProvider& input() { return data; }

private:
    int channel_count(int needed);

    FuzzedDataProvider& data;
    ValueMutator& values;
    bool big;
    nlohmann::json sample_rate; // null: the files give none
    std::int64_t weight_budget;
    std::int64_t weights_left; // bounds the generator's own memory
};
} // namespace fuzzing
