#pragma once

#include "render/Loudness.h"

#include <juce_core/juce_core.h>

#include <string>

// Measuring a file as it is, with the meter the render reports with.
namespace plumpifier::cli
{
struct Measurement
{
    juce::File input;
    std::string inputName, inputFormat;
    int channels = 0;
    ChannelLayout layout;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    LoudnessReport figures;
};

// Reads the whole file (decoded as the render decodes it) through the meter.
Measurement measureFile (const juce::File& input, const std::string& inputName);

juce::String describe (const Measurement& measurement);
juce::var toJson (const Measurement& measurement);
// One report's figures, as the render's report gives them before and after.
juce::var figuresToJson (const LoudnessReport& report);
} // namespace plumpifier::cli
