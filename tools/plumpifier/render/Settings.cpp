/*
 * Moves settings between the command line and a plug-in processor: a preset and single options go
 * in, text or JSON comes out. Everything goes through the processor's parameter tree, so a report
 * shows what the processor holds, not what was asked for. Both reports walk one id table, which
 * fixes the order of the text.
 */
#include "render/Settings.h"

#include "io/SafeFiles.h"

#include "src/ParameterIds.h"

#include <cmath>

namespace plumpifier::cli
{
namespace
{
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
    // Reference counted: the var returned below takes ownership.
    auto* o = new juce::DynamicObject();
    for (const char* id : settingIds)
    {
        const float value = processor.apvts.getRawParameterValue (id)->load();
        // Values sit on a 0.1 grid; the float's own digits would only be noise.
        const double onGrid = std::round (static_cast<double> (value) * 10.0) / 10.0;
        // The zero test also drops a negative sign: -0.04 rounds to -0.0, which equals 0.0 and is
        // written as plain 0.0.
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
    // The preset goes first because it would otherwise overwrite the single options.
    if (options.preset)
    {
        const auto blob = readPreset (*options.preset);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    auto set = [&processor] (const char* id, std::optional<float> value) {
        if (! value)
            return;
        // Options are in the parameter's own units, but the setter takes the normalised 0 to 1
        // range.
        auto* param = processor.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (*value));
    };
    set (ParameterIds::input, options.input);
    set (ParameterIds::effect, options.effect);
    set (ParameterIds::curve, options.curve);
    set (ParameterIds::output, options.output);
    // Tests presence, not value, so an explicit false still switches clip off.
    if (options.clip)
        set (ParameterIds::clip, *options.clip ? 1.0f : 0.0f);
}
} // namespace plumpifier::cli
