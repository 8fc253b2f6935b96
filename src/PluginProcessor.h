#pragma once

#include "engine/Effect.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's processor: the parameter table's parameters in one value-tree state,
// the engine's effect run in every block, and the state blob. Everything a host sees
// of the plug-in, apart from the editor, is decided here.
class PlumpifierAudioProcessor : public juce::AudioProcessor
{
public:
    using Ramp = plumpifier::LinearRamp;

    static constexpr double rampSeconds = plumpifier::engine::Effect::rampSeconds;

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
    const Ramp& getInputGainRamp() const noexcept { return effect.getInputGainRamp(); }
    const Ramp& getOutputGainRamp() const noexcept { return effect.getOutputGainRamp(); }
    const Ramp& getMixRamp() const noexcept { return effect.getMixRamp(); }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The parameter state's timer only copies the parameters' values into its tree, which
    // copyState also does before every save. A processor that no message thread serves
    // (the LV2's signal path) stops it: nothing is then posted to a loop that nobody runs,
    // and nothing wakes while it idles.
    void stopStateTimer() noexcept;

    // Which inner loop processBlock runs; the fastest the CPU supports unless a test
    // picks another. Every kernel gives the same output bits.
    void setKernel (const plumpifier::dsp::Kernel& kernelToUse) noexcept { effect.setKernel (kernelToUse); }
    const plumpifier::dsp::Kernel& getKernel() const noexcept { return effect.getKernel(); }

    juce::AudioProcessorValueTreeState apvts;

private:
    // Hands the parameters' plain values, as the framework keeps them, to the effect.
    void passValues() noexcept;

    // Each parameter's plain value as the framework keeps it, in the table's order, found
    // once here: a look-up by ID is a search of a string map, which every block would pay
    // for each parameter.
    std::array<std::atomic<float>*, plumpifier::engine::numParameters> values {};

    plumpifier::engine::Effect effect;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumpifierAudioProcessor)
};
