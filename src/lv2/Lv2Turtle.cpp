#include "src/lv2/Lv2Turtle.h"

#include "src/lv2/Lv2Ports.h"

#include <cstdio>
#include <cstdlib>

namespace plumpifier::lv2
{
namespace
{
// Starts each of the three texts, because Turtle files are parsed separately and a prefix must be
// declared before use.
const juce::String prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                              "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                              "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                              "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                              "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                              "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                              "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A decimal that reads back as the same float, with as few places as that takes.
juce::String number (float value)
{
    char text[64];
    for (int places = 1; places <= 12; ++places)
    {
        // At least one place, so 12 becomes 12.0. For 0.25 one place gives 0.2, which reads back
        // differently, so the loop goes on to 0.25. If twelve places do not suffice, the last text
        // stands.
        std::snprintf (text, sizeof (text), "%.*f", places, (double) value);
        if (std::strtof (text, nullptr) == value)
            break;
    }
    return text;
}

juce::String quoted (const juce::String& text)
{
    // Backslashes go first: done after the quotes, this step would double the backslash that
    // escapes each quote, and the quote would end the literal early.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// The units extension's name for a parameter's unit, or empty.
juce::String unitFor (const juce::String& unit)
{
    if (unit == "dB")
        return "db";
    if (unit == "%")
        return "pc";
    return {};
}

using engine::parameters;
} // namespace

BundleData describeBundle (juce::AudioProcessor& processor, const juce::String& binaryName)
{
    const juce::String uri = JucePlugin_LV2URI;
    const auto pluginRef = "<" + uri + ">";
    const auto uiRef = "<" + uri + uiSuffix + ">";

    BundleData data;

    // The one factory preset, as every format has it: the settings a new instance starts with.
    auto& manifest = data.manifest;
    manifest << prefixes;
    manifest << pluginRef << "\n\ta lv2:Plugin ;\n\tlv2:binary <" << binaryName << "> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n";
    manifest << uiRef << "\n\ta ui:X11UI ;\n\tlv2:binary <" << binaryName << "> ;\n\trdfs:seeAlso <ui.ttl> .\n\n";
    manifest << "<" << uri << ":preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo " << pluginRef << " ;\n\trdfs:label " << quoted (processor.getProgramName (0))
             << " ;\n\tlv2:port";
    for (size_t i = 0; i < parameters.size(); ++i)
        manifest << (i == 0 ? " [\n" : " , [\n") << "\t\tlv2:symbol " << quoted (parameters[i].id) << " ;\n\t\tpset:value "
                 << number (parameters[i].defaultValue) << "\n\t]";
    manifest << " .\n";

    // LV2 hosts read a minor version of zero, or an odd minor or micro version, as a
    // development release. A release MAJOR.MINOR.PATCH is published as the stable pair
    // minor 2 x (100 x MAJOR + MINOR), micro 2 x PATCH (1.0.0: 200.0; 1.2.3: 204.6), which
    // rises with every release under the one URI (the build refuses a MINOR or PATCH
    // past 99, which would make the pairs collide).
    const auto version = juce::StringArray::fromTokens (JucePlugin_VersionString, ".", "");
    const int lv2Minor = 2 * (100 * version[0].getIntValue() + version[1].getIntValue());
    const int lv2Micro = 2 * version[2].getIntValue();
    auto& dsp = data.dsp;
    dsp << prefixes;
    dsp << pluginRef << "\n"
        << "\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n"
        << "\tdoap:name " << quoted (JucePlugin_Name) << " ;\n"
        << "\tdoap:description " << quoted (JucePlugin_Desc) << " ;\n"
        << "\tdoap:maintainer [\n\t\ta foaf:Organization ;\n\t\tfoaf:name " << quoted (JucePlugin_Manufacturer) << " ;\n"
        << "\t\tfoaf:homepage <" << JucePlugin_ManufacturerWebsite << "> ;\n"
        << "\t\tfoaf:mbox <" << JucePlugin_ManufacturerEmail << ">\n\t] ;\n"
        << "\tdoap:release [ doap:revision " << quoted (JucePlugin_VersionString) << " ] ;\n"
        << "\tlv2:minorVersion " << lv2Minor << " ;\n"
        << "\tlv2:microVersion " << lv2Micro << " ;\n"
        << "\tui:ui " << uiRef << " ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable , bufs:boundedBlockLength , opts:options , urid:map ;\n"
        << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n"
        << "\tlv2:extensionData state:interface ;\n"
        << "\tlv2:port";

    auto separator = " [\n";
    for (const auto& parameter : parameters)
    {
        dsp << separator << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:index " << parameter.lv2Port << " ;\n"
            << "\t\tlv2:symbol " << quoted (parameter.id) << " ;\n"
            << "\t\tlv2:name " << quoted (parameter.name) << " ;\n"
            << "\t\tlv2:default " << number (parameter.defaultValue) << " ;\n"
            << "\t\tlv2:minimum " << number (parameter.minimum) << " ;\n"
            << "\t\tlv2:maximum " << number (parameter.maximum) << " ;\n";
        if (const auto unit = unitFor (parameter.unit); unit.isNotEmpty())
            dsp << "\t\tunits:unit units:" << unit << " ;\n";
        dsp << "\t\tlv2:portProperty " << (parameter.kind == engine::ParameterKind::toggle ? "lv2:toggled , " : "") << "lv2:connectionOptional\n\t]";
        separator = " , [\n";
    }

    // Each bus a stereo group, so hosts see left and right rather than two loose channels.
    const char* const sides[numAudioChannels] = { "pg:left", "pg:right" };
    for (const bool isInput : { true, false })
        for (int channel = 0; channel < numAudioChannels; ++channel)
            dsp << " , [\n\t\ta " << (isInput ? "lv2:InputPort" : "lv2:OutputPort") << " , lv2:AudioPort ;\n\t\tlv2:index "
                << (isInput ? firstAudioInputPort : firstAudioOutputPort) + channel << " ;\n\t\tlv2:symbol "
                << quoted (isInput ? audioInputSymbols[channel] : audioOutputSymbols[channel]) << " ;\n\t\tlv2:name "
                << quoted (isInput ? audioInputNames[channel] : audioOutputNames[channel]) << " ;\n\t\tpg:group <" << uri
                << (isInput ? ":input_group_1" : ":output_group_1") << "> ;\n\t\tlv2:designation " << sides[channel] << "\n\t]";
    dsp << " .\n";

    for (const bool isInput : { true, false })
        if (auto* bus = processor.getBus (isInput, 0))
            dsp << "\n<" << uri << (isInput ? ":input_group_1" : ":output_group_1") << ">\n\ta " << (isInput ? "pg:InputGroup" : "pg:OutputGroup")
                << " , pg:StereoGroup ;\n\tlv2:name " << quoted (bus->getName()) << " ;\n\tlv2:symbol " << quoted (isInput ? "input_group_1" : "output_group_1")
                << " .\n";

    // The editor has a fixed size; it is told port values by the host and writes them back.
    auto& ui = data.ui;
    ui << prefixes;
    ui << uiRef << "\n"
       << "\ta ui:X11UI ;\n"
       << "\tlv2:binary <" << binaryName << "> ;\n"
       << "\tlv2:requiredFeature ui:parent , ui:idleInterface ;\n"
       << "\tlv2:optionalFeature ui:resize , ui:touch , ui:noUserResize ;\n"
       << "\tlv2:extensionData ui:idleInterface ;\n"
       << "\tui:portNotification";
    for (size_t i = 0; i < parameters.size(); ++i)
        ui << (i == 0 ? " [\n" : " , [\n") << "\t\tui:plugin " << pluginRef << " ;\n\t\tlv2:symbol " << quoted (parameters[i].id)
           << " ;\n\t\tui:protocol ui:floatProtocol\n\t]";
    ui << " .\n";

    return data;
}
} // namespace plumpifier::lv2
