// Every embedded profile must play in the C++ runtime exactly as the network
// it was trained as: the training tool stores, per profile, the output its
// own (double precision) implementation computes for a fixed input. A
// mismatch means the weight order or the layer arithmetic of the runtime and
// the trainer disagree, which would silently ship twenty wrong voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/model_file.h"

namespace
{
const char* const kProfiles[] = {"BOOST", "CLSSC", "DRIVE", "DUEL",  "FATTY", "FULL", "GLASS",
                                 "GNAR",  "GRAY",  "GREEN", "HAMRD", "KENT",  "LINE", "LOVE",
                                 "MOD",   "PREC",  "PUSH",  "SCREM", "SING",  "SPARK"};

nlohmann::json readProfile(const std::string& name)
{
    std::ifstream in(std::string(QB_SOURCE_DIR) + "/resources/" + name + ".json");
    EXPECT_TRUE(in.good()) << name;
    return nlohmann::json::parse(in);
}

std::vector<float> readFloats(const std::string& file)
{
    std::ifstream in(std::string(QB_FIXTURE_DIR) + "/profiles/" + file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + values.size() * sizeof(float),
              reinterpret_cast<char*>(values.data()));
    return values;
}

// Runs the model from its pre-warmed (silent) state in blocks of changing
// size, as a host would, so ring rewinds and the head's history across block
// boundaries are part of what is compared.
std::vector<double> render(neural::DSP& model, const std::vector<float>& input)
{
    const int maxBlock = 512;
    model.reset(48000.0, maxBlock);
    model.prewarm();
    std::vector<double> in(input.begin(), input.end());
    std::vector<double> out(input.size(), 0.0);
    const int sizes[] = {512, 1, 37, 256, 511, 64, 300};
    size_t pos = 0;
    for (int i = 0; pos < in.size(); ++i)
    {
        const int n = std::min<int>(sizes[i % 7], static_cast<int>(in.size() - pos));
        double* inPtr = in.data() + pos;
        double* outPtr = out.data() + pos;
        model.process(&inPtr, &outPtr, n);
        pos += static_cast<size_t>(n);
    }
    return out;
}

// The hard-input peaks docs/profiles.md states, the set they were measured
// on and the probe's tones, as tools/profiles/report.py wrote them.
nlohmann::json readHardInputs()
{
    std::ifstream in(std::string(QB_SOURCE_DIR) + "/tools/profiles/results/hard_inputs.json");
    EXPECT_TRUE(in.good());
    return nlohmann::json::parse(in);
}

// Highest absolute output for the input, played alone from the silent,
// pre-warmed state the plug-in starts in.
double peakDbfs(neural::DSP& model, std::vector<double> input)
{
    const int block = 512;
    model.set_prewarm_on_reset(false);
    model.reset(48000.0, block);
    model.prewarm();
    std::vector<double> out(block);
    double peak = 0.0;
    for (size_t pos = 0; pos < input.size(); pos += block)
    {
        const int n = std::min<int>(block, static_cast<int>(input.size() - pos));
        double* inPtr = input.data() + pos;
        double* outPtr = out.data();
        model.process(&inPtr, &outPtr, n);
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(out[i]));
    }
    return 20.0 * std::log10(peak);
}

std::vector<double> scaled(std::vector<double> x, double gain)
{
    for (double& v : x)
        v *= gain;
    return x;
}

// The same arithmetic, in the same order, as tools/profiles/hard_inputs.py,
// so both sides see identical edges.
std::vector<double> squareWave(double hz, int samples)
{
    std::vector<double> x(static_cast<size_t>(samples));
    for (int n = 0; n < samples; ++n)
        x[n] = std::fmod(n * hz / 48000.0, 1.0) < 0.5 ? 1.0 : -1.0;
    return x;
}

