/*
 * Turns the command line into values by using it up: each take function erases the words it
 * recognises from one shared list, so whatever is left at the end is an error. Options with values
 * and switches have to be taken before the positionals, because a word is sorted there only by its
 * leading dash and an untaken option's value would pass for an input. The check for leftovers
 * comes last. Parameter options and their help are both produced by walking the engine's table, so
 * a new table entry shows up in both. Bad input throws a Failure marked usageError.
 */
#include "cli/Arguments.h"

#include "io/SafeFiles.h"
#include "platform/Platform.h"

#include "src/engine/Parameters.h"

#include <algorithm>
#include <cmath>

namespace plumpifier::cli
{
// Splits at the first "--", which itself is dropped; a second one is kept as a plain name. For
// example, "-o a.wav -- -b.wav" leaves "-o" and "a.wav" to be parsed and sets "-b.wav" aside, out
// of reach of every option lookup.
Arguments::Arguments (std::vector<std::string> args)
{
    const auto separator = std::find (args.begin(), args.end(), "--");
    remaining.assign (args.begin(), separator);
    if (separator != args.end())
        names.assign (std::next (separator), args.end());
}

// Looks without taking, so the word must still be taken elsewhere or expectNothingElse will reject
// it. The match is exact: "--out=x" is not found as "--out".
bool Arguments::has (const std::string& name) const
{
    return std::find (remaining.begin(), remaining.end(), name) != remaining.end();
}

// Peeks at the word after the first occurrence, whatever it is, even another option. Nothing is
// returned when the name is absent or is the last word.
std::optional<std::string> Arguments::following (const std::string& name) const
{
    const auto it = std::find (remaining.begin(), remaining.end(), name);
    if (it == remaining.end() || std::next (it) == remaining.end())
        return std::nullopt;
    return *std::next (it);
}

// Returns the whole argument, prefix included, and leaves it in the list.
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
        // The test for an empty off name matters for takeFlag, which passes none: without it an
        // empty argument would be taken as the off switch.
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

// Accepts both "--name value" and "--name=value". The following word is taken even if it starts
// with a dash, so negative numbers such as "--output -6" work.
std::optional<std::string> Arguments::takeValue (const std::string& name)
{
    std::optional<std::string> value;

    // The last occurrence wins, as with most command-line tools.
    for (auto it = remaining.begin(); it != remaining.end();)
    {
        if (*it == name)
        {
            // Throws even if an earlier occurrence already gave a value. It also guarantees the
            // two elements that the erase below removes.
            if (std::next (it) == remaining.end())
                throw Failure ("option " + name + " needs a value", usageError);
            value = *std::next (it);
            it = remaining.erase (it, std::next (it, 2));
        }
        else if (it->rfind (name + "=", 0) == 0)
        {
            // "--name=" with nothing after it gives an empty string, which is not the same as the
            // option being absent.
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

// A lone "-" and an empty argument count as positionals. Names from after "--" are appended last,
// with or without a dash, and cleared so that a second call does not return them again.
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
    // Signs and blanks are skipped first, so "-0x10" is caught as well; a plain "0" passes because
    // a character must follow it.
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
        // Reached both for text that is no number and for one too large for a double; zero sends
        // both to the error below.
        used = 0;
    }
    // Comparing lengths rejects trailing text: "3dB" uses 1 of 3 characters. stod accepts "inf"
    // and "nan", so finiteness is checked separately.
    if (used == 0 || used != text.size() || ! std::isfinite (value))
        throw Failure (option + " needs a number, not '" + text + "'", usageError);
    return value;
}

int parseInteger (const std::string& option, const std::string& text, int lowest, int highest)
{
    const double value = parseNumber (option, text);
    // The range is checked before the cast, since converting a double that does not fit an int is
    // undefined. "2.0" and "1e2" count as whole numbers.
    if (value != std::floor (value) || value < lowest || value > highest)
        throw Failure (option + " must be a whole number from " + std::to_string (lowest) + " to " + std::to_string (highest) + ", not '" + text + "'",
                       usageError);
    return static_cast<int> (value);
}

namespace
{
using engine::ParameterInfo;
using engine::ParameterKind;

// The range and unit come from the engine's table, which the plug-in's parameters are
// made from, so the tool accepts exactly the values the plug-in holds.
std::optional<float> takeRangedValue (Arguments& args, const ParameterInfo& parameter)
{
    const auto option = "--" + std::string (parameter.id);
    const auto text = args.takeValue (option);
    if (! text)
        return std::nullopt;

    const juce::String label (parameter.unit);
    // "--output loud.wav": a level was expected, a file name was given.
    if (option == "--output" && juce::String (*text).containsAnyOf ("./\\")
        && juce::String (*text).containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        throw Failure ("--output sets the output level in dB, not the file; did you mean -o " + *text + "?", usageError);
    // A value like "-3.5" gets here because it has a dot but no letter; "loud" has no dot or slash
    // and fails here as a number. Both ends of the range are allowed.
    const double value = parseNumber (option, *text);
    if (value < parameter.minimum || value > parameter.maximum)
    {
        throw Failure (option + " " + *text + " is out of range: " + juce::String (parameter.minimum, 1).toStdString() + " to "
                           + juce::String (parameter.maximum, 1).toStdString() + (label.isEmpty() ? "" : " " + label.toStdString()),
                       usageError);
    }
    return static_cast<float> (value);
}

// A switch is --ID to turn it on and --no-ID to turn it off.
std::optional<float> takeToggle (Arguments& args, const ParameterInfo& parameter)
{
    const auto on = "--" + std::string (parameter.id), off = "--no-" + std::string (parameter.id);
    // "--clip on" is how the plug-in's hosts and other tools spell it; here "on" would be
    // taken for an input file, and the error would be about something else.
    for (const auto& flag : { on, off })
    {
        // This must run before takeSwitch, which erases the flag and with it the link to the next
        // word. Any "--clip=..." is refused, but a separate word only if it is in the list below,
        // so "--clip song.wav" still leaves the file as an input.
        const auto given = args.startingWith (flag + "=");
        auto value = given ? given->substr (flag.size() + 1) : args.following (flag);
        const auto word = juce::String (value.value_or ("")).toLowerCase();
        if (given || juce::StringArray { "on", "off", "true", "false", "yes", "no", "1", "0" }.contains (word))
            throw Failure (flag + " takes no value: " + on + " turns the " + juce::String (parameter.name).toLowerCase().toStdString() + " on, " + off
                               + " turns it off (not " + (given ? *given : flag + " " + *value) + ")",
                           usageError);
    }
    // Neither form given yields no value, which keeps "not mentioned" apart from "turned off".
    const auto state = args.takeSwitch (on, off);
    if (! state)
        return std::nullopt;
    return *state ? 1.0f : 0.0f;
}

// The value's name in the help: the unit's, or the parameter's initial where it has none.
std::string valueName (const ParameterInfo& parameter)
{
    const juce::String unit (parameter.unit);
    if (unit == "%")
        return "PCT";
    // A unit of "dB" is shown as "DB".
    return (unit.isEmpty() ? juce::String (parameter.id).substring (0, 1) : unit).toUpperCase().toStdString();
}

// The options with values first, then the switches, each in the table's order.
template <typename Each>
void forEachOption (Each&& each)
{
    // The index passed on is the position in the table, not the order of the visit, so callers can
    // store results by it.
    for (const auto kind : { ParameterKind::continuous, ParameterKind::toggle })
        for (size_t i = 0; i < engine::parameters.size(); ++i)
            if (engine::parameters[i].kind == kind)
                each (i, engine::parameters[i]);
}
} // namespace

std::optional<std::string> takeOut (Arguments& args)
{
    // Both spellings are taken even when only one counts, so neither is left over as unknown. "-o"
    // wins wherever it stands: "-o b --out a" gives b.
    auto out = args.takeValue ("--out");
    if (auto shortOut = args.takeValue ("-o"))
        out = shortOut;
    return out;
}

juce::File fileFromArgument (const std::string& path)
{
    return platform::resolvedPath (juce::String (path));
}

// With several bad options, the one reported is the first in forEachOption's order, not the first
// typed.
ParameterOptions takeParameterOptions (Arguments& args)
{
    ParameterOptions options;
    forEachOption ([&] (size_t i, const ParameterInfo& parameter) {
        options.values[i] = parameter.kind == ParameterKind::toggle ? takeToggle (args, parameter) : takeRangedValue (args, parameter);
    });

    if (const auto preset = args.takeValue ("--preset"))
        options.preset = fileFromArgument (*preset);
    return options;
}

std::string parameterOptionsHelp()
{
    // Ranges, units and defaults come from the table, as the checks above do.
    std::string help;
    forEachOption ([&] (size_t, const ParameterInfo& parameter) {
        const auto option = "  --" + juce::String (parameter.id);
        if (parameter.kind == ParameterKind::toggle)
        {
            // The left column is 18 characters wide and padding never shortens, so the option text
            // must stay below that to keep a gap before the description.
            help += (option.paddedRight (' ', 18) + parameter.description + "; --no-" + parameter.id + " turns it off (default "
                     + (parameter.defaultValue >= 0.5f ? "on" : "off") + ")\n")
                        .toStdString();
            return;
        }
        const auto unit = juce::String (parameter.unit).isEmpty() ? juce::String() : " " + juce::String (parameter.unit);
        // With the unit "dB", "  --output DB" is 13 characters and gets 5 spaces.
        help += ((option + " " + valueName (parameter)).paddedRight (' ', 18) + parameter.description + ", " + juce::String (parameter.minimum) + " to "
                 + juce::String (parameter.maximum) + unit + " (default " + juce::String (parameter.defaultValue) + ")\n")
                    .toStdString();
    });
    return help + "  --preset FILE   start from a saved state; the options above override it\n";
}

} // namespace plumpifier::cli
