/*
 * Checks the fader's look at three levels: the pure geometry of the thumb, the painting into an
 * image, and a real slider that paints through the look and feel. The drawing tests share one
 * track area and one background colour, then read single pixels at places chosen to lie just
 * inside or outside an edge. Some use bytes that cannot be decoded as a picture, which makes the
 * thumb a plain orange square with exact edges.
 */
#include "src/FaceFaderLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour trackColour (0xff141416), fillColour (0xff8a5a2a), hoverColour (0xffd4a04a);
const juce::Colour background (0xff2a2a2e);

// The editor's fader: a 114 x 296 vertical slider with a 64 x 18 value box below,
// which leaves the track area (0, 12, 114, 254).
const juce::Rectangle<float> editorTrack (0.0f, 12.0f, 114.0f, 254.0f);

juce::Image drawFader (const FaceFaderLookAndFeel& lookAndFeel, float sliderPos, bool hovered)
{
    // A software image keeps its pixels in memory, so they can be read back the same way on every
    // platform. The opaque fill makes any spot the fader leaves alone recognisable as background.
    juce::Image image (juce::Image::ARGB, 114, 296, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    lookAndFeel.drawFader (g, editorTrack, sliderPos, hovered);
    return image;
}

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 1)
{
    const auto actual = image.getPixelAt (x, y);
    if (std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// Bytes no image decoder recognises. (A PNG signature followed by garbage is not used:
// Debian's JUCE hands it to the system libpng, whose warning handler then crashes.)
const unsigned char brokenPicture[] = "this is not a picture of anything";
} // namespace

TEST (FaceFader, TheEmbeddedPictureDecodes)
{
    FaceFaderLookAndFeel lookAndFeel;
    const auto& face = lookAndFeel.getFaceImage();
    ASSERT_TRUE (face.isValid());
    EXPECT_EQ (face.getWidth(), 512);
    EXPECT_EQ (face.getHeight(), 512);
    EXPECT_TRUE (face.hasAlphaChannel());
    EXPECT_EQ (face.getPixelAt (2, 2).getAlpha(), 0) << "transparent surroundings";
    EXPECT_EQ (face.getPixelAt (256, 256).getAlpha(), 255);

    FaceFaderLookAndFeel second;
    // Images compare equal only if they refer to the same pixel data, so a second decoded copy
    // with identical pixels would fail here.
    EXPECT_EQ (second.getFaceImage(), face) << "shared through the image cache";
}

TEST (FaceFader, ThumbBounds)
{
    struct Case
    {
        juce::Rectangle<float> area;
        float sliderPos;
        juce::Rectangle<float> expected;
    };
    // The expected sizes fit the smaller of 56 and 0.9 times the width: 40 gives 36, 62 gives 55.8
    // and 63 gives 56. The thumb is centred across the area, and its centre row is held half a
    // thumb from each end, so for the editor's track between 12 + 28 = 40 and 266 - 28 = 238. In
    // the area 30 high those limits cross, at 38 and 12, and the lower limit is tested first: 37.9
    // is raised to 38 and gives y 10, while 38 passes it, is cut to 12 and gives y -16.
    const Case cases[] = {
        { editorTrack, 139.0f, { 29.0f, 111.0f, 56.0f, 56.0f } }, // middle of the travel
        { editorTrack, 12.0f, { 29.0f, 12.0f, 56.0f, 56.0f } },   // maximum: top edge at y
        { editorTrack, 266.0f, { 29.0f, 210.0f, 56.0f, 56.0f } }, // minimum: bottom edge at y + height
        { editorTrack, 400.0f, { 29.0f, 210.0f, 56.0f, 56.0f } }, // below the area
        { editorTrack, 39.9f, { 29.0f, 12.0f, 56.0f, 56.0f } },   // centre held at row 40
        { editorTrack, 238.5f, { 29.0f, 210.0f, 56.0f, 56.0f } }, // and at row 238
        { { 0.0f, 0.0f, 40.0f, 200.0f }, 100.0f, { 2.0f, 82.0f, 36.0f, 36.0f } },
        { { 0.0f, 0.0f, 62.0f, 200.0f }, 100.0f, { 3.1f, 72.1f, 55.8f, 55.8f } },
        { { 0.0f, 0.0f, 63.0f, 200.0f }, 100.0f, { 3.5f, 72.0f, 56.0f, 56.0f } },
        { { 0.0f, 10.0f, 100.0f, 30.0f }, 37.9f, { 22.0f, 10.0f, 56.0f, 56.0f } }, // shorter than the thumb
        { { 0.0f, 10.0f, 100.0f, 30.0f }, 38.0f, { 22.0f, -16.0f, 56.0f, 56.0f } },
    };
    for (const auto& c : cases)
    {
        const auto t = FaceFaderLookAndFeel::thumbBounds (c.area, c.sliderPos);
        // The tolerance is there because products such as 0.9 * 62 are not exact in floats.
        EXPECT_NEAR (t.getX(), c.expected.getX(), 1.0e-4f) << c.sliderPos;
        EXPECT_NEAR (t.getY(), c.expected.getY(), 1.0e-4f) << c.sliderPos;
        EXPECT_NEAR (t.getWidth(), c.expected.getWidth(), 1.0e-4f) << c.sliderPos;
        EXPECT_NEAR (t.getHeight(), c.expected.getHeight(), 1.0e-4f) << c.sliderPos;
    }
}

TEST (FaceFader, GrooveFillAndFaceAtTheMiddle)
{
    FaceFaderLookAndFeel lookAndFeel;
    // At 139 the thumb covers rows 111 to 166, so the groove is checked above them and the fill
    // below. The groove is 6 wide around x 57, from 54 to 60: column 55 is inside, 52 and 61 are
    // outside.
    const auto image = drawFader (lookAndFeel, 139.0f, false);
    EXPECT_TRUE (pixelIs (image, 57, 60, trackColour)) << "groove above the thumb";
    EXPECT_TRUE (pixelIs (image, 57, 14, trackColour));
    EXPECT_TRUE (pixelIs (image, 57, 8, background)) << "groove starts at the track's top";
    EXPECT_TRUE (pixelIs (image, 55, 100, trackColour));
    EXPECT_TRUE (pixelIs (image, 52, 100, background)) << "groove is 6 wide";
    EXPECT_TRUE (pixelIs (image, 61, 100, background));
    EXPECT_TRUE (pixelIs (image, 57, 200, fillColour));
    EXPECT_TRUE (pixelIs (image, 57, 262, fillColour));
    EXPECT_TRUE (pixelIs (image, 57, 280, background)) << "nothing below the track";
    // The face's own colours in the thumb square, its transparent corner showing the groove behind.
    EXPECT_FALSE (pixelIs (image, 57, 139, fillColour, 30));
    // One pixel in from the thumb's corner at (29, 111) and well away from the groove, so the
    // background must show through.
    EXPECT_TRUE (pixelIs (image, 30, 112, background)) << "transparent corner of the picture";
    EXPECT_EQ (image.getPixelAt (57, 150).getAlpha(), 255);
}

TEST (FaceFader, FillAtTheEndsOfTheTravel)
{
    FaceFaderLookAndFeel lookAndFeel;
    // The thumb covers rows 12 to 67 here and 210 to 265 at the minimum. The rows checked stay
    // clear of it, so they show only groove or fill.
    const auto top = drawFader (lookAndFeel, 12.0f, false);
    EXPECT_TRUE (pixelIs (top, 57, 100, fillColour)) << "full fill at the maximum";
    EXPECT_TRUE (pixelIs (top, 57, 262, fillColour));

    const auto bottom = drawFader (lookAndFeel, 266.0f, false);
    EXPECT_TRUE (pixelIs (bottom, 57, 100, trackColour)) << "no fill at the minimum";
    EXPECT_TRUE (pixelIs (bottom, 57, 20, trackColour));
}

TEST (FaceFader, OrangeSquareWhenThePictureDoesNotDecode)
{
    FaceFaderLookAndFeel lookAndFeel (brokenPicture, sizeof (brokenPicture));
    EXPECT_FALSE (lookAndFeel.getFaceImage().isValid());
    const auto image = drawFader (lookAndFeel, 139.0f, false);
    // The first and last pixels of the 56-pixel square, 29 + 55 = 84 and 111 + 55 = 166, and its
    // centre.
    for (const auto& p : { juce::Point<int> (29, 111), juce::Point<int> (84, 166), juce::Point<int> (57, 139) })
        EXPECT_TRUE (pixelIs (image, p.x, p.y, juce::Colours::orange));
    EXPECT_TRUE (pixelIs (image, 28, 139, background));
    EXPECT_TRUE (pixelIs (image, 57, 110, trackColour));
    EXPECT_TRUE (pixelIs (image, 57, 168, fillColour));

    const auto hovered = drawFader (lookAndFeel, 139.0f, true);
    EXPECT_TRUE (pixelIs (hovered, 29, 139, hoverColour)) << "outline drawn on the orange square";
}

TEST (FaceFader, HoverOutlineInsideTheThumb)
{
    FaceFaderLookAndFeel lookAndFeel;
    const auto plain = drawFader (lookAndFeel, 139.0f, false);
    const auto hovered = drawFader (lookAndFeel, 139.0f, true);
    // One point on each side of the square: left, right, top and bottom.
    for (const auto& p : { juce::Point<int> (29, 120), juce::Point<int> (84, 150), juce::Point<int> (40, 111), juce::Point<int> (70, 166) })
    {
        EXPECT_TRUE (pixelIs (hovered, p.x, p.y, hoverColour)) << p.toString();
        EXPECT_FALSE (pixelIs (plain, p.x, p.y, hoverColour, 3)) << p.toString();
    }
    EXPECT_TRUE (pixelIs (hovered, 28, 139, background)) << "outline stays inside the square";
    // The middle is the same with and without hover, so the outline does not tint the face.
    EXPECT_EQ (hovered.getPixelAt (57, 139), plain.getPixelAt (57, 139));
}

TEST (FaceFader, SliderPaintsThroughTheLookAndFeel)
{
    FaceFaderLookAndFeel lookAndFeel (brokenPicture, sizeof (brokenPicture));
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow); // any style draws vertically
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
    slider.setRange (0.0, 100.0);
    slider.setValue (50.0);
    // The slider does not own the look and feel, which must outlive its use; declared first, it is
    // destroyed last.
    slider.setLookAndFeel (&lookAndFeel);
    slider.setBounds (0, 0, 114, 296);
    const auto image = slider.createComponentSnapshot (slider.getLocalBounds());
    slider.setLookAndFeel (nullptr);
    // Rows near the two ends of the track, clear of the thumb: groove above it and fill below,
    // although the slider's style is horizontal.
    EXPECT_TRUE (pixelIs (image, 57, 20, trackColour));
    EXPECT_TRUE (pixelIs (image, 57, 250, fillColour));
}
