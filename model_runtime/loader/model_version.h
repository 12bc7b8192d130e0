#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace neural
{
// Grade of a model file's "version"; higher is better.
using VersionSupport = int;
constexpr VersionSupport kVersionUnsupported = 0;
constexpr VersionSupport kVersionPartiallySupported = 1;
constexpr VersionSupport kVersionFullySupported = 2;

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

extern const char* const earliest_supported_version; // "0.5.0"
extern const char* const latest_supported_version;   // "0.7.0"

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual VersionSupport check(const std::string& version) = 0;
};

// Grades the version with every checker and acts on the best grade:
// unsupported throws std::runtime_error, partially supported writes one
// warning line to std::cerr and returns, fully supported returns silently.
void check_model_version(std::string version);
// The same grading without acting on it.
VersionSupport get_version_support(const std::string& version);

// "major.minor.patch" to numbers. Throws std::invalid_argument ("Invalid
// version string: ", "Negative version component: ") or std::out_of_range
// ("Version string out of range: "), each followed by the whole text.
Version parse_version(const std::string& version);
} // namespace neural
