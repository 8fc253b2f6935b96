#pragma once

#include "src/PluginProcessor.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumpifier::cli
{
// A failure reported to the user as one line, with the exit code to leave with.
struct Failure : std::runtime_error
{
    Failure (const std::string& message, int exitCode = 1) : std::runtime_error (message), code (exitCode) {}
    int code;
};

inline constexpr int usageError = 2;

// The five parameter options, each optional: only what is given is applied.
struct ParameterOptions
{
    std::optional<float> input, effect, curve, output;
    std::optional<bool> clip;
    std::optional<juce::File> preset;
};

// Arguments after the command name, consumed as they are recognised.
class Arguments
{
public:
    // Everything after "--" is a name, never an option.
    explicit Arguments (std::vector<std::string> args);

    bool takeFlag (const std::string& name);
    std::optional<std::string> takeValue (const std::string& name);
    std::vector<std::string> takePositionals();
    bool empty() const { return remaining.empty(); }

    // Fails on anything left that no option claimed.
    void expectNothingElse() const;

private:
    std::vector<std::string> remaining, names;
};

ParameterOptions takeParameterOptions (Arguments& args);

// -o / --out, the last one given.
std::optional<std::string> takeOut (Arguments& args);

// A path as given on the command line, relative to the working folder.
juce::File fileFromArgument (const std::string& path);
std::string parameterOptionsHelp();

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

double parseNumber (const std::string& option, const std::string& text);
int parseInteger (const std::string& option, const std::string& text, int lowest, int highest);
} // namespace plumpifier::cli
