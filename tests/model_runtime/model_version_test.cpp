/*
 * Tests how model version strings are graded, checked, and parsed. Going by these cases,
 * `get_version_support` grades a strict digits.digits.digits string: 0.5.0 through 0.7.0 are fully
 * supported, 0.7 with a later patch is partly supported, and everything else is unsupported.
 * `check_model_version` builds on that grading: it throws for unsupported versions, prints a
 * warning to `std::cerr` on every partly supported call, and throws `out_of_range` when a
 * component exceeds 32 bits. `parse_version` reads more loosely. Grading is also run from eight
 * threads at once.
 */
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loader/model_version.h"

namespace
{
// Captures what is written to std::cerr while it lives.
class CerrCapture
{
public:
    // `previous` is initialised from `captured`, which is valid only because `captured` is
    // declared first and therefore constructed first.
    CerrCapture() : previous(std::cerr.rdbuf(captured.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(previous); }
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
};

const std::string kWarning073 =
    "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";
} // namespace

TEST(ModelVersion, GradesVersions)
{
    // Leading zeros still grade by value, so "00.07.00" counts as 0.7.0. 2147483647 is the largest
    // patch that fits a 32-bit int.
    const std::vector<std::pair<std::string, neural::VersionSupport>> cases = {
        {"0.7.0", neural::kVersionFullySupported},
        {"0.5.0", neural::kVersionFullySupported},
        {"0.6.12", neural::kVersionFullySupported},
        {"00.07.00", neural::kVersionFullySupported},
        {"0.7.3", neural::kVersionPartiallySupported},
        {"0.7.2147483647", neural::kVersionPartiallySupported},
        {"0.4.9", neural::kVersionUnsupported},
        {"0.8.0", neural::kVersionUnsupported},
        {"1.0.0", neural::kVersionUnsupported},
        // Not of the form digits.digits.digits:
        {"0.7", neural::kVersionUnsupported},
        {"0.7.0.1", neural::kVersionUnsupported},
        {"v0.7.0", neural::kVersionUnsupported},
        {"0.7.0 ", neural::kVersionUnsupported},
        {" 0.7.0", neural::kVersionUnsupported},
        {"0..7", neural::kVersionUnsupported},
        {"", neural::kVersionUnsupported},
        {"-0.7.0", neural::kVersionUnsupported},
        {"0.-7.0", neural::kVersionUnsupported},
        {"0.7.+1", neural::kVersionUnsupported},
        {"0.7.0\n", neural::kVersionUnsupported},
        {std::string(100000, '7'), neural::kVersionUnsupported}, // long hostile text
    };
    for (const auto& [version, grade] : cases)
        EXPECT_EQ(neural::get_version_support(version), grade) << '"' << version << '"';
}

TEST(ModelVersion, CheckThrowsWarnsOrStaysSilent)
{
    // The message quotes the version exactly as given, so the empty string gives "version ." in
    // the text.
    for (const std::string version : {"0.4.9", "0.8.0", "1.0.0", "0.7", ""})
    {
        try
        {
            neural::check_model_version(version);
            FAIL() << "accepted " << version;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(std::string(error.what()),
                      "Model config is an unsupported version " + version + ".");
        }
    }

    // The capture lasts until the end of the test, so its text accumulates over the calls below.
    CerrCapture cerr;
    neural::check_model_version("0.7.0");
    neural::check_model_version("0.5.0");
    EXPECT_EQ(cerr.text(), "");
    neural::check_model_version("0.7.3");
    EXPECT_EQ(cerr.text(), kWarning073);
    neural::check_model_version("0.7.3");
    EXPECT_EQ(cerr.text(), kWarning073 + kWarning073); // once per call
}

TEST(ModelVersion, ComponentBeyondThirtyTwoBitsIsOutOfRange)
{
    // 2147483648 is one past the 32-bit maximum, so parsing the component overflows.
    for (const std::string version : {"0.7.99999999999", "2147483648.0.0"})
    {
        try
        {
            neural::check_model_version(version);
            FAIL() << "accepted " << version;
        }
        catch (const std::out_of_range& error)
        {
            EXPECT_EQ(std::string(error.what()), "Version string out of range: " + version);
        }
    }
}

TEST(ModelVersion, ParseVersion)
{
    const neural::Version padded = neural::parse_version("00.07.00");
    EXPECT_EQ(padded.major, 0);
    EXPECT_EQ(padded.minor, 7);
    EXPECT_EQ(padded.patch, 0);

    // Read like std::stoi: leading blanks and a sign accepted, trailing text ignored.
    const neural::Version loose = neural::parse_version(" 1.+2.3rc1");
    EXPECT_EQ(loose.major, 1);
    EXPECT_EQ(loose.minor, 2);
    EXPECT_EQ(loose.patch, 3);

    struct Failure
    {
        std::string version;
        std::string message;
    };
    // A sign that reads as negative is rejected with its own message, unlike "+2", which is
    // accepted.
    const std::vector<Failure> invalid = {
        {"1.-2.3", "Negative version component: 1.-2.3"},
        {"-1.0.0", "Negative version component: -1.0.0"},
        {"a.b.c", "Invalid version string: a.b.c"},
        {"1.2", "Invalid version string: 1.2"},
        {"", "Invalid version string: "},
    };
    for (const Failure& f : invalid)
    {
        try
        {
            neural::parse_version(f.version);
            FAIL() << "parsed " << f.version;
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_EQ(std::string(error.what()), f.message);
        }
    }
    // A component too large for an int throws `out_of_range`, not `invalid_argument`.
    EXPECT_THROW(neural::parse_version("1.99999999999.0"), std::out_of_range);
}

TEST(ModelVersion, GradesFromManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    // Each thread writes only its own slot of `wrong`, so no lock is needed.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&wrong, i]
            {
                for (int k = 0; k < 500; ++k)
                {
                    // By the grades in GradesVersions, partly supported compares as 1 and fully
                    // supported as 2.
                    wrong[i] += neural::get_version_support("0.7.3") != 1;
                    wrong[i] += neural::get_version_support("0.6.0") != 2;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}
