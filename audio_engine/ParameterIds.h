#pragma once

// Identifiers of the fourteen host-automatable parameters, in creation order.
// The editor attaches to the same identifiers, so they live in one place.
namespace ParameterIds
{
inline constexpr const char* input = "input";
inline constexpr const char* pedalAProfile = "pedalAProfile";
inline constexpr const char* pedalAMix = "pedalAMix";
inline constexpr const char* pedalABypass = "pedalABypass";
inline constexpr const char* pedalBProfile = "pedalBProfile";
inline constexpr const char* pedalBMix = "pedalBMix";
inline constexpr const char* pedalBBypass = "pedalBBypass";
inline constexpr const char* gateThreshold = "gateThreshold";
inline constexpr const char* gateActive = "gateActive";
inline constexpr const char* tight = "tight";
inline constexpr const char* tone = "tone";
inline constexpr const char* mid = "mid";
inline constexpr const char* shape = "shape";
inline constexpr const char* output = "output";

inline constexpr int count = 14;

// All fourteen, in creation order.
inline constexpr const char* all[count] = {
    input,         pedalAProfile, pedalAMix, pedalABypass, pedalBProfile, pedalBMix, pedalBBypass,
    gateThreshold, gateActive,    tight,     tone,         mid,           shape,     output};
} // namespace ParameterIds