// 32-bit linear congruential generator, scaled to a peak of exactly 1.
std::vector<double> whiteNoise(std::uint32_t seed, int samples)
{
    std::vector<double> x(static_cast<size_t>(samples));
    std::uint32_t state = seed;
    double peak = 0.0;
    for (double& v : x)
    {
        state = state * 1664525u + 1013904223u;
        v = state / 2147483648.0 - 1.0;
        peak = std::max(peak, std::abs(v));
    }
    return scaled(x, 1.0 / peak);
}

std::vector<double> probeTones(const nlohmann::json& tones)
{
    std::vector<double> x;
    const int sineSamples = static_cast<int>(tones.at("sine_seconds").get<double>() * 48000.0);
    for (const double hz : tones.at("sine_hz"))
        for (int n = 0; n < sineSamples; ++n)
            x.push_back(std::sin(2.0 * M_PI * hz * n / 48000.0));
    const auto& sweep = tones.at("sweep");
    const double seconds = sweep.at("seconds"), from = sweep.at("from_hz"), to = sweep.at("to_hz");
    const double rate = std::log(to / from) / seconds;
    const int sweepSamples = static_cast<int>(seconds * 48000.0);
    for (int n = 0; n < sweepSamples; ++n)
    {
        const double t = n / 48000.0;
        const double fade = std::min(1.0, std::min(t, seconds - t) / 0.01);
        x.push_back(std::sin(2.0 * M_PI * from * (std::exp(rate * t) - 1.0) / rate) * fade);
    }
    return x;
}
} // namespace

TEST(EmbeddedProfiles, FilesHaveTheBuiltInForm)
{
    double quietest = 0.0, loudest = -100.0;
    for (const char* name : kProfiles)
    {
        SCOPED_TRACE(name);
        const auto file = readProfile(name);
        EXPECT_EQ(file.at("version"), "0.7.0");
        EXPECT_EQ(file.at("architecture"), "WaveNet");
        EXPECT_EQ(file.at("sample_rate"), 48000);
        const auto& weights = file.at("weights");
        ASSERT_EQ(weights.size(), 1871u);
        EXPECT_EQ(weights.back().get<float>(), file.at("config").at("head_scale").get<float>());
        const auto& meta = file.at("metadata");
        EXPECT_TRUE(meta.contains("date"));
        EXPECT_TRUE(meta.at("gain").is_number());
        const double loudness = meta.at("loudness").get<double>();
        quietest = std::min(quietest, loudness);
        loudest = std::max(loudest, loudness);
    }
    // Profiles are levelled so switching between them does not jump: a
    // voice several dB down is heard as a broken preset. The clean voices
    // may sit a little lower because their peaks, not their loudness, meet
    // the output ceiling first.
    EXPECT_LT(loudest, -16.0);
    EXPECT_GT(quietest, -30.0);
    EXPECT_LE(loudest - quietest, 1.5)
        << "quietest " << quietest << " dB, loudest " << loudest << " dB";
}

TEST(EmbeddedProfiles, RuntimeMatchesTrainingNetwork)
{
    const auto input = readFloats("input.f32");
    ASSERT_EQ(input.size(), 4096u);
    for (const char* name : kProfiles)
    {
        SCOPED_TRACE(name);
        const auto file = readProfile(name);
        const auto model = neural::create_dsp(file, false);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->get_in_channels(), 1);
        EXPECT_EQ(model->get_out_channels(), 1);
        EXPECT_EQ(model->prewarm_samples(), 6347);
        EXPECT_DOUBLE_EQ(model->get_expected_sample_rate(), 48000.0);
        EXPECT_DOUBLE_EQ(model->get_loudness(), file.at("metadata").at("loudness").get<double>());

        const auto expected = readFloats(std::string(name) + ".f32");
        ASSERT_EQ(expected.size(), input.size());
        const auto actual = render(*model, input);

        double error = 0.0, energy = 0.0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            error += (actual[i] - expected[i]) * (actual[i] - expected[i]);
            energy += double(expected[i]) * expected[i];
        }
        ASSERT_GT(energy, 0.0);
        EXPECT_LT(std::sqrt(error / energy), 1e-5);
    }
}

