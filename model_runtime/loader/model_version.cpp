/*
 * Grades a model file's version string against the supported range and acts on the grade. A
 * process-wide list of checkers, guarded by one mutex, each grades the string; get_version_support
 * keeps the best grade, and check_model_version throws on unsupported or warns on partially
 * supported. The built-in checker first matches the strict digits-dot pattern, so parse_version
 * only sees well-formed text from it.
 */
#include "loader/model_version.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace neural
{
const char* const earliest_supported_version = "0.5.0";
const char* const latest_supported_version = "0.7.0";

namespace
{
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Matches ^\d+\.\d+\.\d+$ : three non-empty runs of decimal digits joined by
// single dots. Hand-written instead of std::regex, whose recursive matcher
// can exhaust the stack on a long hostile version string.
bool matches_version_pattern(const std::string& version)
{
    std::size_t position = 0;
    for (int part = 0; part < 3; ++part)
    {
        if (part > 0)
        {
            if (position >= version.size() || version[position] != '.')
                return false;
            ++position;
        }
        const std::size_t digits_start = position;
        while (position < version.size() && is_digit(version[position]))
            ++position;
        if (position == digits_start)
            return false;
    }
    // Any text after the third digit run fails here, e.g. "1.2.3-beta".
    return position == version.size();
}

std::tuple<int, int, int> as_tuple(const Version& v)
{
    return {v.major, v.minor, v.patch};
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    VersionSupport check(const std::string& version) override
    {
        if (!matches_version_pattern(version))
            return kVersionUnsupported;

        // The pattern check guarantees three digit runs, but a run too long for int still makes
        // std::stoi throw out_of_range out of check.
        const Version v = parse_version(version);
        const Version latest = parse_version(latest_supported_version);
        const Version earliest = parse_version(earliest_supported_version);

        // Tuples compare lexicographically, so 0.4.9 is below 0.5.0 and rejected.
        if (as_tuple(v) < as_tuple(earliest))
            return kVersionUnsupported;
        if (std::make_pair(v.major, v.minor) > std::make_pair(latest.major, latest.minor))
            return kVersionUnsupported;
        // Example: 0.7.3 passes the major/minor cap and exceeds patch 0 of the latest, so it is
        // graded partial; 0.6.9 is fully supported.
        if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
            return kVersionPartiallySupported;
        return kVersionFullySupported;
    }
};

std::vector<std::shared_ptr<IVersionSupportChecker>>& version_checkers()
{
    // Function-local static, so it is built on first use whatever the static initialisation order;
    // the core checker is in it from the start.
    static std::vector<std::shared_ptr<IVersionSupportChecker>> checkers{
        std::make_shared<CoreVersionSupportChecker>()};
    return checkers;
}

// Builds on several threads grade versions at once.
std::mutex& version_checkers_mutex()
{
    static std::mutex mutex;
    return mutex;
}

int parse_version_component(const std::string& text, const std::string& version)
{
    // Same reading as std::stoi (leading blanks, a sign, trailing text
    // ignored), with messages that quote the whole version.
    try
    {
        return std::stoi(text);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range("Version string out of range: " + version);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument("Invalid version string: " + version);
    }
}
} // namespace

Version parse_version(const std::string& version)
{
    std::istringstream stream(version);
    std::string major, minor, patch;
    // A missing part leaves an empty string, which std::stoi rejects as invalid_argument, so "1.2"
    // throws.
    std::getline(stream, major, '.');
    std::getline(stream, minor, '.');
    std::getline(stream, patch);

    Version v;
    v.major = parse_version_component(major, version);
    v.minor = parse_version_component(minor, version);
    v.patch = parse_version_component(patch, version);
    // std::stoi accepts a leading minus, so negative components are caught here.
    if (v.major < 0 || v.minor < 0 || v.patch < 0)
        throw std::invalid_argument("Negative version component: " + version);
    return v;
}

VersionSupport get_version_support(const std::string& version)
{
    const std::lock_guard<std::mutex> lock(version_checkers_mutex());
    // Starting at unsupported means an empty checker list grades every version unsupported;
    // std::max keeps the most permissive checker's answer.
    VersionSupport grade = kVersionUnsupported;
    for (const auto& checker : version_checkers())
        grade = std::max(grade, checker->check(version));
    return grade;
}

void check_model_version(std::string version)
{
    const VersionSupport grade = get_version_support(version);
    if (grade == kVersionUnsupported)
        throw std::runtime_error("Model config is an unsupported version " + version + ".");
    if (grade == kVersionPartiallySupported)
        std::cerr << "Model config is a partially-supported version " << version
                  << ". Continuing with partial support." << std::endl;
}
} // namespace neural
