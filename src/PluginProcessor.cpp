#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "SavedState.h"

#include <cmath>
#include <type_traits>

namespace
{
// Reads the number at the start of a value text, as the framework does, except
// that "nan" reads as 0 like any other text that is not a number: a NaN setting
// would otherwise reach the signal path and silence the output for good.
float readValueText (const juce::String& text)
{
    const auto value = static_cast<float> (plumpifier::state::readNumber (text));
    return std::isnan (value) ? 0.0f : value;
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const plumpifier::engine::ParameterInfo& p)
{
    const juce::ParameterID id { p.id, 1 };
    if (p.kind == plumpifier::engine::ParameterKind::toggle)
        return std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue >= 0.5f, juce::AudioParameterBoolAttributes());

    auto attributes = juce::AudioParameterFloatAttributes().withValueFromStringFunction (readValueText);

    if (*p.unit != 0)
        attributes = attributes.withLabel (p.unit);

    return std::make_unique<juce::AudioParameterFloat> (id, p.name, juce::NormalisableRange<float> (p.minimum, p.maximum, p.step), p.defaultValue, attributes);
}

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout PlumpifierAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    for (const auto& p : plumpifier::engine::parameters)
        parameters.push_back (makeParameter (p));
    return { parameters.begin(), parameters.end() };
}

PlumpifierAudioProcessor::PlumpifierAudioProcessor()
    : AudioProcessor (
        BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true).withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = apvts.getRawParameterValue (plumpifier::engine::parameters[i].id);
}

void PlumpifierAudioProcessor::stopStateTimer() noexcept
{
    // The timer is a private base of the state in JUCE 7 and 8, which only a C-style cast
    // reaches; the assertion keeps that cast a conversion to the base.
    static_assert (std::is_base_of_v<juce::Timer, juce::AudioProcessorValueTreeState>);
    auto& timer = (juce::Timer&) apvts;
    timer.stopTimer();
}

void PlumpifierAudioProcessor::passValues() noexcept
{
    for (size_t i = 0; i < values.size(); ++i)
        effect.setStoredValue (static_cast<int> (i), values[i]->load (std::memory_order_relaxed));
}

const juce::String PlumpifierAudioProcessor::getName() const
{
    return "Plumpifier";
}

void PlumpifierAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    passValues();
    effect.prepare (sampleRate, juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()), maximumExpectedSamplesPerBlock);
}

void PlumpifierAudioProcessor::releaseResources() {}

void PlumpifierAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    float* const* const channels = buffer.getArrayOfWritePointers();
    processChannels (channels, channels, buffer.getNumChannels(), buffer.getNumSamples());
}

void PlumpifierAudioProcessor::processChannels (const float* const* inputs, float* const* channels, int numChannels, int numSamples) noexcept
{
    passValues();
    effect.process (inputs, channels, numChannels, numSamples);
}

double PlumpifierAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool PlumpifierAudioProcessor::acceptsMidi() const
{
    return false;
}
bool PlumpifierAudioProcessor::producesMidi() const
{
    return false;
}
bool PlumpifierAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* PlumpifierAudioProcessor::createEditor()
{
    return new PlumpifierAudioProcessorEditor (*this);
}

bool PlumpifierAudioProcessor::hasEditor() const
{
    return true;
}

int PlumpifierAudioProcessor::getNumPrograms()
{
    return 1;
}
int PlumpifierAudioProcessor::getCurrentProgram()
{
    return 0;
}
void PlumpifierAudioProcessor::setCurrentProgram (int) {}
// The one program needs a name: the VST3 SDK's validator rejects an empty one, and
// the Audio Unit wrapper already shows this one as "Untitled".
const juce::String PlumpifierAudioProcessor::getProgramName (int index)
{
    return index == 0 ? "Untitled" : juce::String();
}
void PlumpifierAudioProcessor::changeProgramName (int, const juce::String&) {}

void PlumpifierAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> PlumpifierAudioProcessor::parseState (const void* data, int sizeInBytes)
{
    auto xml = plumpifier::state::readXml (data, sizeInBytes);

    // The root must be the parameter state's type, in any letter case.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
        return {};

    return xml;
}

void PlumpifierAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseState (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    plumpifier::state::replaceNaNValueTexts (tree, apvts);
    plumpifier::state::appendMissingParameters (tree, apvts);
    apvts.replaceState (tree);
}

bool PlumpifierAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PlumpifierAudioProcessor();
}
