#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "ParameterIds.h"
#include "dsp/EnhancerCurve.h"
#include "dsp/EnhancerKernels.h"
#include "dsp/RampTarget.h"

#include <cmath>
#include <cstring>

namespace
{
// Reads the number at the start of a value text, as the framework does, except
// that "nan" reads as 0 like any other text that is not a number: a NaN setting
// would otherwise reach the signal path and silence the output for good.
float readValueText (const juce::String& text)
{
    const auto value = text.getFloatValue();
    return std::isnan (value) ? 0.0f : value;
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const char* name,
                                                               float start, float end, float defaultValue,
                                                               const char* label)
{
    auto attributes = juce::AudioParameterFloatAttributes().withValueFromStringFunction (readValueText);

    if (*label != 0)
        attributes = attributes.withLabel (label);

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (start, end, 0.1f),
                                                        defaultValue, attributes);
}

// The ramp's next n values, each from its own getNextValue, in order. A ramp at rest
// gives its target every time, so those are filled without stepping it.
void fillRampValues (PlumpifierAudioProcessor::Ramp& ramp, float* values, int n) noexcept
{
    if (! ramp.isSmoothing())
    {
        std::fill_n (values, n, ramp.getTargetValue());
        return;
    }

    // Stepped on a local copy: the ramp's members may alias the output array as far as
    // the compiler knows, which would force a store and reload on every sample.
    auto local = ramp;
    for (int i = 0; i < n; ++i)
        values[i] = local.getNextValue();
    ramp = local;
}

float readParameter (const juce::AudioProcessorValueTreeState& state, const char* id) noexcept
{
    return state.getRawParameterValue (id)->load (std::memory_order_relaxed);
}

const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// Saved states are a few hundred bytes; anything near this size is not one of ours.
constexpr int maxStateBytes = 4 * 1024 * 1024;

// Whether the XML text is safe to hand to the framework's parser. That parser expands
// DTD entities recursively and without limit (a few hundred bytes of nested entities
// become gigabytes; a self-referencing one never ends), recurses once per nesting
// level, and on some malformed input loops forever. Saved states are plain XML: a
// declaration, then elements with quoted attributes, maybe comments and whitespace.
// Only text of that shape, well formed and at most a few levels deep, is parsed.
class StateTextCheck
{
public:
    explicit StateTextCheck (const juce::String& text) : p (text.getCharPointer()) {}

    bool isPlainXml()
    {
        skipSpaceAndComments();
        if (startsWith ("<?xml"))
        {
            if (! skipPast ("?>"))
                return false;
            skipSpaceAndComments();
        }
        if (! element (0))
            return false;
        skipSpaceAndComments();
        return ok && p.isEmpty();
    }

private:
    static constexpr int maxDepth = 32;

    bool element (int depth)
    {
        if (depth >= maxDepth || *p != '<' || ! isNameStart (p[1]))
            return false;
        ++p;
        const auto nameStart = p;
        skipName();
        const juce::String name (nameStart, p);
        juce::StringArray attributeNames;

        for (;;)
        {
            const bool hadSpace = skipSpace();
            const auto c = *p;
            if (c == '/' && p[1] == '>') { p += 2; return true; }
            if (c == '>') { ++p; break; }
            if (! hadSpace || ! isNameStart (c))
                return false;
            const auto attributeStart = p;
            skipName();
            // A repeated attribute is not well-formed XML; the framework would keep both
            // and read one while saving the other.
            const juce::String attributeName (attributeStart, p);
            if (attributeNames.contains (attributeName))
                return false;
            attributeNames.add (attributeName);
            skipSpace();
            if (*p != '=')
                return false;
            ++p;
            skipSpace();
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            ++p;
            while (! p.isEmpty() && *p != quote && *p != '<')
                ++p;
            if (*p != quote)
                return false;
            ++p;
        }

        for (;;)
        {
            skipSpaceAndComments();
            if (! ok || p.isEmpty())
                return false;
            if (*p == '<' && p[1] == '/')
            {
                p += 2;
                const auto closeStart = p;
                skipName();
                if (juce::String (closeStart, p) != name)
                    return false;
                skipSpace();
                if (*p != '>')
                    return false;
                ++p;
                return true;
            }
            if (! element (depth + 1))
                return false;
        }
    }

