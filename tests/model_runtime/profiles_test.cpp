// Every embedded profile must play in the C++ runtime exactly as the network
// it was trained as: the training tool stores, per profile, the output its
// own (double precision) implementation computes for a fixed input. A
// mismatch means the weight order or the layer arithmetic of the runtime and
// the trainer disagree, which would silently ship twenty wrong voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
