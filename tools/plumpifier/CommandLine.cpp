/*
 * Turns command-line text into checked values and moves them into the plug-in's parameters.
 * Arguments is a store that shrinks as options are taken from it, and whatever is left at the end
 * is an error. takeParameterOptions holds numbers against the plug-in's own ranges and yields a
 * ParameterOptions, which applyParameterOptions later sets on a processor. The describe and JSON
 * functions go the other way and read a processor's current settings. Bad input ends in a Failure,
 * with usageError as its code where the command line itself is at fault.
 */
#include "CommandLine.h"

#include "SafeFiles.h"

#include "src/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace plumpifier::cli
{
// Only the first "--" splits the list, and it is dropped; a second one counts as a name. With
// a.wav --force -- -b.wav, remaining holds a.wav and --force, and names holds -b.wav, which no
// take function can mistake for an option.
Arguments::Arguments (std::vector<std::string> args)
{
    const auto separator = std::find (args.begin(), args.end(), "--");
    remaining.assign (args.begin(), separator);
    if (separator != args.end())
        names.assign (std::next (separator), args.end());
}

// Removes the first match only, so a flag given twice leaves a copy behind that expectNothingElse
// then refuses.
bool Arguments::takeFlag (const std::string& name)
{
    for (auto it = remaining.begin(); it != remaining.end(); ++it)
        if (*it == name)
        {
            remaining.erase (it);
            return true;
        }
    return false;
}

std::optional<std::string> Arguments::takeValue (const std::string& name)
{
    std::optional<std::string> value;

    // The last occurrence wins, as with most command-line tools.
    for (auto it = remaining.begin(); it != remaining.end();)
    {
        if (*it == name)
        {
            // The next argument is taken whatever it looks like, so a negative number can follow
            // an option.
            if (std::next (it) == remaining.end())
                throw Failure ("option " + name + " needs a value", usageError);
            value = *std::next (it);
            it = remaining.erase (it, std::next (it, 2));
        }
        else if (it->rfind (name + "=", 0) == 0)
        {
            // The "=" in the prefix test keeps --out from claiming --output=3. Empty text after
            // the "=" still counts as a value given.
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
    // An empty argument and a lone "-" count as positionals. Options go back into remaining for
    // expectNothingElse, and names is emptied so that a second call cannot return it again.
    for (auto& arg : remaining)
        (arg.empty() || arg[0] != '-' || arg == "-" ? positionals : options).push_back (arg);
    positionals.insert (positionals.end(), names.begin(), names.end());
    names.clear();
    remaining = options;
    return positionals;
}

// Belongs after takePositionals: before that, remaining still holds positionals, and one of them
// could be reported as an unknown option.
void Arguments::expectNothingElse() const
{
    if (! remaining.empty())
        throw Failure ("unknown option " + remaining.front() + " (see --help)", usageError);
}

double parseNumber (const std::string& option, const std::string& text)
{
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
    // The whole text must be used: for 3dB, stod stops after 1 of 4 characters, so it is refused.
    // The isfinite test is needed because stod itself accepts inf and nan.
    if (used == 0 || used != text.size() || ! std::isfinite (value))
        throw Failure (option + " needs a number, not '" + text + "'", usageError);
    return value;
}

int parseInteger (const std::string& option, const std::string& text, int lowest, int highest)
{
    const double value = parseNumber (option, text);
    // Going through double lets 16.0 and 1e3 count as whole numbers. The bounds are ints and are
    // checked before the cast, so the cast cannot overflow.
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
    // getChildFile returns an absolute path as it is, so only relative ones are joined to the
    // working folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

ParameterOptions takeParameterOptions (Arguments& args)
{
    // This processor is built just to ask for its parameter ranges; the values taken here are not
    // applied to it.
    const PlumpifierAudioProcessor plugin;
    auto take = [&] (const char* id) { return takeRangedValue (args, *plugin.apvts.getParameter (id)); };

    ParameterOptions options;
    options.input = take (ParameterIds::input);
    options.effect = take (ParameterIds::effect);
    options.curve = take (ParameterIds::curve);
    options.output = take (ParameterIds::output);

    // Both flags are taken before they are compared. With neither given, clip stays empty, which
    // later leaves the preset's or default value alone.
    const bool clipOn = args.takeFlag ("--clip");
    const bool clipOff = args.takeFlag ("--no-clip");
    if (clipOn && clipOff)
        throw Failure ("--clip and --no-clip contradict each other", usageError);
    if (clipOn || clipOff)
        options.clip = clipOn;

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
        // getDefaultValue() is normalised to 0..1, so it is converted back to the parameter's own
        // units for display.
        help += (usage + line.meaning + ", " + juce::String (range.start) + " to " + juce::String (range.end) + unit + " (default "
                 + juce::String (range.convertFrom0to1 (parameter.getDefaultValue())) + ")\n")
                    .toStdString();
    }
    return help
        + "  --clip          limit the output to full scale; --no-clip turns it off (default off)\n"
          "  --preset FILE   start from a saved state; the options above override it\n";
}

namespace
{
// Shared by describeSettings and settingsAsJson, so both cover the same settings in the same
// order.
const char* const settingIds[] = { ParameterIds::input, ParameterIds::effect, ParameterIds::curve, ParameterIds::clip, ParameterIds::output };
}

juce::String describeSettings (PlumpifierAudioProcessor& processor, const char* separator)
{
    juce::StringArray parts;
    for (const char* id : settingIds)
    {
        auto* param = processor.apvts.getParameter (id);
        const auto unit = param->getLabel();
        parts.add (juce::String (id) + " " + param->getText (param->getValue(), 0).toLowerCase() + (unit.isEmpty() ? "" : " " + unit));
    }
    return parts.joinIntoString (separator);
}

juce::var settingsAsJson (PlumpifierAudioProcessor& processor)
{
    auto* o = new juce::DynamicObject();
    for (const char* id : settingIds)
    {
        const float value = processor.apvts.getRawParameterValue (id)->load();
        // Values sit on a 0.1 grid; the float's own digits would only be noise.
        const double onGrid = std::round (static_cast<double> (value) * 10.0) / 10.0;
        // A value such as -0.04 rounds to -0.0, which the comparison with zero turns into a plain
        // 0.0.
        o->setProperty (id, juce::String (id) == ParameterIds::clip ? juce::var (value >= 0.5f) : juce::var (onGrid == 0.0 ? 0.0 : onGrid));
    }
    return juce::var (o);
}

std::string toolVersion()
{
    return "plumpifier " JucePlugin_VersionString;
}

juce::MemoryBlock readPreset (const juce::File& file)
{
    // The plug-in refuses states above 4 MiB; a preset is a few hundred bytes.
    const auto blob = readSmallFile (file, 4 * 1024 * 1024, "preset");
    if (PlumpifierAudioProcessor::parseState (blob.getData(), static_cast<int> (blob.getSize())) == nullptr)
        throw Failure (pathOf (file) + " is not a Plumpifier preset");
    return blob;
}

void applyParameterOptions (PlumpifierAudioProcessor& processor, const ParameterOptions& options)
{
    // The preset goes first so that options given beside it override it. readPreset throws before
    // the processor is touched; setStateInformation returns nothing, so it could not report a bad
    // state itself.
    if (options.preset)
    {
        const auto blob = readPreset (*options.preset);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    auto set = [&processor] (const char* id, std::optional<float> value) {
        if (! value)
            return;
        auto* param = processor.apvts.getParameter (id);
        // setValueNotifyingHost expects 0..1 while the options hold real units, hence the
        // conversion. An option not given has already returned, keeping what the preset or default
        // set.
        param->setValueNotifyingHost (param->convertTo0to1 (*value));
    };
    set (ParameterIds::input, options.input);
    set (ParameterIds::effect, options.effect);
    set (ParameterIds::curve, options.curve);
    set (ParameterIds::output, options.output);
    if (options.clip)
        set (ParameterIds::clip, *options.clip ? 1.0f : 0.0f);
}
} // namespace plumpifier::cli
