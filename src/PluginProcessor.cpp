#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "ParameterIds.h"
#include "dsp/EnhancerKernels.h"
#include "dsp/RampTarget.h"
#include "SavedState.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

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

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const char* name, float start, float end, float defaultValue, const char* label)
{
    auto attributes = juce::AudioParameterFloatAttributes().withValueFromStringFunction (readValueText);

    if (*label != 0)
        attributes = attributes.withLabel (label);

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, 0.1f), defaultValue,
                                                        attributes);
}

// Flush-to-zero and denormals-are-zero for the block, as juce::ScopedNoDenormals
// gives, and the host's setting back afterwards. Many hosts have both on already,
// and reading the control register is far cheaper than writing it, so it is written
// only when something changes.
class FlushDenormals
{
public:
    FlushDenormals() noexcept
    {
#if JUCE_USE_SSE_INTRINSICS
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved | flushBits);
#endif
    }

    ~FlushDenormals()
    {
#if JUCE_USE_SSE_INTRINSICS
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved);
#endif
    }

private:
#if JUCE_USE_SSE_INTRINSICS
    static constexpr unsigned int flushBits = 0x8040; // FTZ | DAZ
    const unsigned int saved = _mm_getcsr();
#else
    const juce::ScopedNoDenormals elsewhere;
#endif

    JUCE_DECLARE_NON_COPYABLE (FlushDenormals)
};

float read (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed);
}

} // namespace

namespace plumpifier::dsp
{
namespace
{
// Both gain parameters' range and step.
constexpr float lowestDb = -24.0f, stepDb = 0.1f;
constexpr int gridSteps = 480;
} // namespace

// The gain of every level on the grid, under each of the names a level on it goes by:
// as the parameter's range snaps a value (start + step * k, in float), as a plain
// decimal (the float nearest k / 10 dB, as typed), and as the step counted from 0 dB
// (k * step, the command-line tool's level search). Each gain is decibelsToGain's own
// result for those bits, so a level found here gives what computing it would. Found by
// the level's bits in an open-addressed table: integer work only, so looking a level up
// raises no floating-point flag the host could see.
class alignas (64) GridGains // a cache line of its own: another thread's writes nearby would cost every block a miss
{
public:
    GridGains() noexcept
    {
        for (int i = 0; i <= gridSteps; ++i)
        {
            const int k = i - gridSteps / 2;
            for (const float name :
                 { lowestDb + stepDb * static_cast<float> (i), static_cast<float> (k / 10.0), static_cast<float> (k * static_cast<double> (stepDb)) })
                add (name, juce::Decibels::decibelsToGain (name));
        }
    }

    // False when the level is not one of the grid's names.
    bool find (float decibels, float& gain) const noexcept
    {
        std::uint32_t key;
        std::memcpy (&key, &decibels, sizeof key);
        for (auto slot = slotOf (key);; slot = (slot + 1) % slots.size())
        {
            if (! slots[slot].used)
                return false;
            if (slots[slot].key == key)
            {
                gain = slots[slot].gain;
                return true;
            }
        }
    }

private:
    void add (float decibels, float gain) noexcept
    {
        std::uint32_t key;
        std::memcpy (&key, &decibels, sizeof key);
        auto slot = slotOf (key);
        while (slots[slot].used && slots[slot].key != key)
            slot = (slot + 1) % slots.size();
        slots[slot] = { key, gain, true };
    }

    static size_t slotOf (std::uint32_t key) noexcept { return (key * 2654435761u) >> (32 - slotBits); }

    struct Slot
    {
        std::uint32_t key = 0;
        float gain = 0.0f;
        bool used = false;
    };
    static constexpr int slotBits = 12; // 4096 slots for at most 3 x 481 names
    std::array<Slot, size_t { 1 } << slotBits> slots {};
};

const GridGains& gridGains() noexcept
{
    static const GridGains gains;
    return gains;
}
} // namespace plumpifier::dsp

juce::AudioProcessorValueTreeState::ParameterLayout PlumpifierAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back (makeFloatParameter (ParameterIds::input, "Input", -24.0f, 24.0f, 0.0f, "dB"));
    parameters.push_back (makeFloatParameter (ParameterIds::effect, "Effect", 0.0f, 100.0f, 50.0f, "%"));
    parameters.push_back (makeFloatParameter (ParameterIds::curve, "Curve", -50.0f, 50.0f, 0.0f, ""));
    parameters.push_back (
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::clip, 1 }, "Clip", false, juce::AudioParameterBoolAttributes()));
    parameters.push_back (makeFloatParameter (ParameterIds::output, "Output", -24.0f, 24.0f, 0.0f, "dB"));
    return { parameters.begin(), parameters.end() };
}

PlumpifierAudioProcessor::PlumpifierAudioProcessor()
    : AudioProcessor (
        BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true).withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()), inputValue (apvts.getRawParameterValue (ParameterIds::input)),
      effectValue (apvts.getRawParameterValue (ParameterIds::effect)), curveValue (apvts.getRawParameterValue (ParameterIds::curve)),
      clipValue (apvts.getRawParameterValue (ParameterIds::clip)), outputValue (apvts.getRawParameterValue (ParameterIds::output)),
      kernel (&plumpifier::dsp::bestKernel()), gridGains (plumpifier::dsp::gridGains())
{
}

