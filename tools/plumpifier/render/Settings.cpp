/*
 * Carries settings between the engine's parameter table and a processor, in both directions.
 * Reading and writing both walk engine::parameters, so every id in it must exist in the
 * processor's apvts. The preset replaces the state first and single options go on top, so an
 * option wins over the preset's value.
 */
#include "render/Settings.h"

#include "io/SafeFiles.h"

#include <cmath>

namespace plumpifier::cli
{
juce::String describeSettings (PlumpifierAudioProcessor& processor, const char* separator)
{
    juce::StringArray parts;
    for (const auto& parameter : engine::parameters)
    {
        const char* id = parameter.id;
        auto* param = processor.apvts.getParameter (id);
        const auto unit = param->getLabel();
        // getValue and getText both work on the normalised 0 to 1 value; the parameter turns it
        // into its own units.
        parts.add (juce::String (id) + " " + param->getText (param->getValue(), 0).toLowerCase() + (unit.isEmpty() ? "" : " " + unit));
    }
    return parts.joinIntoString (separator);
}

juce::var settingsAsJson (PlumpifierAudioProcessor& processor)
{
    auto* o = new juce::DynamicObject();
    for (const auto& parameter : engine::parameters)
    {
        const char* id = parameter.id;
        // Unlike getValue, this is already in the parameter's own units.
        const float value = processor.apvts.getRawParameterValue (id)->load();
        // Values sit on their step's grid (tenths, or whole steps); the float's own digits
        // would only be noise.
        const double perUnit = std::round (1.0 / static_cast<double> (parameter.step));
        // With a step of 0.1, perUnit is 10, so a float held as 3.0999999 becomes 31 and then 3.1.
        const double onGrid = std::round (static_cast<double> (value) * perUnit) / perUnit;
        // Rounding -0.04 to tenths gives negative zero, which compares equal to 0.0 and is
        // replaced so that no "-0.0" is written.
        o->setProperty (id, parameter.kind == engine::ParameterKind::toggle ? juce::var (value >= 0.5f) : juce::var (onGrid == 0.0 ? 0.0 : onGrid));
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
    if (options.preset)
    {
        const auto blob = readPreset (*options.preset);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    auto set = [&processor] (const char* id, std::optional<float> value) {
        if (! value)
            return;
        auto* param = processor.apvts.getParameter (id);
        // The host interface takes 0 to 1, so the option's plain value is converted first.
        param->setValueNotifyingHost (param->convertTo0to1 (*value));
    };
    for (size_t i = 0; i < engine::parameters.size(); ++i)
        set (engine::parameters[i].id, options.values[i]);
}
} // namespace plumpifier::cli
