/*
 * Builds the effect's window: four captioned faders in a row, a clip button beneath them, and a
 * painted header and panel behind. The constructor ties each control to its parameter through an
 * attachment, which carries changes both ways, so no code here copies values. Setting the size at
 * the end of the setup runs resized, which places the controls; paint draws the background from
 * the same window size, and the two must agree on the header's height and the margins.
 */
#include "PluginEditor.h"

#include "JuceCompat.h"
#include "Palette.h"
#include "ParameterIds.h"

using namespace plumpifier::palette;

namespace
{
const char* const titleText = "PLUMPIFIER";
// The bullet is U+2022, two spaces either side.
const char* const subtitleText = "LOUDNESS / DENSITY ENHANCER  \xe2\x80\xa2  by Orvanic";

// Both paint and resized measure from this height, but the panel's top in paint is the plain
// number 64, which is this plus 8. Change them together.
constexpr int headerHeight = 56;
constexpr int titleHeight = 32;
} // namespace

PlumpifierAudioProcessorEditor::PlumpifierAudioProcessorEditor (PlumpifierAudioProcessor& p) : AudioProcessorEditor (p), audioProcessor (p)
{
    // Each caption is its parameter's name in capitals, so names live in the parameter list only.
    auto caption = [&p] (const char* id) { return p.apvts.getParameter (id)->getName (64).toUpperCase(); };
    setupFader (inputFader, ParameterIds::input, caption (ParameterIds::input));
    setupFader (effectFader, ParameterIds::effect, caption (ParameterIds::effect));
    setupFader (curveFader, ParameterIds::curve, caption (ParameterIds::curve));
    setupFader (outputFader, ParameterIds::output, caption (ParameterIds::output));

    clipButton.setColour (juce::ToggleButton::textColourId, textColour);
    clipButton.setColour (juce::ToggleButton::tickColourId, accentColour);
    addAndMakeVisible (clipButton);
    clipButton.setComponentID (ParameterIds::clip);
    // Creating the attachment also sets the button to the parameter's current value.
    clipAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (audioProcessor.apvts, ParameterIds::clip, clipButton);

    setSize (editorWidth, editorHeight);

    // Hosts that embed the window late can leave the sliders unpainted; hiding and
    // showing them once the window is up forces a fresh paint. The safe pointer
    // keeps the call away from an editor the host closed before it ran.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<PlumpifierAudioProcessorEditor> (this)] {
        if (safeThis == nullptr)
            return;

        for (auto* fader : safeThis->faders())
        {
            fader->slider.setVisible (false);
            fader->slider.setVisible (true);
        }
    });
}

PlumpifierAudioProcessorEditor::~PlumpifierAudioProcessorEditor()
{
    // faceLookAndFeel dies before the sliders; no slider may paint with it after that.
    for (auto* fader : faders())
        fader->slider.setLookAndFeel (nullptr);
}

// The slider keeps a bare pointer to faceLookAndFeel and does not own it, which is why the
// destructor has to clear it.
void PlumpifierAudioProcessorEditor::setupFader (LabeledFader& fader, const juce::String& paramID, const juce::String& labelText)
{
    // Found by these IDs, not by position, in tests and accessibility tools.
    fader.slider.setComponentID (paramID);
    fader.label.setComponentID (paramID + "Caption");
    fader.slider.setSliderStyle (juce::Slider::LinearVertical);
    fader.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
    fader.slider.setColour (juce::Slider::textBoxTextColourId, textColour);
    fader.slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    fader.slider.setLookAndFeel (&faceLookAndFeel);
    addAndMakeVisible (fader.slider);

    fader.label.setText (labelText, juce::dontSendNotification);
    fader.label.setJustificationType (juce::Justification::centred);
    fader.label.setFont (plumpifier::compat::makeFont (12.0f, juce::Font::bold));
    fader.label.setColour (juce::Label::textColourId, mutedColour);
    addAndMakeVisible (fader.label);

    // The attachment gives the slider its parameter's range and current value, so neither is set
    // by hand above.
    fader.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (audioProcessor.apvts, paramID, fader.slider);
}

void PlumpifierAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (bgColour);

    // Both edges are held inside the window, so a short one shrinks the text rows instead of
    // giving them negative heights: at h = 40 the subtitle gets 8 pixels, at h = 20 none.
    const int titleBottom = juce::jmin (h, titleHeight);
    const int headerBottom = juce::jmin (h, headerHeight);

    g.setColour (textColour);
    g.setFont (plumpifier::compat::makeFont (24.0f, juce::Font::bold));
    g.drawText (titleText, 0, 0, w, titleBottom, juce::Justification::centred, true);

    g.setColour (accentColour);
    g.setFont (plumpifier::compat::makeFont (10.0f, juce::Font::plain));
    // The bullet is a multi-byte UTF-8 sequence, so the text is decoded explicitly; juce::String's
    // plain char constructor expects ASCII.
    g.drawText (juce::String::fromUTF8 (subtitleText), 0, titleBottom, w, headerBottom - titleBottom, juce::Justification::centred, true);

    const auto panel = juce::Rectangle<float> (8.0f, 64.0f, static_cast<float> (juce::jmax (0, w - 16)), static_cast<float> (juce::jmax (0, h - 72)));
    g.setColour (panelColour);
    g.fillRoundedRectangle (panel, 8.0f);

    // A 1-pixel line is centred on its path, so the half-pixel inset makes it cover whole pixels,
    // 8 to 9 on the left and w - 9 to w - 8 on the right, just inside the panel's edge.
    const auto outline = juce::Rectangle<float> (8.5f, 64.5f, static_cast<float> (juce::jmax (0, w - 17)), static_cast<float> (juce::jmax (0, h - 73)));
    g.setColour (borderColour);
    g.drawRoundedRectangle (outline, 8.0f, 1.0f);
}

void PlumpifierAudioProcessorEditor::resized()
{
    const int contentX = 16;
    const int contentY = headerHeight + 16;
    const int contentWidth = juce::jmax (0, getWidth() - 32);
    // Height is handed out from the bottom up, each part taking no more than is left. At a window
    // height of 400, 312 remain here; the button's strip takes 28 and the space above it 6,
    // leaving 278 for the columns: caption 18, gap 4, slider 256.
    int remaining = juce::jmax (0, getHeight() - (headerHeight + 32));

    const int strip = juce::jmin (remaining, 28);
    remaining -= strip;
    clipButton.setBounds (contentX + (contentWidth - 90) / 2, contentY + remaining + (strip - 24) / 2, 90, 24);

    remaining -= juce::jmin (remaining, 6);

    // Whole-pixel division: a content width of 318 gives columns of 79, and the 2 pixels over stay
    // empty at the right. The 4 must match the number of faders.
    const int columnWidth = contentWidth / 4;
    const int labelHeight = juce::jmin (remaining, 18);
    const int gap = juce::jmin (remaining - labelHeight, 4);
    int column = 0;

    for (auto* fader : faders())
    {
        // Columns run left to right in the order faders() gives.
        const int x = contentX + column++ * columnWidth;
        fader->label.setBounds (x, contentY, columnWidth, labelHeight);
        fader->slider.setBounds (x + 4, contentY + labelHeight + gap, juce::jmax (0, columnWidth - 8), remaining - labelHeight - gap);
    }
}
