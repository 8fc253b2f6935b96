#pragma once

#include "FaceFaderLookAndFeel.h"
#include "PluginProcessor.h"

#include <array>

// The plug-in's window: a two-line header, a dark panel, four captioned faders
// with face thumbs (input, effect, curve, output) and the clip switch. Every
// control is bound to its parameter; the editor keeps no state of its own.
class PlumpifierAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlumpifierAudioProcessorEditor (PlumpifierAudioProcessor&);
    ~PlumpifierAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int editorWidth = 520;
    static constexpr int editorHeight = 440;

    // Public so the tests can bind a fader of their own, to a parameter that does not
    // exist, and see it left unbound.
    struct LabeledFader
    {
        juce::Slider slider;
        juce::Label label { {}, {} };
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    void setupFader (LabeledFader& fader, const juce::String& paramID, const juce::String& labelText);

private:
    PlumpifierAudioProcessor& audioProcessor;

    LabeledFader inputFader;
    LabeledFader effectFader;
    LabeledFader curveFader;
    LabeledFader outputFader;

    // The four faders, left to right.
    std::array<LabeledFader*, 4> faders() noexcept { return { &inputFader, &effectFader, &curveFader, &outputFader }; }

    juce::ToggleButton clipButton { "CLIP" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> clipAttachment;

    // Last, so it is destroyed first; the destructor detaches it from the sliders before that.
    FaceFaderLookAndFeel faceLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlumpifierAudioProcessorEditor)
};
