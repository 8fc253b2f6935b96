#pragma once

#include "CommandLine.h"
#include "Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace cli
{
struct RenderSettings
{
    ParameterOptions parameters;
    int blockSize = 512;
    std::optional<int> bits; // default by the output format: 32-bit float WAV, 24-bit AIFF and FLAC
    bool force = false;
};

struct RenderResult
{
    juce::File input, output;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    int bits = 0;
    bool floatingPoint = false;
    juce::int64 clippedSamples = 0; // samples beyond full scale that an integer format had to clip
    LoudnessReport before, after;
};

// Fails with a clear message before anything is written if the output cannot be
// made: an unknown extension or a bit depth the format cannot hold.
void checkOutputFormat (const juce::File& output, std::optional<int> bits);

// Renders one file through a fresh processor, driven exactly as a host drives it.
// The output is written under a temporary name and moved into place only when
// complete, so a failed render never leaves a half file under the real name.
RenderResult renderFile (const juce::File& input, const juce::File& output, const RenderSettings& settings,
                         const std::function<void (double)>& progress = {});

juce::String describe (const RenderResult& result);
juce::var toJson (const RenderResult& result);
} // namespace cli
