/*
 * Tests the process-wide config parser registry: refusal of duplicate names, exact name lookup,
 * errors from a parser passing through, and completion of the built-in architecture set from two
 * threads at once. TaggedConfig and parse_tagged make each registration build a DSP whose channel
 * count is its tag, so channels_built_by shows which parser answered a name. error_of turns a
 * std::runtime_error into its message so tests compare text. The registry outlives each test, so
 * these tests register names no other test uses.
 */
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loader/registry.h"
#include "test_gain_architecture.h"

namespace
{
// A parser that reports which of two registrations answered.
template <int Tag> class TaggedConfig : public neural::ModelConfig
{
public:
    std::unique_ptr<neural::DSP> create(std::vector<float>, double rate) override
    {
        // Tag fills both leading constructor arguments; channels_built_by reads it back through
        // get_in_channels.
        return std::make_unique<neural::DSP>(Tag, Tag, rate);
    }
};

template <int Tag> std::unique_ptr<neural::ModelConfig> parse_tagged(const nlohmann::json&, double)
{
    return std::make_unique<TaggedConfig<Tag>>();
}

int channels_built_by(const std::string& name)
{
    // The tagged parsers ignore the JSON and the rate, so an empty object and -1 are enough here.
    return neural::ConfigParserRegistry::instance()
        .parse(name, nlohmann::json::object(), -1.0)
        ->create({}, -1.0)
        ->get_in_channels();
}

std::string error_of(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    // A missing throw gives a fixed text that can never equal an expected message; exceptions of
    // other types are not caught and fail the test.
    return "(no error)";
}
} // namespace

TEST(Registry, RefusesDuplicatesAndKeepsTheFirstParser)
{
    auto& registry = neural::ConfigParserRegistry::instance();
    registry.register_parser("RegistryTestFirst", parse_tagged<1>);
    // The second register_parser under the same name must throw and leave parse_tagged<1>
    // registered.
    EXPECT_EQ(error_of([&] { registry.register_parser("RegistryTestFirst", parse_tagged<2>); }),
              "Config parser already registered for: RegistryTestFirst");
    // register_parser_if_absent neither throws nor replaces, so the name still builds 1 channel.
    neural::register_parser_if_absent("RegistryTestFirst", parse_tagged<3>);
    EXPECT_EQ(channels_built_by("RegistryTestFirst"), 1);

    neural::register_parser_if_absent("RegistryTestSecond", parse_tagged<2>);
    EXPECT_EQ(channels_built_by("RegistryTestSecond"), 2);
}

TEST(Registry, LooksNamesUpExactly)
{
    test_architecture::register_gain_architecture();
    auto& registry = neural::ConfigParserRegistry::instance();
    // Case, surrounding spaces, the empty name and other names must each miss, so lookup compares
    // names unchanged.
    for (const std::string name : {"testgain", "TestGain ", " TestGain", "", "wavenet"})
        EXPECT_EQ(error_of([&] { registry.parse(name, nlohmann::json::object(), 48000.0); }),
                  "No config parser registered for architecture: " + name);

    // Parser errors pass through unchanged: here the JSON library's.
    EXPECT_THROW(registry.parse("TestGain", nlohmann::json::object(), 48000.0),
                 nlohmann::json::out_of_range);
    // With the "channels" key the gain parser succeeds.
    EXPECT_NE(registry.parse("TestGain", {{"channels", 2}}, 48000.0), nullptr);
}

TEST(Registry, BuiltinSetIsCompletedOnceFromConcurrentCallers)
{
    std::atomic<int> returned{0};
    // The comma operator runs the registration first, then counts the return, so 2 means neither
    // thread was left blocked.
    std::thread a([&] { neural::ensure_builtin_architectures_registered(), ++returned; });
    std::thread b([&] { neural::ensure_builtin_architectures_registered(), ++returned; });
    a.join();
    b.join();
    EXPECT_EQ(returned.load(), 2);

    // Every listed architecture is now present, and completing again is harmless.
    const auto names = neural::builtin_architecture_names();
    for (const std::string& name : names)
        EXPECT_TRUE(neural::ConfigParserRegistry::instance().has_parser(name)) << name;
    // Registering the full set again must still report success when every name is already present.
    EXPECT_TRUE(neural::register_builtin_architectures());
    for (const std::string& name : names)
        EXPECT_TRUE(neural::ConfigParserRegistry::instance().has_parser(name)) << name;
}
