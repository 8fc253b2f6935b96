#pragma once

#include "CommandLine.h"
#include "Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

// The render command in its stages: parse the arguments, plan the outputs, check
// everything that can be checked before a byte is written, render, report.
namespace cli
{
struct RenderSettings
{
    ParameterOptions parameters;
    int blockSize = 512;
    std::optional<int> bits; // default by the output format: 32-bit float WAV, 24-bit AIFF and FLAC
    bool force = false;
};

struct RenderJob
{
    juce::File input, output;
};

struct RenderPlan
{
    RenderSettings settings;
    std::vector<RenderJob> jobs;
    std::optional<juce::File> folderToCreate; // made only once every check has passed
    bool json = false;
};

struct RenderResult
{
    juce::File input, output;
    std::string inputFormat;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    std::optional<juce::int64> promisedFrames; // the input's header promised more than the file held
    int bits = 0;
    bool floatingPoint = false;
    juce::int64 clippedSamples = 0; // samples beyond full scale that an integer format had to clip
    LoudnessReport before, after;
};

// Parse: options and names, nothing touched on disk. Plan: one output per input; a
// trailing "/" (or an existing folder, or several inputs and a name without extension)
// makes OUT a folder.
RenderPlan parseRenderArguments (Arguments& args);
std::vector<RenderJob> planOutputs (const std::vector<juce::File>& inputs, const std::string& out, std::optional<juce::File>& folderToCreate);

// Check: every input readable and renderable, every output writable in its format,
// no output that is an input or another output, nothing overwritten without --force.
void checkRenderPlan (const RenderPlan& plan);

// Render: one file through a fresh processor, driven exactly as a host drives it. The
// output is complete or absent: written under a hidden temporary name, synced, read
// back, and only then moved into place.
RenderResult renderFile (const RenderJob& job, const RenderSettings& settings, const std::function<void (double)>& progress = {});

// Report.
juce::String describe (const RenderResult& result);
juce::var toJson (const RenderResult& result);
std::vector<std::string> warningsFor (const RenderResult& result);

// Exposed for the option checks of other commands and the benchmarks.
void checkOutputFormat (const juce::File& output, std::optional<int> bits);
} // namespace cli