    static bool isNameStart (juce::juce_wchar c) { return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':'; }
    static bool isNameChar (juce::juce_wchar c) { return isNameStart (c) || juce::CharacterFunctions::isDigit (c) || c == '-' || c == '.'; }
    void skipName() { while (isNameChar (*p)) ++p; }

    bool skipSpace()
    {
        const auto start = p;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        return p != start;
    }

    void skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return;
            if (! skipPast ("-->"))
            {
                ok = false;
                return;
            }
        }
    }

    bool startsWith (const char* s) const
    {
        auto q = p;
        for (; *s != 0; ++s, ++q)
            if (*q != static_cast<juce::juce_wchar> (*s))
                return false;
        return true;
    }

    bool skipPast (const char* s)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (s));
        if (at < 0)
            return false;
        p += at + static_cast<int> (std::strlen (s));
        return true;
    }

    juce::CharPointer_UTF8 p;
    bool ok = true;
};

// The framework's binary XML wrapper, read with the same checks as
// AudioProcessor::getXmlFromBinary, plus the parser guard above.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || sizeInBytes > maxStateBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return {};

    const auto textLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (textLength <= 0)
        return {};

    // The text ends at the length field, the end of the data or a zero byte. Bytes that
    // are not UTF-8 make the parser read past the end of its string, so they are refused.
    const int available = std::min (sizeInBytes - 8, textLength);
    const auto* terminator = static_cast<const char*> (std::memchr (bytes + 8, 0, static_cast<size_t> (available)));
    const int length = terminator != nullptr ? static_cast<int> (terminator - (bytes + 8)) : available;
    if (! juce::CharPointer_UTF8::isValidString (bytes + 8, length))
        return {};

    const auto text = juce::String::fromUTF8 (bytes + 8, length);
    if (! StateTextCheck (text).isPlainXml())
        return {};

    return juce::parseXML (text);
}

// A restored value text that reads as NaN ("nan", "-NaN") is replaced by 0, the
// value any other non-number text reads as. Infinities are left to the range clamp.
void replaceNaNValueTexts (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasProperty (valueProperty) && std::isnan (child[valueProperty].toString().getDoubleValue()))
            child.setProperty (valueProperty, 0.0, nullptr);
}

// A parameter the restored state does not mention keeps its current value. Its
// element is appended carrying that value, so the value is also in the next saved
// blob: an element without a value would restore the default and lose the setting.
void appendMissingParameters (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
{
    juce::StringArray ids;
    for (auto* param : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            ids.add (ranged->getParameterID());
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (tree.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree element ("PARAM");
        element.setProperty (idProperty, id, nullptr);
        element.setProperty (valueProperty, state.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (element, nullptr);
    }
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout PlumpifierAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back (makeFloatParameter (ParameterIds::input, "Input", -24.0f, 24.0f, 0.0f, "dB"));
    parameters.push_back (makeFloatParameter (ParameterIds::effect, "Effect", 0.0f, 100.0f, 50.0f, "%"));
    parameters.push_back (makeFloatParameter (ParameterIds::curve, "Curve", -50.0f, 50.0f, 0.0f, ""));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::clip, 1 },
                                                                      "Clip", false,
                                                                      juce::AudioParameterBoolAttributes()));
    parameters.push_back (makeFloatParameter (ParameterIds::output, "Output", -24.0f, 24.0f, 0.0f, "dB"));
    return { parameters.begin(), parameters.end() };
}

PlumpifierAudioProcessor::PlumpifierAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      kernel (&plumpifier::dsp::bestKernel())
{
}

float PlumpifierAudioProcessor::CachedGain::get (float newDecibels) noexcept
{
    // Compared bit for bit: -0 dB and 0 dB give the same gain, and NaN never equals itself
    // but gives the same result through the same call.
    if (std::memcmp (&newDecibels, &decibels, sizeof (float)) != 0)
    {
        decibels = newDecibels;
        gain = juce::Decibels::decibelsToGain (newDecibels);
    }
    return gain;
}

