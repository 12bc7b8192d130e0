#pragma once

// Shared by the pedal loader tests: a real processor, the model files it
// builds from, and small signal helpers.
//
// The processor builds from the embedded profiles when all twenty are
// compiled in. Until then (and for the failure roads) the tests put their own
// files in place through profile_model_files: twenty variants of the
// WaveNet profile fixture, each with its own output scale so that every
// profile sounds different, plus deliberately broken files.

#include "ProfileModelFiles.h"
#include "ThornvelleAudioProcessor.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pedal_test
{
constexpr int numProfiles = ThornvelleAudioProcessor::numProfiles;

enum class FileKind : int
{
    profile, // the profile's working model
    missing,
    emptyObject,
    emptyArray,
    malformedJson,
    unsupportedVersion,
    wrongWeightCount,
    wrongType,
    count
};

inline const char* kindName(FileKind kind)
{
    static const char* names[] = {
        "profile",        "missing resource",    "empty object",       "empty array",
        "malformed JSON", "unsupported version", "wrong weight count", "wrong type"};
    return names[static_cast<int>(kind)];
}

// Model files by profile and kind. Built once and never changed, so the
// loader thread can read them at any time; which kind each profile serves
// is an atomic choice.
class TestModelFiles
{
public:
    static TestModelFiles& instance()
    {
        static TestModelFiles files;
        return files;
    }

    static bool embeddedProfilesPresent()
    {
        for (int i = 0; i < numProfiles; ++i)
        {
            const auto name = ThornvelleAudioProcessor::getProfileResourceName(i);
            if (profile_model_files::findEmbedded(name.toRawUTF8()).size <= 0)
                return false;
        }
        return true;
    }

    // Puts these files in place of the embedded table (all profiles working)
    // until the returned scope ends.
    struct Installed
    {
        Installed()
        {
            instance().serveAllWorking();
            previous = profile_model_files::setSourceForTesting(&lookup);
        }
        ~Installed() { profile_model_files::setSourceForTesting(previous); }
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
        profile_model_files::Source previous = nullptr;
    };

    void serve(int profile, FileKind kind) { choice[static_cast<size_t>(profile)].store(kind); }
    void serveAllWorking()
    {
        for (int i = 0; i < numProfiles; ++i)
            serve(i, FileKind::profile);
    }

private:
    TestModelFiles()
    {
        for (auto& c : choice)
            c.store(FileKind::profile);

        const auto fixture = readFixture("wavenet/profile.json");
        for (int i = 0; i < numProfiles; ++i)
        {
            const auto name = ThornvelleAudioProcessor::getProfileResourceName(i).toStdString();
            auto& kinds = files[static_cast<size_t>(i)];
            kinds[static_cast<int>(FileKind::profile)] =
                embeddedProfilesPresent() ? embeddedText(name) : scaledVariant(fixture, i);
            kinds[static_cast<int>(FileKind::missing)] = "";
            kinds[static_cast<int>(FileKind::emptyObject)] = "{}";
            kinds[static_cast<int>(FileKind::emptyArray)] = "[]";
            kinds[static_cast<int>(FileKind::malformedJson)] = "{\"version\": \"0.7.0\", \"arch";
            auto unsupported = fixture;
            unsupported["version"] = "0.4.0";
            kinds[static_cast<int>(FileKind::unsupportedVersion)] = unsupported.dump();
            auto shortWeights = fixture;
            shortWeights["weights"].erase(shortWeights["weights"].size() - 1);
            kinds[static_cast<int>(FileKind::wrongWeightCount)] = shortWeights.dump();
            kinds[static_cast<int>(FileKind::wrongType)] = "\"BOOST\"";
        }
    }

    static nlohmann::json readFixture(const std::string& relative)
    {
        std::ifstream in(std::string(QB_FIXTURE_DIR) + "/" + relative);
        if (!in)
            throw std::runtime_error("missing fixture " + relative);
        return nlohmann::json::parse(in);
    }

    static std::string embeddedText(const std::string& name)
    {
        const auto file = profile_model_files::findEmbedded(name.c_str());
        return std::string(file.data, static_cast<size_t>(file.size));
    }

    // The last weight is the model's output scale: each profile gets its own.
    static std::string scaledVariant(nlohmann::json model, int profile)
    {
        auto& weights = model["weights"];
        const double scale = weights.back().get<double>();
        weights.back() = scale * (0.6 + 0.1 * profile);
        model["metadata"] = {{"loudness", -18.0}};
        return model.dump();
    }

    static profile_model_files::FileData lookup(const char* fileName)
    {
        auto& self = instance();
        for (int i = 0; i < numProfiles; ++i)
        {
            if (ThornvelleAudioProcessor::getProfileResourceName(i) != juce::String(fileName))
                continue;
            const auto kind = self.choice[static_cast<size_t>(i)].load();
            const auto& text = self.files[static_cast<size_t>(i)][static_cast<int>(kind)];
            if (text.empty())
                return {};
            return {text.data(), static_cast<int>(text.size())};
        }
        return {};
    }

    std::array<std::array<std::string, static_cast<int>(FileKind::count)>, numProfiles> files;
    std::array<std::atomic<FileKind>, numProfiles> choice;
};

// A processor as a host holds it: heap-allocated, both buses enabled.
inline std::unique_ptr<ThornvelleAudioProcessor> makeProcessor()
{
    auto processor = std::make_unique<ThornvelleAudioProcessor>();
    processor->enableAllBuses();
    return processor;
}

inline void setParameter(ThornvelleAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Waits (up to the time-out) until both pedals hold the given profiles.
inline bool waitForProfiles(const ThornvelleAudioProcessor& processor, int a, int b,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (processor.getLoadedProfile(0) == a && processor.getLoadedProfile(1) == b)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A guitar-like test signal: decaying plucks of a few harmonics.
inline std::vector<float> guitarLike(double rate, size_t length, unsigned seed = 7)
{
    std::vector<float> signal(length, 0.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> pitch(82.0, 330.0);
    const auto pluck = static_cast<size_t>(rate * 0.25);
    for (size_t start = 0; start < length; start += pluck)
    {
        const double f = pitch(random);
        for (size_t i = start; i < std::min(length, start + pluck); ++i)
        {
            const double t = static_cast<double>(i - start) / rate;
            double x = 0.0;
            for (int h = 1; h <= 4; ++h)
                x += std::sin(2.0 * 3.14159265358979 * f * h * t) / h;
            signal[i] = static_cast<float>(0.4 * x * std::exp(-4.0 * t));
        }
    }
    return signal;
}

// Runs a stereo signal (the same on both channels) through the processor in
// blocks; returns the left output.
inline std::vector<float> render(ThornvelleAudioProcessor& processor,
                                 const std::vector<float>& input, int blockSize)
{
    std::vector<float> output(input.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, input.size() - start));
        buffer.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data() + start, n);
        processor.processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), n, output.begin() + static_cast<ptrdiff_t>(start));
    }
    return output;
}

inline double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size() - from));
}

inline double rms(const std::vector<float>& a, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        sum += double(a[i]) * a[i];
    return std::sqrt(sum / static_cast<double>(a.size() - from));
}
} // namespace pedal_test
