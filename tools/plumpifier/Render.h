#pragma once

#include "CommandLine.h"
#include "Loudness.h"
#include "Quantiser.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

// The render command in its stages: parse the arguments, plan the outputs, check
// everything that can be checked before a byte is written, render, report.
namespace plumpifier::cli
{
struct RenderSettings
{
    ParameterOptions parameters;
    int blockSize = 512;
    std::optional<int> bits;      // default by the output format: 32-bit float WAV, 24-bit AIFF and FLAC
    Dither dither = Dither::tpdf; // integer outputs only; floats are written as they are
    bool force = false;

    // The output level chosen for a loudness: a target, or the input's own loudness.
    std::optional<double> targetLufs, ceilingDbtp;
    bool matchLoudness = false;
};

extern const char* const standardInputName;

struct RenderJob
{
    juce::File input, output;
    std::string inputName;         // in messages and reports: the path, or "standard input"
    bool toStandardOutput = false; // output is "-": WAV on standard output
};

struct RenderPlan
{
    RenderSettings settings;
    std::vector<RenderJob> jobs;
    std::optional<juce::File> folderToCreate; // made only once every check has passed
    bool json = false, jsonLines = false, quiet = false;
    int threads = 0; // 0: one per core
    bool readsStandardInput = false;
};

// The output level a loudness target led to.
struct LevelChoice
{
    float output = 0.0f; // on the parameter's own grid
    double targetLufs = 0.0;
    std::optional<double> ceilingDbtp;
};

struct RenderResult
{
    juce::File input, output; // output is empty for standard output
    std::string inputName;    // the path, or "standard input"
    std::string inputFormat;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    std::optional<juce::int64> promisedFrames; // the input's header promised more than the file held
    int bits = 0;
    bool floatingPoint = false;
    Dither dither = Dither::none;          // what the integer output was written with (none for float)
    juce::int64 clippedSamples = 0;        // samples beyond full scale that an integer format had to clip
    juce::int64 samplesAboveFullScale = 0; // in the processed output, whatever the format
    LoudnessReport before, after;
    juce::String settingsText;
    juce::var settings;
    std::optional<LevelChoice> level;
};

// Parse: options and names, nothing touched on disk. Plan: one output per input; a
// trailing "/" (or an existing folder, or several inputs and a name without extension)
// makes OUT a folder.
RenderPlan parseRenderArguments (Arguments& args);
std::vector<RenderJob> planOutputs (const std::vector<juce::File>& inputs, const std::string& out, std::optional<juce::File>& folderToCreate);

// The output level, on its parameter's grid, whose render comes closest to the target
// loudness with its true peak at or below the ceiling (the ceiling wins). Measured on the
// decoded input held in memory: one pass where the level scales the result exactly (clip
// off), a bisection over the grid otherwise. Fails, naming the input, if the target is
// out of reach.
LevelChoice chooseOutputLevel (const RenderJob& job, const RenderSettings& settings);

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
juce::var failureToJson (const RenderJob& job, const std::string& error);
std::vector<std::string> warningsFor (const RenderResult& result);

// Exposed for the option checks of other commands and the benchmarks.
void checkOutputFormat (const juce::File& output, std::optional<int> bits);
} // namespace plumpifier::cli
