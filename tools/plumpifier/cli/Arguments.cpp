#include "cli/Arguments.h"

#include "io/SafeFiles.h"
#include "platform/Platform.h"

#include "src/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace plumpifier::cli
{
Arguments::Arguments (std::vector<std::string> args)
{
    const auto separator = std::find (args.begin(), args.end(), "--");
    remaining.assign (args.begin(), separator);
    if (separator != args.end())
        names.assign (std::next (separator), args.end());
}

bool Arguments::has (const std::string& name) const
{
    return std::find (remaining.begin(), remaining.end(), name) != remaining.end();
}

std::optional<std::string> Arguments::following (const std::string& name) const
{
    const auto it = std::find (remaining.begin(), remaining.end(), name);
    if (it == remaining.end() || std::next (it) == remaining.end())
        return std::nullopt;
    return *std::next (it);
}

std::optional<std::string> Arguments::startingWith (const std::string& prefix) const
{
    for (const auto& arg : remaining)
        if (arg.rfind (prefix, 0) == 0)
            return arg;
    return std::nullopt;
}

bool Arguments::takeFlag (const std::string& name)
{
    return takeSwitch (name, {}).value_or (false);
}

std::optional<bool> Arguments::takeSwitch (const std::string& on, const std::string& off)
{
    // Every occurrence is taken; the last one given counts, as for options with values.
    std::optional<bool> state;
    for (auto it = remaining.begin(); it != remaining.end();)
    {
        if (*it == on || (! off.empty() && *it == off))
        {
            state = *it == on;
            it = remaining.erase (it);
        }
        else
        {
            ++it;
        }
    }
    return state;
}

std::optional<std::string> Arguments::takeValue (const std::string& name)
{
    std::optional<std::string> value;

    // The last occurrence wins, as with most command-line tools.
    for (auto it = remaining.begin(); it != remaining.end();)
    {
        if (*it == name)
        {
            if (std::next (it) == remaining.end())
                throw Failure ("option " + name + " needs a value", usageError);
            value = *std::next (it);
            it = remaining.erase (it, std::next (it, 2));
        }
        else if (it->rfind (name + "=", 0) == 0)
        {
            value = it->substr (name.size() + 1);
            it = remaining.erase (it);
        }
        else
        {
            ++it;
        }
    }
    return value;
}

std::vector<std::string> Arguments::takePositionals()
{
    std::vector<std::string> positionals, options;
    for (auto& arg : remaining)
        (arg.empty() || arg[0] != '-' || arg == "-" ? positionals : options).push_back (arg);
    positionals.insert (positionals.end(), names.begin(), names.end());
    names.clear();
    remaining = options;
    return positionals;
}

void Arguments::expectNothingElse() const
{
    if (! remaining.empty())
        throw Failure ("unknown option " + remaining.front() + " (see --help)", usageError);
}

double parseNumber (const std::string& option, const std::string& text)
{
    // Numbers are decimal: strtod would take "0x10" as sixteen, which nobody typing a
    // level or a percentage means.
    const auto digits = text.find_first_not_of ("+- \t");
    if (digits != std::string::npos && text.compare (digits, 1, "0") == 0 && digits + 1 < text.size() && (text[digits + 1] == 'x' || text[digits + 1] == 'X'))
        throw Failure (option + " takes a decimal number, not the hexadecimal '" + text + "'", usageError);
    size_t used = 0;
    double value = 0.0;
    try
    {
        value = std::stod (text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (used == 0 || used != text.size() || ! std::isfinite (value))
        throw Failure (option + " needs a number, not '" + text + "'", usageError);
    return value;
}

int parseInteger (const std::string& option, const std::string& text, int lowest, int highest)
{
    const double value = parseNumber (option, text);
    if (value != std::floor (value) || value < lowest || value > highest)
        throw Failure (option + " must be a whole number from " + std::to_string (lowest) + " to " + std::to_string (highest) + ", not '" + text + "'",
                       usageError);
    return static_cast<int> (value);
}

namespace
{
// The range and unit come from the plug-in's own parameter, so the tool accepts
// exactly the values the plug-in holds.
std::optional<float> takeRangedValue (Arguments& args, const juce::RangedAudioParameter& parameter)
{
    const auto option = "--" + parameter.getParameterID().toStdString();
    const auto text = args.takeValue (option);
    if (! text)
        return std::nullopt;

    const auto& range = parameter.getNormalisableRange();
    const auto label = parameter.getLabel();
    // "--output loud.wav": a level was expected, a file name was given.
    if (option == "--output" && juce::String (*text).containsAnyOf ("./\\")
        && juce::String (*text).containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        throw Failure ("--output sets the output level in dB, not the file; did you mean -o " + *text + "?", usageError);
    const double value = parseNumber (option, *text);
    if (value < range.start || value > range.end)
    {
        throw Failure (option + " " + *text + " is out of range: " + juce::String (range.start, 1).toStdString() + " to "
                           + juce::String (range.end, 1).toStdString() + (label.isEmpty() ? "" : " " + label.toStdString()),
                       usageError);
    }
    return static_cast<float> (value);
}
} // namespace

std::optional<std::string> takeOut (Arguments& args)
{
    auto out = args.takeValue ("--out");
    if (auto shortOut = args.takeValue ("-o"))
        out = shortOut;
    return out;
}

juce::File fileFromArgument (const std::string& path)
{
    return platform::resolvedPath (juce::String (path));
}

ParameterOptions takeParameterOptions (Arguments& args)
{
    const PlumpifierAudioProcessor plugin;
    auto take = [&] (const char* id) { return takeRangedValue (args, *plugin.apvts.getParameter (id)); };

    ParameterOptions options;
    options.input = take (ParameterIds::input);
    options.effect = take (ParameterIds::effect);
    options.curve = take (ParameterIds::curve);
    options.output = take (ParameterIds::output);

    // "--clip on" is how the plug-in's hosts and other tools spell it; here "on" would be
    // taken for an input file, and the error would be about something else.
    for (const std::string flag : { "--clip", "--no-clip" })
    {
        const auto given = args.startingWith (flag + "=");
        auto value = given ? given->substr (flag.size() + 1) : args.following (flag);
        const auto word = juce::String (value.value_or ("")).toLowerCase();
        if (given || juce::StringArray { "on", "off", "true", "false", "yes", "no", "1", "0" }.contains (word))
            throw Failure (flag + " takes no value: --clip turns the clip on, --no-clip turns it off (not " + (given ? *given : flag + " " + *value) + ")",
                           usageError);
    }
    options.clip = args.takeSwitch ("--clip", "--no-clip");

    if (const auto preset = args.takeValue ("--preset"))
        options.preset = fileFromArgument (*preset);
    return options;
}

std::string parameterOptionsHelp()
{
    // Ranges, units and defaults come from the parameters, as the checks above do.
    struct Line
    {
        const char* id;
        const char* value;
        const char* meaning;
    };
    const Line lines[] = { { ParameterIds::input, "DB", "input gain" },
                           { ParameterIds::effect, "PCT", "share of the shaped signal" },
                           { ParameterIds::curve, "C", "shape of the transfer curve" },
                           { ParameterIds::output, "DB", "output gain" } };
    const PlumpifierAudioProcessor plugin;
    std::string help;
    for (const auto& line : lines)
    {
        const auto& parameter = *plugin.apvts.getParameter (line.id);
        const auto& range = parameter.getNormalisableRange();
        const auto unit = parameter.getLabel().isEmpty() ? juce::String() : " " + parameter.getLabel();
        const auto usage = ("  --" + juce::String (line.id) + " " + line.value).paddedRight (' ', 18);
        help += (usage + line.meaning + ", " + juce::String (range.start) + " to " + juce::String (range.end) + unit + " (default "
                 + juce::String (range.convertFrom0to1 (parameter.getDefaultValue())) + ")\n")
                    .toStdString();
    }
    return help
        + "  --clip          limit the output to full scale; --no-clip turns it off (default off)\n"
          "  --preset FILE   start from a saved state; the options above override it\n";
}

} // namespace plumpifier::cli
