/*
 * Builds the fourteen host-visible parameters that the processor's value-tree state owns, and maps
 * pedal profile indices to their names and resource files. Three small factories give every
 * parameter the same version hint of 1, and the layout function pushes them in a fixed order. The
 * audio thread reads the current values through parameterValue, which falls back to the stored
 * default whenever a value is not finite. Choice parameters store a float index, which
 * profileIndexFromValue rounds back to an integer before getProfileResourceName turns it into a
 * file name.
 */
#include "ThornvelleAudioProcessor.h"

#include <cmath>

namespace
{
// Adding an id to ParameterIds without adding its parameter below, or the other way round, stops
// the build here.
static_assert(ParameterIds::count == 14, "the layout below creates fourteen parameters");

std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, const char* name, float start,
                                                     float end, float step, float skew,
                                                     float defaultValue,
                                                     const char* label = nullptr)
{
    auto attributes = juce::AudioParameterFloatAttributes();
    // Unlabelled parameters keep the default attributes; only the ones given a unit string get
    // withLabel.
    if (label != nullptr)
        attributes = attributes.withLabel(label);
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, step, skew),
        defaultValue, attributes);
}

// The choices are the profile names, so the stored index is a position in getProfileNames.
std::unique_ptr<juce::AudioParameterChoice> makeProfileChoice(const char* id, const char* name,
                                                              int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID{id, 1}, name, ThornvelleAudioProcessor::getProfileNames(), defaultIndex);
}

std::unique_ptr<juce::AudioParameterBool> makeBool(const char* id, const char* name,
                                                   bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool>(juce::ParameterID{id, 1}, name, defaultValue);
}

// Puts a Q of 1.0 at the middle of the knob (the framework's skew-for-centre
// rule, in single precision).
float shapeSkew()
{
    // (1 - 0.35) / (4 - 0.35) is about 0.178, and log 0.5 / log 0.178 gives a skew of about 0.40.
    return std::log(0.5f) / std::log((1.0f - 0.35f) / (4.0f - 0.35f));
}
} // namespace

// Order matters: choice parameters store positions in this list. Default 0 is BOOST and default 9
// is GREEN.
juce::StringArray ThornvelleAudioProcessor::getProfileNames()
{
    return {"BOOST", "CLSSC", "DRIVE", "DUEL", "FATTY", "FULL", "GLASS", "GNAR",  "GRAY", "GREEN",
            "HAMRD", "KENT",  "LINE",  "LOVE", "MOD",   "PREC", "PUSH",  "SCREM", "SING", "SPARK"};
}

juce::String ThornvelleAudioProcessor::getProfileResourceName(int profileIndex)
{
    const auto names = getProfileNames();
    // Any index outside 0 to 19 yields an empty name. For example, 3 gives "DUEL.json".
    if (!juce::isPositiveAndBelow(profileIndex, names.size()))
        return {};
    return names[profileIndex] + ".json";
}

juce::AudioProcessorValueTreeState::ParameterLayout
ThornvelleAudioProcessor::createParameterLayout()
{
    namespace id = ParameterIds;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back(makeFloat(id::input, "Input", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f));
    parameters.push_back(makeProfileChoice(id::pedalAProfile, "Pedal A", 0));
    parameters.push_back(makeFloat(id::pedalAMix, "A Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f));
    parameters.push_back(makeBool(id::pedalABypass, "A Bypass", false));
    // Pedal B starts on GREEN and, as the next lines show, bypassed, while pedal A starts active.
    parameters.push_back(makeProfileChoice(id::pedalBProfile, "Pedal B", 9));
    parameters.push_back(makeFloat(id::pedalBMix, "B Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f));
    parameters.push_back(makeBool(id::pedalBBypass, "B Bypass", true));
    parameters.push_back(
        makeFloat(id::gateThreshold, "Gate Thresh", -100.0f, 0.0f, 0.01f, 1.0f, -70.0f));
    parameters.push_back(makeBool(id::gateActive, "Gate On", true));
    parameters.push_back(makeFloat(id::tight, "Tight", 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f));
    parameters.push_back(makeFloat(id::tone, "Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"));
    parameters.push_back(makeFloat(id::mid, "Mid", -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"));
    // Its default of 1.0 is the value shapeSkew places at the knob's centre.
    parameters.push_back(
        makeFloat(id::shape, "Shape", 0.35f, 4.0f, 0.001f, shapeSkew(), 1.0f, "Q"));
    parameters.push_back(makeFloat(id::output, "Output", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f));
    // The layout takes the parameters from the vector's range.
    return {parameters.begin(), parameters.end()};
}

float ThornvelleAudioProcessor::parameterValue(Parameter parameter) const noexcept
{
    // Each read is a relaxed atomic load, so it orders nothing relative to other parameters; every
    // call reads each value on its own.
    const float value = rawParameters[(size_t)parameter]->load(std::memory_order_relaxed);
    // A NaN or infinite raw value returns that parameter's default instead of reaching the DSP.
    return std::isfinite(value) ? value : parameterDefaults[(size_t)parameter];
}

int ThornvelleAudioProcessor::profileIndexFromValue(float value) noexcept
{
    // Adding 0.5 before truncation rounds a non-negative index to the nearest integer, so 8.6
    // becomes 9 and 8.4 becomes 8.
    return (int)(value + 0.5f);
}
