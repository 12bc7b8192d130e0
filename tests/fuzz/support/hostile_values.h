#pragma once

#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

namespace fuzzing
{
// Writes the values of a generated model file. Most of the time a value is
// the one the skeleton intends, so the file stays valid and reaches deep
// into model construction; at the input's chosen hostility a value is
// replaced by what a careless or hostile author might write instead: 0,
// negative, off by one, huge, or of another JSON type (bool, float, string,
// null, array, object).
class ValueMutator
{
public:
    // Reads the hostility of this input (how often values are replaced)
    // from the data; hostility 0 leaves every value as intended.
    explicit ValueMutator(FuzzedDataProvider& data);

    nlohmann::json integer(int intended);
    nlohmann::json boolean(bool intended);
    nlohmann::json number(double intended);
    nlohmann::json text(const char* intended);
    // A count of list entries or weights: usually as intended, sometimes
    // off by a little, 0 or very much larger.
    std::int64_t count(std::int64_t intended);

    bool replacing();

private:
    nlohmann::json hostile_integer(int intended);
    nlohmann::json other_type();

    FuzzedDataProvider& data;
    int replace_below; // replace when a byte is below this
};

// A JSON value nested `depth` levels deep in arrays or objects, built
// without recursion so that making it costs no stack.
nlohmann::json deeply_nested(int depth, bool objects);
} // namespace fuzzing
