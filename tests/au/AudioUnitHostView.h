#pragma once

// What a macOS Audio Unit (version 2) host is shown of the plug-in, derived here from
// the built processor and the build's plug-in settings without any Apple code: the
// channel configurations the host can use, the parameter identifiers and list order,
// the parameter information, the factory presets, latency and tail, and the saved
// class-info dictionary with its checks on restore. A stand-in for the host side of
// the Audio Unit client, so these answers are tested on every platform.

#include "src/PluginProcessor.h"

#include <map>
#include <vector>

namespace test::au
{
struct ChannelConfiguration
{
    int inputs, outputs;
    bool operator== (const ChannelConfiguration& o) const { return inputs == o.inputs && outputs == o.outputs; }
};

// Every standard channel set of 1 to 16 channels on each side, against the layout rule.
std::vector<ChannelConfiguration> supportedChannelConfigurations (juce::AudioProcessor&);

// The 31-multiplier string hash of a parameter ID, top bit cleared.
juce::uint32 parameterIdentifier (const juce::String& parameterID);

struct ParameterInfo
{
    juce::uint32 identifier;
    juce::String name, unitName;
    float minimum, maximum, defaultValue;
    enum class Unit
    {
        generic,
        boolean
    } unit;
    bool readable, writable, highResolution, valuesHaveStrings, nameIsString, canRamp, nonRealTime, meta;
};

// In the host's list order: identifiers ascending, then by version hint.
std::vector<ParameterInfo> parameterList (juce::AudioProcessor&);

struct FactoryPreset
{
    int number;
    juce::String name;
};
std::vector<FactoryPreset> factoryPresets (juce::AudioProcessor&);

double latencySeconds (juce::AudioProcessor&, double sampleRate);
double tailSeconds (juce::AudioProcessor&);

struct ComponentCodes
{
    juce::uint32 type, subtype, manufacturer;
};
ComponentCodes buildCodes();

using ClassInfo = std::map<juce::String, juce::var>;

// The dictionary a host stores in its project for one instance.
ClassInfo saveClassInfo (juce::AudioProcessor&, const ComponentCodes&);

// Applies a stored dictionary as the client does; false when it is rejected (then
// nothing is applied).
bool restoreClassInfo (juce::AudioProcessor&, const ComponentCodes&, ClassInfo);
} // namespace test::au
