#pragma once

#include "io/Failure.h"

#include "src/PluginProcessor.h"
#include "src/engine/Parameters.h"

#include <array>
#include <optional>
#include <string>

// The plug-in's settings as the tool sets and reports them.
namespace plumpifier::cli
{
// One option per parameter of the engine's table, by its index there, each optional:
// only what is given is applied. A switch holds 1 for on, 0 for off.
struct ParameterOptions
{
    std::array<std::optional<float>, engine::numParameters> values;
    std::optional<juce::File> preset;
};

// Applies a preset (checked first: a bad one is an error, not silently ignored),
// then the given options, to a processor the way a host sets parameters.
void applyParameterOptions (PlumpifierAudioProcessor& processor, const ParameterOptions& options);

// The settings a processor holds, as text ("input 3.0 dB, effect 80.0 %, ...") and as a
// JSON object of plain values.
juce::String describeSettings (PlumpifierAudioProcessor& processor, const char* separator = ", ");
juce::var settingsAsJson (PlumpifierAudioProcessor& processor);

// "plumpifier 1.0.0"
std::string toolVersion();

// Reads a saved state (a regular file of at most the size the plug-in accepts) and
// fails unless it is one of ours.
juce::MemoryBlock readPreset (const juce::File& file);
} // namespace plumpifier::cli
