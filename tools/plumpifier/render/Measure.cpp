/*
 * Measures an audio file without processing it and presents the result as text or JSON. The file
 * is read block by block into a meter, and the frame count and figures are taken once the input
 * has run out. The resulting Measurement then feeds both the aligned text table and the JSON
 * object, whose figures are built by a separate function so that one report can also be converted
 * alone.
 */
#include "render/Measure.h"

#include "io/AudioInput.h"
#include "render/Render.h"

namespace plumpifier::cli
{
Measurement measureFile (const juce::File& input, const std::string& inputName)
{
    AudioInput in (input, inputName);
    // Filled by position, so the order must match the fields of Measurement. The frame count and
    // figures start empty because they are known only after the loop.
    Measurement m { input, inputName, in.formatName, in.channels, in.layout, in.sampleRate, 0, {} };
    // Fed as the render feeds its meter, in its blocks: the sums then add up in the same
    // order, and the figures are the very ones a render reports before.
    BackgroundMeter meter (in.channels, in.sampleRate, in.layout);
    juce::AudioBuffer<float> block (in.channels, RenderSettings {}.blockSize);
    // A block may come back shorter than asked for, so the meter is given n, not the buffer's
    // size. A count of zero or less ends the loop.
    for (int n; (n = in.read (block, block.getNumSamples())) > 0;)
        meter.add (block, n);
    m.frames = in.framesRead();
    m.figures = meter.report();
    return m;
}

juce::String describe (const Measurement& m)
{
    juce::String text;
    // The length is frames over rate: 441000 frames at 44100 Hz print as 10.00 s.
    text << juce::String (m.inputName) << "  (" << m.inputFormat << ", " << m.channels << (m.channels == 1 ? " channel, " : " channels, ")
         << juce::String (m.sampleRate, 0) << " Hz, " << juce::String (static_cast<double> (m.frames) / m.sampleRate, 2) << " s)\n";
    auto row = [&text] (const char* name, double value, const char* unit) {
        // Names are padded on the right and values on the left, so the numbers end in the same
        // column.
        text << juce::String (name).paddedRight (' ', 16) << formatDb (value).paddedLeft (' ', 8) << " " << unit << "\n";
    };
    row ("sample peak", m.figures.samplePeakDb, "dBFS");
    row ("true peak", m.figures.truePeakDb, "dBTP");
    row ("loudness", m.figures.integratedLufs, "LUFS");
    row ("max momentary", m.figures.maxMomentaryLufs, "LUFS");
    row ("max short-term", m.figures.maxShortTermLufs, "LUFS");
    row ("loudness range", m.figures.loudnessRangeLu, "LU");
    row ("crest factor", m.figures.crestFactorDb, "dB");
    if (m.figures.nonFiniteSamples > 0)
        text << juce::String ("non-finite").paddedRight (' ', 16) << juce::String (m.figures.nonFiniteSamples).paddedLeft (' ', 8) << "\n";
    return text;
}

juce::var figuresToJson (const LoudnessReport& report)
{
    // JSON has no infinity or NaN, so such a figure becomes an empty var, which JUCE writes as
    // null.
    auto number = [] (double v) { return std::isfinite (v) ? juce::var (v) : juce::var(); };
    auto* o = new juce::DynamicObject();
    o->setProperty ("samplePeakDbfs", number (report.samplePeakDb));
    o->setProperty ("truePeakDbtp", number (report.truePeakDb));
    o->setProperty ("integratedLufs", number (report.integratedLufs));
    o->setProperty ("maxMomentaryLufs", number (report.maxMomentaryLufs));
    o->setProperty ("maxShortTermLufs", number (report.maxShortTermLufs));
    o->setProperty ("loudnessRangeLu", number (report.loudnessRangeLu));
    o->setProperty ("crestFactorDb", number (report.crestFactorDb));
    o->setProperty ("nonFiniteSamples", report.nonFiniteSamples);
    // The object is reference-counted; the var returned here takes it over, so nothing has to
    // delete it.
    return juce::var (o);
}

juce::var toJson (const Measurement& m)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", m.input.getFullPathName());
    o->setProperty ("inputFormat", juce::String (m.inputFormat));
    o->setProperty ("tool", juce::String (toolVersion()));
    o->setProperty ("channels", m.channels);
    o->setProperty ("layout", juce::String (layoutName (m.layout)));
    o->setProperty ("sampleRate", m.sampleRate);
    o->setProperty ("frames", m.frames);
    o->setProperty ("figures", figuresToJson (m.figures));
    return juce::var (o);
}
} // namespace plumpifier::cli
