#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Draws a linear slider as a thin vertical groove, a value fill rising from the
// bottom, and a square thumb showing the face picture (an orange square when the
// picture cannot be decoded), outlined while hovered or dragged. Everything else
// is LookAndFeel_V4's default dark scheme.
class FaceFaderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FaceFaderLookAndFeel();
    // Decodes the thumb picture from the given bytes, through the image cache.
    FaceFaderLookAndFeel (const void* pictureData, size_t pictureSize);
    ~FaceFaderLookAndFeel() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    // The drawing itself, apart from the slider, so it can be checked off-screen in
    // every hover state.
    void drawFader (juce::Graphics&, juce::Rectangle<float> area, float sliderPos, bool hovered) const;

    // Where the thumb goes for a track area and value row.
    static juce::Rectangle<float> thumbBounds (juce::Rectangle<float> area, float sliderPos);

    const juce::Image& getFaceImage() const noexcept { return faceImage; }

    static constexpr float maxThumbSize = 56.0f;

private:
    juce::Image faceImage;
    const juce::Colour trackColour { plumpifier::palette::grooveColour };
    const juce::Colour fillColour { plumpifier::palette::fillColour };
    const juce::Colour hoverColour { plumpifier::palette::accentColour };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaceFaderLookAndFeel)
};