void PlumpifierAudioProcessor::stopStateTimer() noexcept
{
    // The timer is a private base of the state in JUCE 7 and 8, which only a C-style cast
    // reaches; the assertion keeps that cast a conversion to the base.
    static_assert (std::is_base_of_v<juce::Timer, juce::AudioProcessorValueTreeState>);
    auto& timer = (juce::Timer&) apvts;
    timer.stopTimer();
}

const plumpifier::dsp::CurveCoefficients& PlumpifierAudioProcessor::CachedCurve::get (float newCurve) noexcept
{
    if (std::memcmp (&newCurve, &curve, sizeof (float)) != 0)
    {
        curve = newCurve;
        k = plumpifier::dsp::curveCoefficients (newCurve);
    }
    return k;
}

float PlumpifierAudioProcessor::CachedGain::get (float newDecibels, const plumpifier::dsp::GridGains& grid) noexcept
{
    // On the grid: no power of ten, whatever level the last block had.
    if (float fromGrid; grid.find (newDecibels, fromGrid))
        return fromGrid;
    // Compared bit for bit: -0 dB and 0 dB give the same gain, and NaN never equals itself
    // but gives the same result through the same call.
    if (std::memcmp (&newDecibels, &decibels, sizeof (float)) != 0)
    {
        decibels = newDecibels;
        gain = juce::Decibels::decibelsToGain (newDecibels);
    }
    return gain;
}

const juce::String PlumpifierAudioProcessor::getName() const
{
    return "Plumpifier";
}

void PlumpifierAudioProcessor::prepareToPlay (double sampleRate, int)
{
    inputGainRamp.reset (sampleRate, rampSeconds);
    outputGainRamp.reset (sampleRate, rampSeconds);
    mixRamp.reset (sampleRate, rampSeconds);

    inputGainRamp.setCurrentAndTargetValue (inputGain.get (read (inputValue), gridGains));
    outputGainRamp.setCurrentAndTargetValue (outputGain.get (read (outputValue), gridGains));
    mixRamp.setCurrentAndTargetValue (0.01f * read (effectValue));
}

void PlumpifierAudioProcessor::releaseResources() {}

void PlumpifierAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    float* const* const channels = buffer.getArrayOfWritePointers();
    processChannels (channels, channels, buffer.getNumChannels(), buffer.getNumSamples());
}

void PlumpifierAudioProcessor::processChannels (const float* const* inputs, float* const* channels, int numChannels, int numSamples) noexcept
{
    const FlushDenormals flushDenormals;

    const float curve = read (curveValue);
    const float clip = read (clipValue);
    const float inputDb = read (inputValue);
    const float outputDb = read (outputValue);
    const float effect = read (effectValue);

    const auto& k = curveCoefficients.get (curve);
    const bool clipOn = clip > 0.5f;

    plumpifier::dsp::setRampTarget (inputGainRamp, inputGain.get (inputDb, gridGains));
    plumpifier::dsp::setRampTarget (outputGainRamp, outputGain.get (outputDb, gridGains));
    plumpifier::dsp::setRampTarget (mixRamp, 0.01f * effect);

    // The loop runs channel by channel, but each ramp still advances exactly once per
    // sample index. While ramps move, a chunk is as long as all three ramps' next values
    // have a closed form, which the kernel computes as it goes; a value that has to be
    // taken on its own (a ramp's last step, the edge of a closed-form run) comes with a
    // few more through small arrays. Once every ramp has landed, the rest of the block
    // runs with constant values.
    for (int start = 0; start < numSamples;)
    {
        const int left = numSamples - start;
        if (! inputGainRamp.isSmoothing() && ! outputGainRamp.isSmoothing() && ! mixRamp.isSmoothing())
        {
            const float gIn = inputGainRamp.getTargetValue();
            const float gOut = outputGainRamp.getTargetValue();
            const float m = mixRamp.getTargetValue();

            for (int ch = 0; ch < numChannels; ++ch)
                kernel->processConstant (inputs[ch] + start, channels[ch] + start, left, gIn, gOut, m, k, clipOn);
            break;
        }

        const auto inRun = inputGainRamp.nextRun (left), outRun = outputGainRamp.nextRun (left), mixRun = mixRamp.nextRun (left);
        if (const int n = std::min ({ inRun.length, outRun.length, mixRun.length }); n > 0)
        {
            kernel->processRuns (inputs, channels, numChannels, start, n, inRun, outRun, mixRun, k, clipOn);
            inputGainRamp.skip (inRun, n);
            outputGainRamp.skip (outRun, n);
            mixRamp.skip (mixRun, n);
            start += n;
            continue;
        }

        const int n = std::min (left, steppedChunk);
        alignas (64) float gIn[steppedChunk], gOut[steppedChunk], m[steppedChunk];
        Ramp::takeValues (inputGainRamp, outputGainRamp, mixRamp, gIn, gOut, m, n, *kernel);
        for (int ch = 0; ch < numChannels; ++ch)
            kernel->processRamped (inputs[ch] + start, channels[ch] + start, n, gIn, gOut, m, k, clipOn);
        start += n;
    }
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
