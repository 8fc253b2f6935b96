/*
 * Turns a processor and the build's plug-in settings into the plain values an Audio Unit host
 * would be shown, so that tests can compare them. The functions keep no state between calls: the
 * codes from buildCodes, for example, are passed by the caller into saveClassInfo and
 * restoreClassInfo. Those two form a pair, the second checking some of the keys the first writes
 * before it hands the stored state back to a processor.
 */
#include "AudioUnitHostView.h"

#include <algorithm>

namespace test::au
{
// Tries all 256 pairs of channel counts, with one input bus and one output bus. A pair is listed
// once however many of its channel sets are accepted, in ascending order of inputs and then
// outputs.
std::vector<ChannelConfiguration> supportedChannelConfigurations (juce::AudioProcessor& processor)
{
    std::vector<ChannelConfiguration> supported;
    for (int inputs = 1; inputs <= 16; ++inputs)
        for (int outputs = 1; outputs <= 16; ++outputs)
        {
            bool any = false;
            for (const auto& in : juce::AudioChannelSet::channelSetsWithNumberOfChannels (inputs))
                for (const auto& out : juce::AudioChannelSet::channelSetsWithNumberOfChannels (outputs))
                {
                    juce::AudioProcessor::BusesLayout layout;
                    layout.inputBuses.add (in);
                    layout.outputBuses.add (out);
                    // The short circuit stops asking the processor once one layout of this pair
                    // has passed.
                    any = any || processor.checkBusesLayoutSupported (layout);
                }
            if (any)
                supported.push_back ({ inputs, outputs });
        }
    return supported;
}

juce::uint32 parameterIdentifier (const juce::String& parameterID)
{
    juce::uint32 h = 0;
    // Unsigned arithmetic wraps modulo 2^32, so long IDs stay well defined. "clip" runs 99, 3177,
    // 98592, 3056464. The cast keeps bytes from 0x80 up from being added as negative numbers where
    // char is signed.
    for (const auto* b = parameterID.toRawUTF8(); *b != 0; ++b)
        h = 31u * h + static_cast<juce::uint8> (*b);
    return h & 0x7fffffffu;
}

std::vector<ParameterInfo> parameterList (juce::AudioProcessor& processor)
{
    std::vector<std::pair<int, ParameterInfo>> withHints;
    for (auto* param : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;
        ParameterInfo info {};
        info.identifier = parameterIdentifier (ranged->getParameterID());
        info.name = ranged->getName (512);
        // The host sees the normalised 0 to 1 scale, which is also the scale of getDefaultValue.
        info.minimum = 0.0f;
        info.maximum = 1.0f;
        info.defaultValue = ranged->getDefaultValue();
        info.unit = ranged->isBoolean() ? ParameterInfo::Unit::boolean : ParameterInfo::Unit::generic;
        info.readable = info.writable = info.highResolution = info.valuesHaveStrings = info.nameIsString = true;
        info.canRamp = ! ranged->isDiscrete() && ! ranged->isBoolean();
        info.nonRealTime = ! ranged->isAutomatable();
        info.meta = ranged->isMetaParameter();
        withHints.emplace_back (ranged->getVersionHint(), info);
    }
    // The minor key is sorted first, because the second stable sort keeps the identifier order
    // among equal version hints. Hint and identifier pairs (2, 5), (1, 9), (1, 3) end as (1, 3),
    // (1, 9), (2, 5).
    std::stable_sort (withHints.begin(), withHints.end(), [] (const auto& a, const auto& b) { return a.second.identifier < b.second.identifier; });
    std::stable_sort (withHints.begin(), withHints.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<ParameterInfo> list;
    for (auto& entry : withHints)
        list.push_back (entry.second);
    return list;
}

std::vector<FactoryPreset> factoryPresets (juce::AudioProcessor& processor)
{
    std::vector<FactoryPreset> presets;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        auto name = processor.getProgramName (i);
        presets.push_back ({ i, name.isEmpty() ? juce::String ("Untitled") : name });
    }
    return presets;
}

double latencySeconds (juce::AudioProcessor& processor, double sampleRate)
{
    // 480 samples at 48000 Hz give 0.01 s; the rate must not be zero.
    return processor.getLatencySamples() / sampleRate;
}

double tailSeconds (juce::AudioProcessor& processor)
{
    return processor.getTailLengthSeconds();
}

ComponentCodes buildCodes()
{
    // The build declares the type as a four-character constant, 'aufx' (this file is
    // built with -Wno-multichar for it).
    const auto type = static_cast<juce::uint32> (JucePlugin_AUMainType);
    return { type, static_cast<juce::uint32> (JucePlugin_AUSubType), static_cast<juce::uint32> (JucePlugin_AUManufacturerCode) };
}

ClassInfo saveClassInfo (juce::AudioProcessor& processor, const ComponentCodes& codes)
{
    ClassInfo info;
    info["version"] = 0;
    info["type"] = static_cast<juce::int64> (codes.type);
    info["subtype"] = static_cast<juce::int64> (codes.subtype);
    info["manufacturer"] = static_cast<juce::int64> (codes.manufacturer);
    info["data"] = juce::var (juce::MemoryBlock()); // the base class's own parameter dump; never read back
    // front() needs the processor to report at least one program.
    info["name"] = factoryPresets (processor).front().name;

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (! state.isEmpty())
        info["jucePluginState"] = juce::var (state);
    return info;
}

bool restoreClassInfo (juce::AudioProcessor& processor, const ComponentCodes& codes, ClassInfo info)
{
    info.erase ("data");
    auto number = [&info] (const char* key) -> juce::int64 {
        const auto it = info.find (key);
        // Codes are unsigned 32-bit values widened to 64 bits, so none is negative and the -1 for
        // a missing key fails each check below.
        return it == info.end() ? -1 : static_cast<juce::int64> (it->second);
    };
    const auto version = number ("version");
    if ((version != 0 && version != 1) || number ("subtype") != static_cast<juce::int64> (codes.subtype)
        || number ("manufacturer") != static_cast<juce::int64> (codes.manufacturer))
        return false;

    // A dictionary whose state is missing, empty or not binary is still accepted, and the
    // processor is left as it was.
    const auto it = info.find ("jucePluginState");
    if (it != info.end())
        if (const auto* blob = it->second.getBinaryData(); blob != nullptr && ! blob->isEmpty())
            processor.setStateInformation (blob->getData(), static_cast<int> (blob->getSize()));
    return true;
}
} // namespace test::au
