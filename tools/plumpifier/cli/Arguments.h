#pragma once

#include "io/Failure.h"
#include "render/Settings.h"

#include <optional>
#include <string>
#include <vector>

namespace plumpifier::cli
{
// Arguments after the command name, consumed as they are recognised.
class Arguments
{
public:
    // Everything after "--" is a name, never an option.
    explicit Arguments (std::vector<std::string> args);

    // An option given more than once counts as given last: a flag twice is a flag, of
    // two contrary flags (--clip, --no-clip) the last one wins, of two values the last.
    bool takeFlag (const std::string& name);
    std::optional<bool> takeSwitch (const std::string& on, const std::string& off);
    std::optional<std::string> takeValue (const std::string& name);
    std::vector<std::string> takePositionals();
    bool empty() const { return remaining.empty(); }
    // Whether an option is among those not taken yet (before any "--").
    bool has (const std::string& name) const;
    // The argument after the first occurrence of an option not taken yet, if there is one.
    std::optional<std::string> following (const std::string& name) const;
    // The first argument not taken yet that starts with the prefix.
    std::optional<std::string> startingWith (const std::string& prefix) const;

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

double parseNumber (const std::string& option, const std::string& text);
int parseInteger (const std::string& option, const std::string& text, int lowest, int highest);
} // namespace plumpifier::cli