const juce::String PlumpifierAudioProcessor::getName() const { return "Plumpifier"; }

void PlumpifierAudioProcessor::prepareToPlay (double sampleRate, int)
{
    inputGainRamp.reset (sampleRate, rampSeconds);
    outputGainRamp.reset (sampleRate, rampSeconds);
    mixRamp.reset (sampleRate, rampSeconds);

    inputGainRamp.setCurrentAndTargetValue (inputGain.get (readParameter (apvts, ParameterIds::input)));
    outputGainRamp.setCurrentAndTargetValue (outputGain.get (readParameter (apvts, ParameterIds::output)));
    mixRamp.setCurrentAndTargetValue (0.01f * readParameter (apvts, ParameterIds::effect));
}

void PlumpifierAudioProcessor::releaseResources() {}

void PlumpifierAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    const float curve = readParameter (apvts, ParameterIds::curve);
    const float clip = readParameter (apvts, ParameterIds::clip);
    const float inputDb = readParameter (apvts, ParameterIds::input);
    const float outputDb = readParameter (apvts, ParameterIds::output);
    const float effect = readParameter (apvts, ParameterIds::effect);

    const auto k = plumpifier::dsp::curveCoefficients (curve);
    const bool clipOn = clip > 0.5f;

    plumpifier::dsp::setRampTarget (inputGainRamp, inputGain.get (inputDb));
    plumpifier::dsp::setRampTarget (outputGainRamp, outputGain.get (outputDb));
    plumpifier::dsp::setRampTarget (mixRamp, 0.01f * effect);

    // The loop runs channel by channel, but each ramp still advances exactly once per
    // sample index: ramp values are taken into small arrays first, in order, with the
    // ramps' own arithmetic, and then applied to every channel.
    for (int start = 0; start < numSamples;)
    {
        const bool atRest = ! inputGainRamp.isSmoothing() && ! outputGainRamp.isSmoothing() && ! mixRamp.isSmoothing();

        if (atRest)
        {
            const float gIn = inputGainRamp.getTargetValue();
            const float gOut = outputGainRamp.getTargetValue();
            const float m = mixRamp.getTargetValue();

            for (int ch = 0; ch < numChannels; ++ch)
                kernel->processConstant (buffer.getWritePointer (ch, start), numSamples - start, gIn, gOut, m, k, clipOn);
            break;
        }

        const int n = std::min (rampChunk, numSamples - start);
        float gIn[rampChunk], gOut[rampChunk], m[rampChunk];
        fillRampValues (inputGainRamp, gIn, n);
        fillRampValues (outputGainRamp, gOut, n);
        fillRampValues (mixRamp, m, n);

        for (int ch = 0; ch < numChannels; ++ch)
            kernel->processRamped (buffer.getWritePointer (ch, start), n, gIn, gOut, m, k, clipOn);

        start += n;
    }
}

double PlumpifierAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool PlumpifierAudioProcessor::acceptsMidi() const { return false; }
bool PlumpifierAudioProcessor::producesMidi() const { return false; }
bool PlumpifierAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* PlumpifierAudioProcessor::createEditor()
{
    return new PlumpifierAudioProcessorEditor (*this);
}

bool PlumpifierAudioProcessor::hasEditor() const { return true; }

int PlumpifierAudioProcessor::getNumPrograms() { return 1; }
int PlumpifierAudioProcessor::getCurrentProgram() { return 0; }
void PlumpifierAudioProcessor::setCurrentProgram (int) {}
const juce::String PlumpifierAudioProcessor::getProgramName (int) { return {}; }
void PlumpifierAudioProcessor::changeProgramName (int, const juce::String&) {}

void PlumpifierAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> PlumpifierAudioProcessor::parseState (const void* data, int sizeInBytes)
{
    auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
        return {};

    return xml;
}

void PlumpifierAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseState (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    replaceNaNValueTexts (tree);
    appendMissingParameters (tree, apvts);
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
