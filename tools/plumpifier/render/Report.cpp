// The render's report: the text a person reads, the JSON a script reads, the warnings.

#include "render/Render.h"

#include "render/Measure.h"

#include "io/AudioOutput.h"
#include "io/SafeFiles.h"

#include <cmath>

namespace plumpifier::cli
{
// Turns one finished render, or one failed job, into what is reported. describe builds the text
// with its before and after table, toJson builds an object that a script can read, and warningsFor
// collects the problems. toJson embeds those warnings, while describe leaves them out, so whoever
// prints the text has to ask for them separately. A failure carries just "input" and "error", and
// toJson sets no "error" key of its own, so that key tells the two kinds of object apart. A
// default-constructed output File means standard output throughout.
juce::var failureToJson (const RenderJob& job, const std::string& error)
{
    // Reference-counted: the juce::var made on return takes hold of it, so nothing here deletes
    // it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", job.inputName == standardInputName ? juce::String ("-") : job.input.getFullPathName());
    o->setProperty ("error", juce::String (error));
    return juce::var (o);
}

// Returns an empty list when nothing is worth saying. Each entry stands alone, naming the input or
// the output it concerns, except the layout warning, which is passed on exactly as it was stored.
std::vector<std::string> warningsFor (const RenderResult& r)
{
    std::vector<std::string> warnings;
    // A value being present is the whole test: the two counts are not compared here, so
    // promisedFrames must be set only when it differs from frames.
    if (r.promisedFrames)
        warnings.push_back (r.inputName + ": the header promises " + std::to_string (*r.promisedFrames) + " frames but the file holds "
                            + std::to_string (r.frames) + "; rendered the " + std::to_string (r.frames) + " that are there");
    auto nonFinite = [&] (juce::int64 count, const char* where) {
        if (count > 0)
            warnings.push_back (r.inputName + ": " + std::to_string (count) + " non-finite samples (NaN or infinity) in the " + where
                                + "; its peak and loudness are measured over the finite samples");
    };
    nonFinite (r.before.nonFiniteSamples, "input");
    nonFinite (r.after.nonFiniteSamples, "output");
    const auto outputName = r.output == juce::File() ? std::string ("standard output") : pathOf (r.output);
    // The stored reason is spliced in after "as", so it has to read as the end of a sentence.
    if (! r.tagsSkipped.empty())
        warnings.push_back (r.inputName + ": its tags and pictures were left out, as " + r.tagsSkipped);
    if (! r.layoutWarning.empty())
        warnings.push_back (r.layoutWarning);
    if (! r.tagsLeft.empty())
    {
        std::string names;
        // The separator goes in front of every name but the first: "a", then "a, b".
        for (const auto& name : r.tagsLeft)
            names += (names.empty() ? "" : ", ") + name;
        warnings.push_back (outputName + ": " + r.outputFormat + " has no place for these tags of the input, left out: " + names);
    }
    // Clipping takes precedence, so at most one of these two warnings appears. toJson still
    // reports both counts, whichever branch is taken here.
    if (r.clippedSamples > 0)
        warnings.push_back (outputName + ": " + std::to_string (r.clippedSamples) + " samples beyond full scale were clipped in the " + std::to_string (r.bits)
                            + "-bit output (use 32-bit float WAV to keep them)");
    else if (r.samplesAboveFullScale > 0)
        warnings.push_back (outputName + ": " + std::to_string (r.samplesAboveFullScale)
                            + (r.lossy ? " samples of the decoded file are above full scale; players clip them"
                                       : " samples above full scale; the float file keeps them, but they clip wherever it is turned into fixed point"));
    return warnings;
}

juce::String describe (const RenderResult& r)
{
    // One or two channels are named by count alone; from three on the layout matters, so its name
    // follows the count.
    const auto channelText =
        r.channels <= 2 ? juce::String (r.channels == 1 ? "mono" : "stereo") : juce::String (r.channels) + " channels, " + juce::String (layoutName (r.layout));
    // The order of the tests matters: a lossy format is described by its quality and its bit depth
    // is never mentioned, and a float one is recognised before dither is looked at, since dither
    // concerns only the fixed-point cases.
    const auto formatText = juce::String (r.outputFormat) + ", "
        + (r.lossy                        ? "quality " + juce::String (r.quality.value_or (0))
               : r.floatingPoint          ? juce::String (r.bits) + "-bit float"
               : r.dither == Dither::tpdf ? juce::String (r.bits) + "-bit, TPDF dither"
                                          : juce::String (r.bits) + "-bit, rounded without dither");
    const auto inputText = juce::String (r.inputName == standardInputName ? r.inputName : displayName (r.input.getFileName()));
    const auto outputText = juce::String (r.output == juce::File() ? std::string ("standard output") : pathOf (r.output));
    juce::String text;
    // The rate of the file written; the render's own when it was converted.
    const bool converted = r.outputRate > 0.0 && r.outputRate != r.sampleRate;
    const auto rateText =
        converted ? juce::String (r.outputRate, 0) + " Hz (rendered at " + juce::String (r.sampleRate, 0) + " Hz)" : juce::String (r.sampleRate, 0) + " Hz";
    // The duration divides by the rate of the render, not that of the file written, so frames must
    // be counted at sampleRate: 441000 frames at 44100 Hz print as 10.00 s even when the output
    // was converted to 48000 Hz.
    text << inputText << " -> " << outputText << "  (" << channelText << ", " << rateText << ", "
         << juce::String (static_cast<double> (r.frames) / r.sampleRate, 2) << " s, " << formatText
         << (r.oversample > 1 ? ", processed " + juce::String (r.oversample) + "x oversampled" : juce::String()) << ")\n";
    text << "settings: " << r.settingsText << "  (" << toolVersion() << ")\n";
    if (converted)
        text << "rate: rendered at " << juce::String (r.sampleRate, 0) << " Hz, converted to " << juce::String (r.outputRate, 0)
             << " Hz (libsoxr, very high quality, linear phase): " << r.rateReason << "\n";
    if (! r.loudnessTags.empty())
        text << "tags: " << r.loudnessTags << "\n";
    // Present only when the output level was chosen to meet a loudness target; the ceiling and the
    // album line inside are optional in turn.
    if (r.level)
    {
        text << "output level " << formatDb (r.level->output) << " dB, chosen for " << formatDb (r.level->targetLufs) << " LUFS";
        if (r.level->ceilingDbtp)
            text << " under a " << formatDb (*r.level->ceilingDbtp) << " dBTP ceiling";
        text << ": the same as --output " << formatDb (r.level->output) << "\n";
        if (const auto& album = r.level->album)
            text << "album of " << static_cast<int> (album->tracks) << (album->tracks == 1 ? " file" : " files")
                 << ", one output level for all: " << formatDb (album->loudnessBeforeLufs) << " LUFS before, " << formatDb (album->loudnessAfterLufs)
                 << " LUFS after, true peak " << formatDb (album->truePeakAfterDbtp) << " dBTP\n";
    }

    // Columns are 16 for the name, 8 for the first figure, a space, 5 for its unit and 8 for the
    // second figure. The unit is padded only the first time, as nothing follows the second.
    auto row = [&text] (const char* name, const juce::String& a, const juce::String& b, const char* unit) {
        text << juce::String (name).paddedRight (' ', 16) << a.paddedLeft (' ', 8) << " " << juce::String (unit).paddedRight (' ', 5) << b.paddedLeft (' ', 8)
             << " " << unit << "\n";
    };
    auto dbRow = [&row] (const char* name, double a, double b, const char* unit) { row (name, formatDb (a), formatDb (b), unit); };
    // The six blanks between the headings stand for the space and the five-wide unit column of the
    // rows below; change them together or "after" drifts off its figures.
    text << juce::String().paddedRight (' ', 16) << juce::String ("before").paddedLeft (' ', 8) << "      " << juce::String ("after").paddedLeft (' ', 8)
         << "\n";
    dbRow ("sample peak", r.before.samplePeakDb, r.after.samplePeakDb, "dBFS");
    dbRow ("true peak", r.before.truePeakDb, r.after.truePeakDb, "dBTP");
    dbRow ("loudness", r.before.integratedLufs, r.after.integratedLufs, "LUFS");
    dbRow ("max momentary", r.before.maxMomentaryLufs, r.after.maxMomentaryLufs, "LUFS");
    dbRow ("max short-term", r.before.maxShortTermLufs, r.after.maxShortTermLufs, "LUFS");
    dbRow ("loudness range", r.before.loudnessRangeLu, r.after.loudnessRangeLu, "LU");
    dbRow ("crest factor", r.before.crestFactorDb, r.after.crestFactorDb, "dB");
    // Counts are whole numbers without a unit, so they go through row directly instead of dbRow.
    // The line appears when either side has such samples, and then shows both, zero included.
    if (r.before.nonFiniteSamples > 0 || r.after.nonFiniteSamples > 0)
        row ("non-finite", juce::String (r.before.nonFiniteSamples), juce::String (r.after.nonFiniteSamples), "");

    return text;
}

juce::var toJson (const RenderResult& r)
{
    // JSON has no way to write NaN or infinity, so a figure that is not finite, such as the
    // loudness of silence, becomes an empty var, written as null.
    auto number = [] (double v) { return std::isfinite (v) ? juce::var (v) : juce::var(); };
    const auto figures = figuresToJson;
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", r.inputName == standardInputName ? juce::String ("-") : r.input.getFullPathName());
    o->setProperty ("inputFormat", juce::String (r.inputFormat));
    o->setProperty ("output", r.output == juce::File() ? juce::String ("-") : r.output.getFullPathName());
    o->setProperty ("tool", juce::String (toolVersion()));
    o->setProperty ("settings", r.settings);
    o->setProperty ("channels", r.channels);
    o->setProperty ("layout", juce::String (layoutName (r.layout)));
    o->setProperty ("sampleRate", r.sampleRate);
    // An outputRate of 0 means no separate rate was set, so the key falls back to the render's
    // rate and is always present.
    o->setProperty ("outputSampleRate", r.outputRate > 0.0 ? r.outputRate : r.sampleRate);
    if (r.outputRate > 0.0 && r.outputRate != r.sampleRate)
        o->setProperty ("rateConversion", juce::String (r.rateReason));
    o->setProperty ("frames", r.frames);
    // Optional values leave their key out altogether instead of writing null, so a script should
    // test for the key.
    if (r.promisedFrames)
        o->setProperty ("promisedFrames", *r.promisedFrames);
    o->setProperty ("outputFormat", juce::String (r.outputFormat));
    o->setProperty ("bits", r.bits);
    if (r.quality)
        o->setProperty ("quality", *r.quality);
    o->setProperty ("metadata", r.metadataKept);
    if (! r.loudnessTags.empty())
        o->setProperty ("loudnessTags", juce::String (r.loudnessTags));
    o->setProperty ("float", r.floatingPoint);
    o->setProperty ("dither", juce::String (ditherName (r.dither)));
    o->setProperty ("oversample", r.oversample);
    o->setProperty ("clippedSamples", r.clippedSamples);
    o->setProperty ("samplesAboveFullScale", r.samplesAboveFullScale);
    if (r.level)
    {
        auto* level = new juce::DynamicObject();
        // Rounded to tenths: -3.27 becomes -32.7, then -33, then -3.3. The target and ceiling
        // below are written as they are held.
        level->setProperty ("output", std::round (r.level->output * 10.0) / 10.0);
        level->setProperty ("targetLufs", r.level->targetLufs);
        if (r.level->ceilingDbtp)
            level->setProperty ("ceilingDbtp", *r.level->ceilingDbtp);
        if (const auto& album = r.level->album)
        {
            auto* a = new juce::DynamicObject();
            a->setProperty ("tracks", static_cast<int> (album->tracks));
            a->setProperty ("integratedLufsBefore", number (album->loudnessBeforeLufs));
            a->setProperty ("integratedLufsAfter", number (album->loudnessAfterLufs));
            a->setProperty ("truePeakDbtpAfter", number (album->truePeakAfterDbtp));
            level->setProperty ("album", juce::var (a));
        }
        // Attached once filled; from here the parent object shares ownership of it.
        o->setProperty ("level", juce::var (level));
    }
    o->setProperty ("before", figures (r.before));
    o->setProperty ("after", figures (r.after));
    // The key is left out when there are no warnings, so its presence alone means there is
    // something to read.
    if (const auto warnings = warningsFor (r); ! warnings.empty())
    {
        juce::Array<juce::var> list;
        for (const auto& warning : warnings)
            list.add (juce::String (warning));
        o->setProperty ("warnings", list);
    }
    return juce::var (o);
}
} // namespace plumpifier::cli
