/*
 * Draws two kinds of picture and saves them as PNG: a plot of the transfer curve and a snapshot of
 * the plug-in's editor. The curve is not computed from a formula: a ramp of input values goes
 * through a real processor as one audio block, and output sample i becomes the height of the curve
 * at input value i. Each measurement, caption and snapshot builds its own processor and applies
 * the options to it, so nothing carries over between them. The pictures come back as images, and
 * writing them to disk is a separate step.
 */
#include "render/Pictures.h"

#include "io/SafeFiles.h"

#include "src/JuceCompat.h"
#include "src/Palette.h"
#include "src/engine/Parameters.h"

namespace plumpifier::cli
{
using namespace plumpifier::palette;

namespace
{
constexpr float plotLimit = 1.25f; // a little beyond full scale, to show the pass-through
// An odd count puts a point exactly on zero: point 500 is -1.25 + 2.5 * 500 / 1000 = 0, and
// neighbouring points are 0.0025 apart.
constexpr int plotPoints = 1001;

// The input value of plot point i, from -plotLimit to plotLimit.
float plotInput (int i)
{
    return -plotLimit + 2.0f * plotLimit * static_cast<float> (i) / (plotPoints - 1);
}

// Feeds the x axis through a processor at rest and returns what comes out.
std::vector<float> measureResponse (const ParameterOptions& options, std::optional<float> effectOverride)
{
    PlumpifierAudioProcessor processor;
    processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });
    // A copy, so that overriding the effect for one curve leaves the caller's options as they were
    // for the next.
    auto settings = options;
    if (effectOverride)
        settings.values[engine::effectIndex] = effectOverride;
    applyParameterOptions (processor, settings);
    // The block size is the whole ramp, which lets a single processBlock() call take it. Input and
    // output are paired by index afterwards, so a delay in the processor would shift the curve
    // sideways.
    processor.prepareToPlay (48000.0, plotPoints);

    juce::AudioBuffer<float> buffer (1, plotPoints);
    for (int i = 0; i < plotPoints; ++i)
        buffer.setSample (0, i, plotInput (i));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + plotPoints };
}

juce::String settingsText (const ParameterOptions& options)
{
    PlumpifierAudioProcessor processor;
    applyParameterOptions (processor, options);
    return describeSettings (processor, "   ");
}
} // namespace

