#include "CommandLine.h"

#include "src/ParameterIds.h"

#include <cmath>

namespace cli
{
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
    bool onlyPositionals = false;

    for (auto& arg : remaining)
    {
        if (! onlyPositionals && arg == "--")
            onlyPositionals = true;
        else if (onlyPositionals || arg.empty() || arg[0] != '-' || arg == "-")
            positionals.push_back (arg);
        else
            options.push_back (arg);
    }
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
        throw Failure (option + " must be a whole number from " + std::to_string (lowest) + " to " + std::to_string (highest)
                           + ", not '" + text + "'",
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

ParameterOptions takeParameterOptions (Arguments& args)
{
    const PlumpifierAudioProcessor plugin;
    auto take = [&] (const char* id) { return takeRangedValue (args, *plugin.apvts.getParameter (id)); };

    ParameterOptions options;
    options.input = take (ParameterIds::input);
    options.effect = take (ParameterIds::effect);
    options.curve = take (ParameterIds::curve);
    options.output = take (ParameterIds::output);

    const bool clipOn = args.takeFlag ("--clip");
    const bool clipOff = args.takeFlag ("--no-clip");
    if (clipOn && clipOff)
        throw Failure ("--clip and --no-clip contradict each other", usageError);
    if (clipOn || clipOff)
        options.clip = clipOn;

    if (const auto preset = args.takeValue ("--preset"))
        options.preset = juce::File::getCurrentWorkingDirectory().getChildFile (*preset);
    return options;
}

const char* parameterOptionsHelp()
{
    return "  --input DB      input gain, -24 to 24 dB (default 0)\n"
           "  --effect PCT    share of the shaped signal, 0 to 100 % (default 50)\n"
           "  --curve C       shape of the transfer curve, -50 to 50 (default 0)\n"
           "  --output DB     output gain, -24 to 24 dB (default 0)\n"
           "  --clip          limit the output to full scale; --no-clip turns it off (default off)\n"
           "  --preset FILE   start from a saved state; the options above override it\n";
}

juce::MemoryBlock readPreset (const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure ("preset " + file.getFullPathName().toStdString() + " does not exist");

    juce::MemoryBlock blob;
    if (! file.loadFileAsData (blob))
        throw Failure ("cannot read preset " + file.getFullPathName().toStdString());

    if (PlumpifierAudioProcessor::parseState (blob.getData(), static_cast<int> (blob.getSize())) == nullptr)
        throw Failure (file.getFullPathName().toStdString() + " is not a Plumpifier preset");
    return blob;
}

void applyParameterOptions (PlumpifierAudioProcessor& processor, const ParameterOptions& options)
{
    if (options.preset)
    {
        const auto blob = readPreset (*options.preset);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    auto set = [&processor] (const char* id, std::optional<float> value)
    {
        if (! value)
            return;
        auto* param = processor.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (*value));
    };
    set (ParameterIds::input, options.input);
    set (ParameterIds::effect, options.effect);
    set (ParameterIds::curve, options.curve);
    set (ParameterIds::output, options.output);
    if (options.clip)
        set (ParameterIds::clip, *options.clip ? 1.0f : 0.0f);
}
} // namespace cli
