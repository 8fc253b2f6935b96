/*
 * Paints a vertical fader from its bounds and the pixel row of its value. drawLinearSlider passes
 * these on as floats with the slider's hover state; drawFader then paints groove, fill and thumb
 * in that order, so the thumb covers the fill's top edge. The picture, its orange substitute and
 * the hover outline share the one rectangle from thumbBounds. The picture is fetched at
 * construction, and drawing just reads it.
 */
#include "FaceFaderLookAndFeel.h"

#include "BinaryData.h"

FaceFaderLookAndFeel::FaceFaderLookAndFeel() : FaceFaderLookAndFeel (BinaryData::face_png, static_cast<size_t> (BinaryData::face_pngSize)) {}

FaceFaderLookAndFeel::FaceFaderLookAndFeel (const void* pictureData, size_t pictureSize)
{
    // The cache keys the decoded picture by the data's address, so reopening the
    // editor reuses it; a picture that fails to decode is not cached.
    faceImage = juce::ImageCache::getFromMemory (pictureData, static_cast<int> (pictureSize));
}

FaceFaderLookAndFeel::~FaceFaderLookAndFeel() = default;

// The square takes 90 % of the width up to maxThumbSize: 40 wide gives 36, 70 wide gives 56 rather
// than 63. With that 56 in an area from 0 to 200, the centre stays between 28 and 172.
juce::Rectangle<float> FaceFaderLookAndFeel::thumbBounds (juce::Rectangle<float> area, float sliderPos)
{
    const float cx = area.getX() + 0.5f * area.getWidth();
    const float size = juce::jmin (maxThumbSize, 0.9f * area.getWidth());
    const float half = 0.5f * size;

    // Held inside the area near both ends, while the fill keeps following the value.
    const float cy = sliderPos < area.getY() + half ? area.getY() + half : juce::jmin (area.getBottom() - half, sliderPos);
    return { cx - half, cy - half, size, size };
}

void FaceFaderLookAndFeel::drawFader (juce::Graphics& g, juce::Rectangle<float> area, float sliderPos, bool hovered) const
{
    const float cx = area.getX() + 0.5f * area.getWidth();

    g.setColour (trackColour);
    g.fillRoundedRectangle (cx - 3.0f, area.getY(), 6.0f, area.getHeight(), 3.0f);

    // Rows grow downwards, so the fill runs from the value's row to the bottom; a row below the
    // bottom gives height 0, not a negative one.
    const float fillHeight = juce::jmax (0.0f, area.getBottom() - sliderPos);
    g.setColour (fillColour);
    g.fillRoundedRectangle (cx - 3.0f, sliderPos, 6.0f, fillHeight, 3.0f);

    const auto thumb = thumbBounds (area, sliderPos);

    if (faceImage.isValid())
    {
        // Images are drawn at the context's current opacity, so it is set here rather than
        // inherited from the fill colour.
        g.setOpacity (1.0f);
        g.drawImage (faceImage, thumb);
    }
    else
    {
        g.setColour (juce::Colours::orange);
        g.fillRect (thumb);
    }

    if (hovered)
    {
        g.setColour (hoverColour);
        g.drawRect (thumb, 1.5f);
    }
}

void FaceFaderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float, juce::Slider::SliderStyle,
                                             juce::Slider& slider)
{
    drawFader (g, { static_cast<float> (x), static_cast<float> (y), static_cast<float> (width), static_cast<float> (height) }, sliderPos,
               slider.isMouseOverOrDragging());
}
