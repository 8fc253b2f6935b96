#pragma once

#include "dsp/EnhancerCurve.h"
#include "LinearRamp.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace plumpifier::dsp
{
struct Kernel;
class GridGains;
const GridGains& gridGains() noexcept;
} // namespace plumpifier::dsp

// The plug-in's processor: five parameters in one value-tree state, a three-ramp
// signal path and the state blob. Everything a host sees of the plug-in, apart from
// the editor, is decided here.
class PlumpifierAudioProcessor : public juce::AudioProcessor
{
public:
    using Ramp = plumpifier::LinearRamp;

    static constexpr double rampSeconds = 0.02;

    PlumpifierAudioProcessor();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    // The block a wrapper's host hands over in buffers of its own: each channel read from
    // `inputs` and written to `outputs`, which may be the same buffers (in place) but
    // must not otherwise overlap. The same samples as processBlock, with no copy.
    void processChannels (const float* const* inputs, float* const* outputs, int numChannels, int numSamples) noexcept;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The XML of a saved state if setStateInformation would accept it, else null.
    static std::unique_ptr<juce::XmlElement> parseState (const void* data, int sizeInBytes);

    // Read-only views for tests and tools; only prepareToPlay and processBlock move the ramps.
    const Ramp& getInputGainRamp() const noexcept { return inputGainRamp; }
    const Ramp& getOutputGainRamp() const noexcept { return outputGainRamp; }
    const Ramp& getMixRamp() const noexcept { return mixRamp; }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The parameter state's timer only copies the parameters' values into its tree, which
    // copyState also does before every save. A processor that no message thread serves
    // (the C library's, the LV2's signal path) stops it: nothing is then posted to a loop
    // that nobody runs, and nothing wakes while it idles.
    void stopStateTimer() noexcept;

    // Which inner loop processBlock runs; the fastest the CPU supports unless a test
    // picks another. Every kernel gives the same output bits.
    void setKernel (const plumpifier::dsp::Kernel& kernelToUse) noexcept { kernel = &kernelToUse; }
    const plumpifier::dsp::Kernel& getKernel() const noexcept { return *kernel; }

    juce::AudioProcessorValueTreeState apvts;

private:
    // Each parameter's plain value as the framework keeps it, found once here: a
    // look-up by ID is a search of a string map, which every block would pay five times.
    std::atomic<float>* const inputValue;
    std::atomic<float>* const effectValue;
    std::atomic<float>* const curveValue;
    std::atomic<float>* const clipValue;
    std::atomic<float>* const outputValue;

    Ramp inputGainRamp { 1.0f };
    Ramp outputGainRamp { 1.0f };
    Ramp mixRamp { 0.5f };

    // Gain factors of dB values: those on the levels' 0.1 dB grid from a table made once,
    // with the very bits the conversion gives; any other the last one seen, so the power
    // of ten is only recomputed when such a level changes.
    struct CachedGain
    {
        float decibels = 0.0f, gain = 1.0f;
        float get (float newDecibels, const plumpifier::dsp::GridGains& grid) noexcept;
    };
    CachedGain inputGain, outputGain;

    // The curve's coefficients for the last curve value seen (three divisions a block otherwise).
    struct CachedCurve
    {
        float curve = 0.0f;
        plumpifier::dsp::CurveCoefficients k = plumpifier::dsp::curveCoefficients (0.0f);
        const plumpifier::dsp::CurveCoefficients& get (float newCurve) noexcept;
    };
    CachedCurve curveCoefficients;

    const plumpifier::dsp::Kernel* kernel;
    // The grid levels' gains, made once for every processor, found here rather than
    // through a static's guard on the audio thread.
    const plumpifier::dsp::GridGains& gridGains;

    // Ramp values that must be taken one step at a time are taken for this many
    // samples at a time, on the stack.
    static constexpr int steppedChunk = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumpifierAudioProcessor)
};