// docs/profiles.md states each profile's worst output peak for square waves
// and white noise at 0 dBFS, measured by the training tools' own network. The
// runtime must reach the same figure on the input that set it, and no input of
// a third-octave subset of the squares, nor the noise, in either polarity, may
// go past it: a stale figure or a runtime that plays full-scale input louder
// than documented fails here. The report's 1/102-octave grid itself is too
// slow to replay in every build.
TEST(EmbeddedProfiles, HardInputPeaksMatchTheReport)
{
    const double toleranceDb = 0.1;
    const auto hard = readHardInputs();
    const auto& inputs = hard.at("inputs");
    ASSERT_EQ(inputs.at("sample_rate"), 48000);
    const auto squareHz = inputs.at("square_hz").get<std::vector<double>>();
    const int squareSamples =
        static_cast<int>(std::lround(inputs.at("square_seconds").get<double>() * 48000.0));
    const auto noise = whiteNoise(
        inputs.at("noise_seed").get<std::uint32_t>(),
        static_cast<int>(std::lround(inputs.at("noise_seconds").get<double>() * 48000.0)));
    const auto polarities = inputs.at("polarities").get<std::vector<double>>();
    ASSERT_EQ(polarities, (std::vector<double>{1.0, -1.0}));
    // The grid is log-spaced; every point a third of an octave apart.
    ASSERT_GT(squareHz.size(), 2u);
    const size_t thirdOctave = std::max<size_t>(
        1, static_cast<size_t>(std::lround(1.0 / 3.0 / std::log2(squareHz[1] / squareHz[0]))));

    for (const char* name : kProfiles)
    {
        SCOPED_TRACE(name);
        const auto& stated = hard.at("profiles").at(name);
        const double statedPeak = stated.at("peak_dbfs");
        const auto model = neural::create_dsp(readProfile(name), false);
        ASSERT_TRUE(model);

        const auto& worst = stated.at("worst_input");
        const double polarity = worst.at("polarity");
        const auto worstInput = worst.at("kind") == "noise"
                                    ? noise
                                    : squareWave(worst.at("hz").get<double>(), squareSamples);
        EXPECT_NEAR(peakDbfs(*model, scaled(worstInput, polarity)), statedPeak, toleranceDb);

        double noisePeak = -200.0;
        for (const double p : polarities)
            noisePeak = std::max(noisePeak, peakDbfs(*model, scaled(noise, p)));
        EXPECT_NEAR(noisePeak, stated.at("noise_peak_dbfs").get<double>(), toleranceDb);

        for (size_t i = 0; i < squareHz.size(); i += thirdOctave)
            for (const double p : polarities)
                EXPECT_LE(peakDbfs(*model, scaled(squareWave(squareHz[i], squareSamples), p)),
                          statedPeak + toleranceDb)
                    << squareHz[i] << " Hz, polarity " << p;
    }
}

// The documented ceiling (-1 dBFS) for the inputs the report names: no
// profile's output passes it for the full-scale probe's sines and sweep. (The
// probe's guitar phrase is measured by the training tools, whose network
// RuntimeMatchesTrainingNetwork ties to this runtime.)
TEST(EmbeddedProfiles, ProbeTonesStayUnderTheCeiling)
{
    const auto documented = readHardInputs();
    const double ceilingDbfs = documented.at("ceiling_dbfs");
    const auto tones = probeTones(documented.at("probe_tones"));
    ASSERT_GT(tones.size(), 48000u);
    for (const char* name : kProfiles)
    {
        SCOPED_TRACE(name);
        const auto model = neural::create_dsp(readProfile(name), false);
        ASSERT_TRUE(model);
        EXPECT_LT(peakDbfs(*model, tones), ceilingDbfs);
    }
}