juce::Image plotCurve (const ParameterOptions& options)
{
    const auto shaped = measureResponse (options, 100.0f);
    const auto mixed = measureResponse (options, std::nullopt);

    // The vertical range starts at 1.25 and grows with the louder curve, rounded up to the next
    // quarter: a peak of 1.3 gives ceil (5.2) / 4 = 1.5. NaN and infinities are passed over, since
    // an infinite range would leave no usable scale.
    float yLimit = 1.25f;
    for (const auto* series : { &shaped, &mixed })
        for (const float y : *series)
            if (std::isfinite (y))
                yLimit = std::max (yLimit, std::abs (y));
    yLimit = std::ceil (yLimit * 4.0f) / 4.0f;

    const int width = 900, height = 760;
    const juce::Rectangle<float> plot (80.0f, 70.0f, 780.0f, 600.0f);
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (bgColour);

    // Maps signal values to pixels, with y flipped because screen coordinates grow downwards: (0,
    // 0) lands at (470, 370), the middle of the plot.
    auto toScreen = [&] (float x, float y) {
        return juce::Point<float> (plot.getX() + (x + plotLimit) / (2.0f * plotLimit) * plot.getWidth(),
                                   plot.getBottom() - (y + yLimit) / (2.0f * yLimit) * plot.getHeight());
    };

    // Grid every 0.25, axes through zero, full scale marked.
    g.setFont (plumpifier::compat::makeFont (13.0f, juce::Font::plain));
    // One loop serves both axes, so it runs wider than either and the two tests below pick what
    // fits. With a range of 1.5, the value 1.5 gets a horizontal line but no vertical one. The
    // start is a multiple of 0.25, which float adds without rounding, so v meets 0 exactly and the
    // comparison with 0.0f finds the axes.
    for (float v = -2.0f * yLimit; v <= 2.0f * yLimit + 0.001f; v += 0.25f)
    {
        if (std::abs (v) <= plotLimit + 0.001f)
        {
            const auto p = toScreen (v, 0.0f);
            g.setColour ((v == 0.0f ? mutedColour : (std::abs (std::abs (v) - 1.0f) < 0.001f ? plotLineColour : plotGridColour)));
            g.drawVerticalLine (juce::roundToInt (p.x), plot.getY(), plot.getBottom());
            g.setColour (textColour);
            g.drawText (juce::String (v, 2), juce::Rectangle<float> (p.x - 30.0f, plot.getBottom() + 4.0f, 60.0f, 18.0f), juce::Justification::centred);
        }
        if (std::abs (v) <= yLimit + 0.001f)
        {
            const auto p = toScreen (0.0f, v);
            g.setColour ((v == 0.0f ? mutedColour : (std::abs (std::abs (v) - 1.0f) < 0.001f ? plotLineColour : plotGridColour)));
            g.drawHorizontalLine (juce::roundToInt (p.y), plot.getX(), plot.getRight());
            g.setColour (textColour);
            g.drawText (juce::String (v, 2), juce::Rectangle<float> (plot.getX() - 62.0f, p.y - 9.0f, 56.0f, 18.0f), juce::Justification::centredRight);
        }
    }
    g.setColour (plotLineColour);
    g.drawRect (plot, 1.0f);

    auto drawSeries = [&] (const std::vector<float>& ys, juce::Colour colour, float thickness) {
        juce::Path path;
        bool started = false;
        for (int i = 0; i < plotPoints; ++i)
        {
            // A non-finite output has no place on the plot. Skipping it joins its finite
            // neighbours by a straight line, and the first finite point, wherever it is, opens the
            // path.
            if (! std::isfinite (ys[static_cast<size_t> (i)]))
                continue;
            const auto p = toScreen (plotInput (i), ys[static_cast<size_t> (i)]);
            if (started)
                path.lineTo (p);
            else
                path.startNewSubPath (p);
            started = true;
        }
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };
    // The identity line for reference: what the input would be untouched.
    std::vector<float> unchanged (plotPoints);
    for (int i = 0; i < plotPoints; ++i)
        unchanged[static_cast<size_t> (i)] = plotInput (i);
    // Later curves cover earlier ones: at an effect of 100 % the two measured curves coincide and
    // the wider accent line hides the other.
    drawSeries (unchanged, plotLineColour, 1.0f);
    drawSeries (shaped, fillColour, 2.0f);
    drawSeries (mixed, accentColour, 2.5f);

    g.setColour (textColour);
    g.setFont (plumpifier::compat::makeFont (20.0f, juce::Font::bold));
    g.drawText ("PLUMPIFIER transfer curve", juce::Rectangle<int> (0, 10, width, 26), juce::Justification::centred);
    g.setFont (plumpifier::compat::makeFont (13.0f, juce::Font::plain));
    g.setColour (mutedColour);
    g.drawText (settingsText (options), juce::Rectangle<int> (0, 38, width, 20), juce::Justification::centred);
    g.setColour (textColour);
    g.drawText ("input sample (full scale = 1)", juce::Rectangle<float> (plot.getX(), plot.getBottom() + 26.0f, plot.getWidth(), 20.0f),
                juce::Justification::centred);
    // Turns the drawing a quarter anticlockwise about the label's centre, so the text reads
    // upwards. Transforms accumulate, so the opposite turn after it is needed to keep the legend
    // upright.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 20.0f, plot.getCentreY()));
    g.drawText ("output sample", juce::Rectangle<float> (20.0f - 150.0f, plot.getCentreY() - 10.0f, 300.0f, 20.0f), juce::Justification::centred);
    g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi, 20.0f, plot.getCentreY()));

    // Legend.
    const juce::Rectangle<float> legend (plot.getX() + 14.0f, plot.getY() + 12.0f, 250.0f, 66.0f);
    g.setColour (panelColour.withAlpha (static_cast<juce::uint8> (0xe0)));
    g.fillRect (legend);
    auto legendRow = [&] (int row, juce::Colour colour, const juce::String& text) {
        const float y = legend.getY() + 14.0f + 20.0f * static_cast<float> (row);
        g.setColour (colour);
        g.fillRect (legend.getX() + 10.0f, y - 1.5f, 26.0f, 3.0f);
        g.setColour (textColour);
        g.drawText (text, juce::Rectangle<float> (legend.getX() + 44.0f, y - 9.0f, 200.0f, 18.0f), juce::Justification::centredLeft);
    };
    legendRow (0, accentColour, "output at these settings");
    legendRow (1, fillColour, "shaped only (effect 100 %)");
    legendRow (2, plotLineColour, "input unchanged");
    return image;
}

juce::Image snapshotEditor (const ParameterOptions& options)
{
    // Declared before the editor so that it is destroyed after it: the editor refers to its
    // processor for as long as it lives.
    PlumpifierAudioProcessor processor;
    applyParameterOptions (processor, options);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    // Let the editor's deferred start-up work run, as it would in a host.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    return image;
}

void writePng (const juce::Image& image, const juce::File& file, bool force)
{
    AtomicOutputFile out (file, force);
    juce::PNGImageFormat png;
    // A failed encoding throws before commit() is reached, so the output is committed only once
    // the whole picture has been written and finished.
    if (! png.writeImageToStream (image, out.stream()))
        throw Failure ("writing " + pathOf (file) + " failed: the picture could not be encoded");
    out.finish();
    out.commit();
}
} // namespace plumpifier::cli
